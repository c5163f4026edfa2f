#include "support/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

// Counts attempts and waits, and refuses the first `refusals` attempts of an operation.
struct Script {
  int refusals = 0;
  int failWith = StatusAccessDenied;
  int attempts = 0;
  int waits = 0;
  int lastFlags = -1;
  std::size_t partialChunk =
      0;  // when set, the first read delivers this many bytes and then is refused
};
Script script;

bool Refuse(int& status) {
  ++script.attempts;
  if (script.attempts > script.refusals) return false;
  status = script.failWith;
  return true;
}

int ScriptedOpen(const std::string& name, int flags, int perms, int& fd) {
  script.lastFlags = flags;
  int status = 0;
  if (Refuse(status)) return status;
  return SystemOpen(name, flags, perms, fd);
}

int ScriptedRead(int fd, void* buffer, std::size_t bytes, std::size_t& done) {
  done = 0;
  int status = 0;
  if (Refuse(status)) return status;
  if (script.partialChunk != 0 && bytes > script.partialChunk) {
    // Deliver a piece, then refuse: the retry must carry on after the piece.
    SystemRead(fd, buffer, script.partialChunk, done);
    script.partialChunk = 0;
    return StatusAccessDenied;
  }
  return SystemRead(fd, buffer, bytes, done);
}

int ScriptedWrite(int fd, const void* buffer, std::size_t bytes, std::size_t& done) {
  done = 0;
  int status = 0;
  if (Refuse(status)) return status;
  return SystemWrite(fd, buffer, bytes, done);
}

int ScriptedSeek(int fd, int64_t offset) {
  int status = 0;
  if (Refuse(status)) return status;
  return SystemSeek(fd, offset);
}

void CountWait(int ms) {
  EXPECT_EQ(ms, RetryDelay);
  ++script.waits;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Ok());
    script = Script{};
  }
  test::TTempDir dir;
  // Handed to every file of the test.
  const FileOps Scripted{ScriptedOpen, ScriptedSeek, ScriptedRead, ScriptedWrite, CountWait};
};

TEST_F(FileAccessTest, OpensRetryOnlyWhileRefused) {
  struct Case {
    bool create;
    bool exists;
    int refusals;
    int failWith;
    bool wantOpen;
    int wantAttempts, wantWaits;
  };
  const Case cases[] = {
      {false, true, 0, StatusAccessDenied, true, 1, 0},
      {false, true, 10, StatusAccessDenied, true, 11, 10},
      {false, true, 29, StatusAccessDenied, true, 30, 29},
      // Refused on every attempt: the wait after the last attempt is made too.
      {false, true, 30, StatusAccessDenied, false, 30, 30},
      {false, true, 1000, StatusAccessDenied, false, 30, 30},
      // A missing file fails at once.
      {false, false, 0, StatusAccessDenied, false, 1, 0},
      // Other failures are not retried: a permission error never clears by waiting.
      {false, true, 1000, StatusNoPermission, false, 1, 0},
      {true, true, 1000, StatusNoPermission, false, 1, 0},
      {false, true, 1000, StatusNotPlainFile, false, 1, 0},
      {false, true, 1000, StatusNotFound, false, 1, 0},
      {false, true, 1000, StatusFailed + EIO, false, 1, 0},
      {true, false, 0, StatusAccessDenied, true, 1, 0},
      {true, true, 10, StatusAccessDenied, true, 11, 10},
      {true, true, 1000, StatusAccessDenied, false, 30, 30},
  };
  for (const Case& c : cases) {
    const std::string name = dir / "node.dat";
    ::unlink(name.c_str());
    if (c.exists) WriteFile(name, "old");
    script = Script{};
    script.refusals = c.refusals;
    script.failWith = c.failWith;
    TFile file(Scripted);
    bool opened =
        c.create ? RetryCreate(file, name, 1, ModeShared) : RetryOpen(file, name, 1, ModeShared);
    SCOPED_TRACE(::testing::Message() << "create " << c.create << " exists " << c.exists
                                      << " refusals " << c.refusals << " status " << c.failWith);
    EXPECT_EQ(opened, c.wantOpen);
    EXPECT_EQ(file.IsOpen(), c.wantOpen);
    EXPECT_EQ(script.attempts, c.wantAttempts);
    EXPECT_EQ(script.waits, c.wantWaits);
    if (c.create && c.wantOpen) {
      EXPECT_EQ(test::FileText(name), "");
    } else if (!c.create && c.exists) {
      EXPECT_EQ(test::FileText(name), "old");
    } else if (!c.create) {
      EXPECT_FALSE(FileIsPresent(name));
    }
  }
}

