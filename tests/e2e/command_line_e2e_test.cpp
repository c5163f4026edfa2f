// `warden --help`, `--version` and a wrong argument typed in a real terminal, in a BBS
// directory where a plain start would take the terminal and create files: they print,
// end, and leave the terminal and the directory exactly as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/version.h"
#include "bbs_fixture.h"
#include "run_quietly.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.insert(e.path().string());
  return names;
}

struct Case {
  std::vector<std::string> Args;
  int ExitCode;
  std::vector<std::string> Shown;  // texts the screen must show
};

TEST(CommandLineE2E, HelpVersionAndWrongArgumentsTouchNothing) {
  const Case cases[] = {
      {{"--help"}, 0, {"Usage: warden ", "tarponbbs=/bbs warden", "More in warden(1)."}},
      {{"--version"}, 0, {std::string("warden ") + WARDEN_VERSION}},
      {{"--bogus"}, 2, {"warden: unknown argument '--bogus'", "Try 'warden --help'."}},
      {{"--version", "--help"}, 2, {"Try 'warden --help'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TTempDir dir;
    ASSERT_TRUE(dir.Ok());
    test::BbsSetup setup;
    setup.SystemPath = dir.Slash();
    setup.DataPath = dir / "data/";
    setup.NodeCount = 2;
    ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
    ASSERT_TRUE(test::WriteFileBytes(dir / "warden", std::vector<uint8_t>{'w', '\n'}));
    const std::set<std::string> before = Listing(dir.Path());

    TmuxOptions options;
    options.Dir = dir.Path();
    options.Args = c.Args;
    options.Capture = true;
    TTmuxSession session(options);
    ASSERT_TRUE(session.Start()) << session.Error();
    ASSERT_TRUE(session.WaitForExit()) << session.Screen();
    EXPECT_EQ(session.ExitCode(), c.ExitCode) << session.Screen();
    for (const std::string& text : c.Shown)
      EXPECT_NE(session.Screen().find(text), std::string::npos) << text << "\n" << session.Screen();
    // No screen taken over: not one escape sequence, the terminal's modes as they were.
    EXPECT_EQ(session.Captured().find('\x1b'), std::string::npos) << session.Captured();
    EXPECT_FALSE(session.SttyBefore().empty());
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
    // No message directory, phone book or anything else created.
    EXPECT_EQ(Listing(dir.Path()), before);
  }
}

// Output that cannot be written is not a success: a script checking `warden --version`
// must not take a full disk for the version.
TEST(CommandLineE2E, AVersionThatCannotBeWrittenIsAnError) {
  const char* bin = std::getenv("WARDEN_BIN");
  ASSERT_NE(bin, nullptr);
  for (const char* option : {"--version", "--help"})
    EXPECT_EQ(test::RunQuietly({"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", bin, option}), 1)
        << option;
  EXPECT_EQ(test::RunQuietly({"sh", "-c", "exec \"$0\" --version >/dev/null", bin}), 0);
}

}  // namespace
}  // namespace warden
