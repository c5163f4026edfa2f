// `cmake --install` of the build tree, and the installed program run on a demo BBS made by
// the installed simulator, as a sysop following the README would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/version.h"
#include "console/help_keys.h"
#include "file_text.h"
#include "run_quietly.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::RunCaptured;
using test::RunQuietly;
using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;

// The build directory, from the built program's path (build/src/app/warden).
std::filesystem::path BuildDir() {
  const char* bin = std::getenv("WARDEN_BIN");
  // An unset variable gives an empty path, which each test turns into a failure before it uses it.
  // For build/src/app/warden the three parent_path calls strip warden, app and src and leave
  // build.
  return bin == nullptr ? std::filesystem::path()
                        : std::filesystem::path(bin).parent_path().parent_path().parent_path();
}

TEST(InstallE2E, InstallsBothProgramsAndTheInstalledWardenRuns) {
  const std::filesystem::path build = BuildDir();
  ASSERT_FALSE(build.empty()) << "WARDEN_BIN names the built program";
  TTempDir prefix, work;
  ASSERT_TRUE(prefix.Ok() && work.Ok());
  // The explicit prefix sends the install into a temporary directory, so the test neither needs
  // rights on the system's directories nor changes them.
  ASSERT_EQ(RunQuietly({"cmake", "--install", build.string(), "--prefix", prefix.Path()}), 0);
  const std::string warden = prefix / "bin/warden", sim = prefix / "bin/tarpon_sim";
  EXPECT_EQ(access(warden.c_str(), X_OK), 0) << warden;
  // Fatal, unlike the check before it, because the next step runs this program directly.
  ASSERT_EQ(access(sim.c_str(), X_OK), 0) << sim;

  const std::string bbs = work / "bbs";
  ASSERT_EQ(RunQuietly({sim, "create", bbs, "--nodes", "3", "--history-days", "30"}), 0);
  TmuxOptions options;
  options.Dir = bbs;
  options.Binary = warden;
  TTmuxSession session(options);
  ASSERT_TRUE(session.Start()) << session.Error();
  // Escape goes out only after both the key line and an idle node's row are on the screen, so the
  // key meets a monitor that has finished drawing.
  ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
  ASSERT_TRUE(session.WaitForText("Waiting")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitCode(), 0);
  EXPECT_EQ(session.Line(1), "Warden Shutdown");
}

// The manual page `man warden` shows once installed: it renders without a warning, has
// the sections a sysop looks for, and names every warden.ini key the README lists.
TEST(InstallE2E, TheManualPageIsInstalledAndComplete) {
  const std::filesystem::path build = BuildDir();
  ASSERT_FALSE(build.empty()) << "WARDEN_BIN names the built program";
  const char* source = std::getenv("WARDEN_SOURCE");
  ASSERT_NE(source, nullptr);
  TTempDir prefix;
  ASSERT_TRUE(prefix.Ok());
  ASSERT_EQ(RunQuietly({"cmake", "--install", build.string(), "--prefix", prefix.Path()}), 0);
  const std::string page = prefix / "share/man/man1/warden.1.gz";
  ASSERT_EQ(access(page.c_str(), R_OK), 0) << page;
  EXPECT_EQ(test::FileText(prefix / "share/doc/warden/README.md"),
            test::FileText(std::string(source) + "/README.md"));

  std::string text;
  ASSERT_EQ(RunCaptured({"gzip", "-dc", page}, text), 0);
  // The quotes are part of the search: with version 1.2, a page made for 1.20 would not match.
  EXPECT_NE(text.find(std::string("\"warden ") + WARDEN_VERSION + "\""), std::string::npos);
  for (const char* section :
       {".SH NAME", ".SH SYNOPSIS", ".SH OPTIONS", ".SH STARTING", ".SH KEYS", ".SH FILES",
        ".SH WARDEN.INI", ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH SIGNALS"})
    EXPECT_NE(text.find(section), std::string::npos) << section;
  // Every key of every screen, as the help boxes list them.
  for (const THelpTable& table : HelpTables()) {
    std::string heading = table.ReadmeIntro;
    heading.pop_back();  // its ":"
    // The newline after the heading makes it match to its end, so a longer heading that merely
    // starts the same does not count.
    EXPECT_NE(text.find(".SS " + heading + "\n"), std::string::npos) << heading;
    // This compares the page's source, not its rendering: the keys stand on a .B line and the
    // action, character for character, is the whole next line.
    for (const THelpKey& key : table.Keys)
      EXPECT_NE(text.find(std::string(".B ") + key.Keys + "\n" + key.Action + "\n"),
                std::string::npos)
          << heading << ": " << key.Keys;
  }
  std::string warnings;
  // The word after the script becomes $0 and the page's path $1, which keeps a path with blanks
  // whole. With -z groff prints no page, so only its complaints are left to capture. The pipe's
  // exit status is groff's; gzip's was checked when the text was unpacked.
  EXPECT_EQ(RunCaptured({"sh", "-c", "gzip -dc \"$1\" | groff -man -Tutf8 -ww -z", "sh", page},
                        warnings, true),
            0);
  EXPECT_EQ(warnings, "");

  // The README's table of warden.ini keys: rows "| `key` | ..." after "### warden.ini".
  const std::string readme = test::FileText(std::string(source) + "/README.md");
  const std::size_t table = readme.find("### warden.ini");
  ASSERT_NE(table, std::string::npos);
  // The section ends at the next heading of the same level. If there is none, find returns npos,
  // and the huge count makes substr run to the end of the file.
  const std::string rest = readme.substr(table, readme.find("\n### ", table + 1) - table);
  // A match starts at the newline before a row and stops at the row's second bar, leaving the next
  // newline for the next row. The row "| `id` | ..." yields id; rows without a backquoted first
  // cell are passed over.
  const std::regex row("\n\\| `([a-z_0-9]+)` \\|");
  int keys = 0;
  // The iterator refers to rest and row without copying them, so both are named variables that
  // outlive the loop.
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), row); it != std::sregex_iterator();
       ++it, ++keys) {
    const std::string key = (*it)[1];
    EXPECT_NE(text.find(".BI " + key + "= "), std::string::npos)
        << "warden.ini key " << key << " of the README is missing from doc/warden.1";
  }
  // Without a minimum, a table whose layout no longer fits the pattern would give no rows and the
  // loop would pass having checked nothing.
  EXPECT_GE(keys, 4);
}