TEST_F(FileAccessTest, OpenModeAppliesItsAccessBitsForThatCallOnly) {
  const std::string name = dir / "chat.tmp";
  WriteFile(name, "x");
  struct Case {
    uint8_t mode;
    bool create;
    int wantAccess;
  };
  const Case cases[] = {
      {64, false, O_RDONLY},          {65, false, O_WRONLY}, {ModeShared, false, O_RDWR},
      {ModeExclusive, false, O_RDWR}, {64, true, O_RDWR},    {ModeExclusive, true, O_RDWR},
  };
  for (const Case& c : cases) {
    TFile file(Scripted);
    ASSERT_TRUE(c.create ? RetryCreate(file, name, 1, c.mode) : RetryOpen(file, name, 1, c.mode));
    EXPECT_EQ(script.lastFlags & O_ACCMODE, c.wantAccess) << int(c.mode);
    EXPECT_EQ((script.lastFlags & (O_CREAT | O_TRUNC)) != 0, c.create);
    EXPECT_EQ(::fcntl(file.Fd, F_GETFL) & O_ACCMODE, c.wantAccess);
  }
}

TEST_F(FileAccessTest, CreatedFilesHonourTheUmask) {
  const std::string name = dir / "userchat.1";
  mode_t old = ::umask(027);
  TFile file(Scripted);
  bool created = RetryCreate(file, name, 1, ModeShared);
  ::umask(old);
  ASSERT_TRUE(created);
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FileAccessTest, RecordsAreCountedInRecordSize) {
  const std::string name = dir / "history.dat";
  TFile file(Scripted);
  ASSERT_TRUE(RetryCreate(file, name, 10, ModeShared));
  const std::string records = "record-00|record-01|record-02|";
  int written = -1;
  ASSERT_TRUE(RetryWrite(file, records.data(), 3, written));
  EXPECT_EQ(written, 3);
  EXPECT_EQ(file.SizeInRecords(), 3);
  EXPECT_EQ(file.PositionInRecords(), 3);

  ASSERT_TRUE(RetrySeek(file, 1));
  char buffer[50] = {};
  int got = -1;
  // Fewer records than asked at the end is not a failure.
  EXPECT_TRUE(RetryRead(file, buffer, 5, got));
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(buffer, 20), "record-01|record-02|");
  EXPECT_FALSE(RetrySeek(file, -1));

  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.SizeInRecords(), 0);
  EXPECT_EQ(file.PositionInRecords(), 0);
}

TEST_F(FileAccessTest, ReadsAndWritesRetryAndCarryOnWherePiecesStopped) {
  const std::string name = dir / "stream.dat";
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  WriteFile(name, content);
  TFile file(Scripted);
  ASSERT_TRUE(RetryOpen(file, name, 4, ModeShared));

  script = Script{};
  script.refusals = 3;
  std::vector<char> buffer(1000);
  int got = 0;
  ASSERT_TRUE(RetryRead(file, buffer.data(), 100, got));
  EXPECT_EQ(got, 100);
  EXPECT_EQ(script.waits, 3);
  EXPECT_EQ(std::string(buffer.data(), 400), content.substr(0, 400));

  script = Script{};
  script.partialChunk = 7;
  ASSERT_TRUE(RetryRead(file, buffer.data(), 100, got));
  EXPECT_EQ(got, 100);
  EXPECT_EQ(std::string(buffer.data(), 400), content.substr(400, 400));

  script = Script{};
  script.refusals = 1000;
  EXPECT_FALSE(RetryRead(file, buffer.data(), 10, got));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(script.attempts, RetryCount);

  script = Script{};
  ASSERT_TRUE(RetrySeek(file, 0));
  script.refusals = script.attempts + 2;
  int written = 0;
  ASSERT_TRUE(RetryWrite(file, "WXYZ", 1, written));
  EXPECT_EQ(written, 1);
  EXPECT_EQ(script.waits, 2);
  EXPECT_EQ(test::FileText(name).substr(0, 6), "WXYZef");

  script = Script{};
  script.refusals = 5;
  EXPECT_TRUE(RetrySeek(file, 2));
  EXPECT_EQ(script.waits, 5);
  EXPECT_EQ(file.PositionInRecords(), 2);
}

