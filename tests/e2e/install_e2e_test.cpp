// `cmake --install` of the build tree, and the installed program run on a demo BBS made by
// the installed simulator, as a sysop following the README would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_quietly.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::RunQuietly;
using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;

TEST(InstallE2E, InstallsBothProgramsAndTheInstalledWardenRuns) {
  const char* bin = std::getenv("WARDEN_BIN");
  ASSERT_NE(bin, nullptr) << "WARDEN_BIN names the built program";
  // build/src/app/warden
  const std::filesystem::path build =
      std::filesystem::path(bin).parent_path().parent_path().parent_path();
  TTempDir prefix, work;
  ASSERT_TRUE(prefix.Ok() && work.Ok());
  ASSERT_EQ(RunQuietly({"cmake", "--install", build.string(), "--prefix", prefix.Path()}), 0);
  const std::string warden = prefix / "bin/warden", sim = prefix / "bin/tarpon_sim";
  EXPECT_EQ(access(warden.c_str(), X_OK), 0) << warden;
  ASSERT_EQ(access(sim.c_str(), X_OK), 0) << sim;

  const std::string bbs = work / "bbs";
  ASSERT_EQ(RunQuietly({sim, "create", bbs, "--nodes", "3", "--history-days", "30"}), 0);
  TmuxOptions options;
  options.Dir = bbs;
  options.Binary = warden;
  TTmuxSession session(options);
  ASSERT_TRUE(session.Start()) << session.Error();
  ASSERT_TRUE(session.WaitForText("ESC/Quit")) << session.Screen();
  ASSERT_TRUE(session.WaitForText("Waiting")) << session.Screen();
  ASSERT_TRUE(session.SendKeys({"Escape"}));
  ASSERT_TRUE(session.WaitForExit()) << session.Screen();
  EXPECT_EQ(session.ExitCode(), 0);
  EXPECT_EQ(session.Line(1), "Warden Shutdown");
}

}  // namespace
}  // namespace warden