// `cpack -G DEB` in the build directory makes a package that, unpacked into an empty
// root, holds both programs, the manual page and the README, and whose warden runs.
TEST(InstallE2E, TheDebianPackageHoldsEverythingAndItsWardenRuns) {
  const std::filesystem::path build = BuildDir();
  ASSERT_FALSE(build.empty()) << "WARDEN_BIN names the built program";
  TTempDir out, root;
  ASSERT_TRUE(out.Ok() && root.Ok());
  std::string log;
  ASSERT_EQ(RunCaptured({"cpack", "-G", "DEB", "--config", (build / "CPackConfig.cmake").string(),
                         "-B", out.Path()},
                        log, true),
            0)
      << log;
  std::string deb;
  for (const auto& e : std::filesystem::directory_iterator(out.Path()))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << log;
  std::string arch;
  ASSERT_EQ(RunCaptured({"dpkg", "--print-architecture"}, arch), 0);
  // dpkg ends its answer with a newline, which must not get into the file name: "amd64\n" becomes
  // amd64.
  if (!arch.empty() && arch.back() == '\n') arch.pop_back();
  EXPECT_EQ(std::filesystem::path(deb).filename().string(),
            std::string("warden_") + WARDEN_VERSION + "_" + arch + ".deb")
      << "named as Debian names packages";

  std::string field;
  // Asked for two fields, dpkg-deb prints each with its name; for a single one it would print the
  // bare value.
  ASSERT_EQ(RunCaptured({"dpkg-deb", "--field", deb, "Package", "Version"}, field), 0);
  EXPECT_EQ(field, std::string("Package: warden\nVersion: ") + WARDEN_VERSION + "\n");

  // Unpacking with -x runs no package scripts and registers nothing, so the test needs no root.
  ASSERT_EQ(RunQuietly({"dpkg", "-x", deb, root.Path()}), 0);
  for (const char* file : {"usr/bin/warden", "usr/bin/tarpon_sim"})
    EXPECT_EQ(access((root / file).c_str(), X_OK), 0) << file;
  for (const char* file : {"usr/share/man/man1/warden.1.gz", "usr/share/doc/warden/README.md"})
    EXPECT_EQ(access((root / file).c_str(), R_OK), 0) << file;

  std::string version;
  EXPECT_EQ(RunCaptured({root / "usr/bin/warden", "--version"}, version), 0);
  EXPECT_EQ(version, std::string("warden ") + WARDEN_VERSION + "\n");
  std::string usage;
  // Called without arguments the simulator must fail with status 1 and explain its usage, which
  // shows that the packaged program starts.
  EXPECT_EQ(RunCaptured({root / "usr/bin/tarpon_sim"}, usage, true), 1) << usage;
  EXPECT_NE(usage.find("usage: tarpon_sim"), std::string::npos) << usage;
}

}  // namespace
}  // namespace warden