TEST_F(FileAccessTest, OperationsOnUnusableHandlesFail) {
  const std::string name = dir / "ro.dat";
  WriteFile(name, "abcd");
  char buffer[4];
  int count = -1;
  TFile closed(Scripted);
  EXPECT_FALSE(RetryRead(closed, buffer, 1, count));
  EXPECT_FALSE(RetryWrite(closed, buffer, 1, count));
  EXPECT_FALSE(RetrySeek(closed, 0));
  EXPECT_EQ(closed.SizeInRecords(), -1);

  TFile readOnly(Scripted);
  ASSERT_TRUE(RetryOpen(readOnly, name, 1, 64));
  script = Script{};
  EXPECT_FALSE(RetryWrite(readOnly, "z", 1, count));
  EXPECT_EQ(script.attempts, 1);
  EXPECT_EQ(test::FileText(name), "abcd");

  TFile directory(Scripted);
  EXPECT_FALSE(RetryOpen(directory, dir.Path(), 1, 64));
  EXPECT_FALSE(directory.IsOpen());

  // A FIFO where a file belongs is refused at once, read-only or read-write, instead of
  // blocking the open or the first read.
  const std::string fifo = dir / "chat9.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (uint8_t mode : {uint8_t{64}, ModeShared}) {
    TFile pipe(Scripted);
    EXPECT_FALSE(RetryOpen(pipe, fifo, 1, mode)) << int(mode);
    EXPECT_FALSE(pipe.IsOpen());
  }
}

TEST_F(FileAccessTest, HandlesMoveTheirDescriptor) {
  const std::string name = dir / "m.dat";
  TFile a(Scripted);
  ASSERT_TRUE(RetryCreate(a, name, 2, ModeShared));
  int fd = a.Fd;
  TFile b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(b.Fd, fd);
  EXPECT_EQ(b.RecordSize, 2);
  TFile c(Scripted);
  c = std::move(b);
  EXPECT_EQ(c.Fd, fd);
  c.Close();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(PathHelpers, Names) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {WithTrailingSlash("/bbs"), "/bbs/"},
      {WithTrailingSlash("/bbs/"), "/bbs/"},
      {WithTrailingSlash("C:\\bbs\\"), "C:\\bbs\\"},
      {WithTrailingSlash(""), "/"},
      {FileNameOnly("/tmp/upload/file.zip"), "file.zip"},
      {FileNameOnly("file.zip"), "file.zip"},
      {FileNameOnly("/tmp/upload/"), ""},
      {FileNameOnly("C:\\dl\\a.txt"), "a.txt"},
      {FileNameOnly("a\\b/c"), "c"},
      {DirectoryOf("/bbs/phone.ini"), "/bbs"},
      {DirectoryOf("/phone.ini"), "/"},
      {DirectoryOf("phone.ini"), "."},
      {DirectoryOf("a/b/"), "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PathHelpers, PresenceTests) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string file = dir / "tarpon.dat";
  WriteFile(file, "x");
  struct Case {
    std::string name;
    bool file, directory;
  };
  const Case cases[] = {
      {file, true, false},
      {dir.Path(), true, true},
      {dir.Path() + "///", true, true},
      {dir / "missing", false, false},
      {"", false, false},
      {"/", true, true},
      {file + "/", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileIsPresent(c.name), c.file) << c.name;
    EXPECT_EQ(DirectoryIsPresent(c.name), c.directory) << c.name;
  }
}

TEST(PathHelpers, RemoveFileDeletesFilesOnly) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string file = dir / "chat1.dat";
  WriteFile(file, "x");
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(FileIsPresent(file));
  EXPECT_FALSE(RemoveFile(file));
  EXPECT_FALSE(RemoveFile(dir.Path()));
  EXPECT_TRUE(DirectoryIsPresent(dir.Path()));
}

TEST(FileStatus, OnlyWhatCanClearByWaitingIsRetried) {
  struct Case {
    int error;
    int want;
  } cases[] = {
      {0, StatusOk},
      {EBUSY, StatusAccessDenied},
      {ETXTBSY, StatusAccessDenied},
      {EAGAIN, StatusAccessDenied},
      {EACCES, StatusNoPermission},
      {EPERM, StatusNoPermission},
      {ENOENT, StatusNotFound},
      {ENOTDIR, StatusNotFound},
      {ELOOP, StatusNotPlainFile},
      {EIO, StatusFailed + EIO},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOfErrno(c.error), c.want) << c.error;
}

