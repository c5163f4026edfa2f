#include "net/cryptlib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sshd_fixture.h"
#include "temp_dir.h"

namespace warden {
namespace {

namespace fs = std::filesystem;

TEST(CryptErrorTextTest, NamesTheFourStatusesAndNumbersTheRest) {
  struct Case {
    int Status;
    const char* Text;
  } cases[] = {{-25, "Timeout"},      {-24, "Completed transfer"}, {-41, "Read error"},
               {-32, "Bad data"},     {-99, "Not defined (-99)"},  {0, "Not defined (0)"},
               {7, "Not defined (7)"}};
  for (const Case& c : cases) EXPECT_EQ(CryptErrorText(c.Status), c.Text) << c.Status;
}

TEST(CryptErrorTextTest, NoMessageWithoutTheLibrary) {
  ASSERT_FALSE(CryptlibLoaded());
  EXPECT_EQ(CryptErrorMessage(1), "");
}

std::string Tools() {
  return test::BuildToolsDir();
}

// Where the loader finds what: the probe runs in a directory that may hold
// libs/libcl.so, with a library path that may hold another libcl.so. Real time: each case
// runs the probe as a process of its own and waits for it.
class CryptlibLoaderTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Good = Tools() + "/libcl/libcl.so";
    Lacking = Tools() + "/libcl/libcl_lacking.so";
    Probe = Tools() + "/libcl/cryptlib_probe";
    ASSERT_TRUE(fs::exists(Good) && fs::exists(Lacking) && fs::exists(Probe));
    fs::create_directories(Work / "run");
    fs::create_directories(Work / "path");
  }

  void PutLocal(const std::string& library) {
    fs::create_directories(Work / "run/libs");
    fs::copy_file(library, Work / "run/libs/libcl.so");
  }
  void PutOnPath(const std::string& library) { fs::copy_file(library, Work / "path/libcl.so"); }

  std::string RunProbe() {
    std::string out;
    test::RunShell(
        "cd '" + (Work / "run") + "' && LD_LIBRARY_PATH='" + (Work / "path") + "' '" + Probe + "'",
        &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The local copy is loaded through the descriptor it was checked on.
  static bool IsLocal(const std::string& probed) {
    return probed.rfind("loaded /proc/self/fd/", 0) == 0;
  }

  test::TTempDir Work;
  std::string Good, Lacking, Probe;
};

TEST_F(CryptlibLoaderTimingTest, NoLibraryAnywhereIsAbsent) {
  EXPECT_EQ(RunProbe(), "absent");
}

TEST_F(CryptlibLoaderTimingTest, LocalCopyIsLoaded) {
  PutLocal(Good);
  EXPECT_TRUE(IsLocal(RunProbe()));
}

TEST_F(CryptlibLoaderTimingTest, LibraryPathIsTheFallback) {
  PutOnPath(Good);
  EXPECT_EQ(RunProbe(), "loaded " + (Work / "path/libcl.so"));
}

TEST_F(CryptlibLoaderTimingTest, LocalCopyIsPreferredOverTheLibraryPath) {
  PutLocal(Good);
  PutOnPath(Good);
  EXPECT_TRUE(IsLocal(RunProbe()));
}

// Code in the working directory that another account could have put there or could change
// (the BBS's directory belongs to the BBS's account) is never loaded; the library path is.
TEST_F(CryptlibLoaderTimingTest, ALocalCopyOthersCouldChangeIsNotLoaded) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the copy to another account";
  }
  constexpr uid_t Other = 65534;
  const std::string dir = Work / "run/libs", file = dir + "/libcl.so";
  struct Case {
    const char* Name;
    std::string Path;
    bool Chown;
    mode_t Mode;
  } cases[] = {
      {"file of another account", file, true, 0644},
      {"directory of another account", dir, true, 0755},
      {"file others may write", file, false, 0664},
      {"directory others may write", dir, false, 0777},
  };
  PutOnPath(Good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir);
    PutLocal(Good);
    ASSERT_TRUE(IsLocal(RunProbe()));
    if (c.Chown) {
      ASSERT_EQ(chown(c.Path.c_str(), Other, Other), 0);
    }
    ASSERT_EQ(chmod(c.Path.c_str(), c.Mode), 0);
    EXPECT_EQ(RunProbe(), "loaded " + (Work / "path/libcl.so"));
  }
  // A link in the file's place is not followed either.
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(Good, file);
  EXPECT_EQ(RunProbe(), "loaded " + (Work / "path/libcl.so"));
}

TEST_F(CryptlibLoaderTimingTest, ACopyLackingOneEntryPointCountsAsAbsent) {
  PutLocal(Lacking);
  EXPECT_EQ(RunProbe(), "absent");
  // Even with a complete library on the path: the local copy was the one found.
  PutOnPath(Good);
  EXPECT_EQ(RunProbe(), "absent");
}

TEST_F(CryptlibLoaderTimingTest, ALackingLibraryOnThePathCountsAsAbsent) {
  PutOnPath(Lacking);
  EXPECT_EQ(RunProbe(), "absent");
}

TEST_F(CryptlibLoaderTimingTest, AFileThatIsNoLibraryCountsAsAbsent) {
  fs::create_directories(Work / "run/libs");
  { std::ofstream(Work / "run/libs/libcl.so") << "not a library\n"; }
  EXPECT_EQ(RunProbe(), "absent");
  PutOnPath(Good);  // the local file failed to load: the library path is tried
  EXPECT_EQ(RunProbe(), "loaded " + (Work / "path/libcl.so"));
}

}  // namespace
}  // namespace warden
