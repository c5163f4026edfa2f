#include "support/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

int Entries(const test::TTempDir& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++n;
  return n;
}

// What the check before the rename saw: the temporary's content and the file's.
std::string SeenTemp, SeenFile, WatchedFile;
bool Look(const std::string& tempName) {
  SeenTemp = test::FileText(tempName);
  SeenFile = test::FileText(WatchedFile);
  return true;
}
bool Refuse(const std::string&) {
  return false;
}

TEST(ReplaceFileContent, NewContentTakesTheNameWithOwnerOnlyRights) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir / "phone.ini";
  std::ofstream(path) << "old";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  WatchedFile = path;
  ASSERT_TRUE(ReplaceFileContent(path, std::string("new\0bytes", 9), Look));
  // Just before the rename the whole new content is on disk and the old file still whole.
  EXPECT_EQ(SeenTemp, std::string("new\0bytes", 9));
  EXPECT_EQ(SeenFile, "old");
  EXPECT_EQ(test::FileText(path), std::string("new\0bytes", 9));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(dir), 1);

  // A file that was not there yet, and empty content.
  const std::string fresh = dir / "fresh";
  ASSERT_TRUE(ReplaceFileContent(fresh, ""));
  EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
  EXPECT_EQ(test::FileText(fresh), "");
}

TEST(ReplaceFileContent, FailureLeavesTheOldFileAndNoTemporary) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir / "keys";
  std::ofstream(path) << "old";

  errno = 0;
  EXPECT_FALSE(ReplaceFileContent(path, "new", Refuse));
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(test::FileText(path), "old");
  EXPECT_EQ(Entries(dir), 1);

  // A directory in the file's place cannot be renamed over.
  const std::string taken = dir / "taken";
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  errno = 0;
  EXPECT_FALSE(ReplaceFileContent(taken, "new"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_EQ(Entries(dir), 2);

  errno = 0;
  EXPECT_FALSE(ReplaceFileContent(dir / "missing/keys", "new"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace warden