// Without the scripted operations: the real open calls decide.
TEST(FileLinks, WritingOpensNeverFollowALink) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string target = dir / "target";
  const std::string missing = dir / "missing";
  WriteFile(target, "precious");
  struct Case {
    const char* What;
    std::string PointsAt;
  } cases[] = {{"a link to a file", target}, {"a dangling link", missing}};
  for (const Case& c : cases) {
    const std::string link = dir / "chat.tmp";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(c.PointsAt.c_str(), link.c_str()), 0);
    TFile file;
    EXPECT_FALSE(RetryCreate(file, link, 1, ModeShared)) << c.What;
    EXPECT_EQ(file.OpenStatus, StatusNotPlainFile) << c.What;
    EXPECT_FALSE(RetryCreateNew(file, link, 1, ModeShared)) << c.What;
    EXPECT_FALSE(RetryOpen(file, link, 1, ModeShared)) << c.What;
    EXPECT_FALSE(RetryOpen(file, link, 1, ModeExclusive)) << c.What;
    EXPECT_EQ(test::FileText(target), "precious") << c.What;
    EXPECT_FALSE(FileIsPresent(missing)) << c.What;
    // Deleting the name takes the link away, not what it points at.
    EXPECT_TRUE(RemoveFile(link)) << c.What;
    struct stat info {};
    EXPECT_NE(::lstat(link.c_str(), &info), 0) << c.What;
    EXPECT_EQ(test::FileText(target), "precious") << c.What;
  }
  // Only reading may go through a link (a sysop may link tarpon.dat into place).
  const std::string readLink = dir / "tarpon.dat";
  ASSERT_EQ(::symlink(target.c_str(), readLink.c_str()), 0);
  TFile file;
  EXPECT_TRUE(RetryOpen(file, readLink, 1, ModeSharedRead));
}

TEST(FileLinks, CreateNewTakesOnlyAFreeName) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string name = dir / "chat255.dat";
  TFile file;
  EXPECT_TRUE(RetryCreateNew(file, name, 1, ModeShared));
  file.Close();
  WriteFile(name, "kept");
  EXPECT_FALSE(RetryCreateNew(file, name, 1, ModeShared));
  EXPECT_EQ(test::FileText(name), "kept");
}

TEST(FileLinks, ADirectoryLinkIsNoRealDirectory) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(MakePath(dir / "real"));
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(RealDirectoryIsPresent(dir / "real"));
  EXPECT_TRUE(RealDirectoryIsPresent(dir / "real/"));
  EXPECT_FALSE(RealDirectoryIsPresent(dir / "link"));
  EXPECT_FALSE(RealDirectoryIsPresent(dir / "link/"));
  EXPECT_TRUE(DirectoryIsPresent(dir / "link"));
  EXPECT_FALSE(RealDirectoryIsPresent(dir / "missing"));
  EXPECT_FALSE(RealDirectoryIsPresent(""));
}

TEST(PathHelpers, MakePathBuildsEveryMissingLevel) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  EXPECT_TRUE(MakePath(dir / "temp255/a/b"));
  EXPECT_TRUE(DirectoryIsPresent(dir / "temp255/a/b"));
  EXPECT_TRUE(MakePath(dir / "temp255/"));
  EXPECT_TRUE(MakePath(dir.Path()));

  WriteFile(dir / "plain", "x");
  EXPECT_FALSE(MakePath(dir / "plain/sub"));
  EXPECT_FALSE(DirectoryIsPresent(dir / "plain/sub"));

  // A relative name is made below the current directory.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  bool made = MakePath("rel/x");
  bool there = DirectoryIsPresent(dir / "rel/x");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_TRUE(made);
  EXPECT_TRUE(there);
}

TEST(WriteAllBytes, WritesEverythingOrSaysWhyNot) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir / "big";
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteAllBytes(fd, bytes));
  EXPECT_TRUE(WriteAllBytes(fd, "", 0));
  close(fd);
  EXPECT_EQ(test::FileText(path), bytes);

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  errno = 0;
  EXPECT_FALSE(WriteAllBytes(full, "x"));
  EXPECT_EQ(errno, ENOSPC);
  close(full);
}

}  // namespace
}  // namespace warden
