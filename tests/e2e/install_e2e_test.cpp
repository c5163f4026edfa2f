// `cmake --install` of the build tree, and the installed program run on a demo BBS made by
// the installed simulator, as a sysop following the README would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;

// Runs argv to its end with its output thrown away; its exit code, or -1.
int RunToEnd(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(InstallE2E, InstallsBothProgramsAndTheInstalledWardenRuns) {
  const char* bin = std::getenv("WARDEN_BIN");
  ASSERT_NE(bin, nullptr) << "WARDEN_BIN names the built program";
  // build/src/app/warden
  const std::filesystem::path build =
      std::filesystem::path(bin).parent_path().parent_path().parent_path();
  TTempDir prefix, work;
  ASSERT_TRUE(prefix.Ok() && work.Ok());
  ASSERT_EQ(RunToEnd({"cmake", "--install", build.string(), "--prefix", prefix.Path()}), 0);
  const std::string warden = prefix / "bin/warden", sim = prefix / "bin/tarpon_sim";
  EXPECT_EQ(access(warden.c_str(), X_OK), 0) << warden;
  ASSERT_EQ(access(sim.c_str(), X_OK), 0) << sim;

  const std::string bbs = work / "bbs";
  ASSERT_EQ(RunToEnd({sim, "create", bbs, "--nodes", "3", "--history-days", "30"}), 0);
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
