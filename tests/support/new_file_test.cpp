// New files in the transfer directory: safe names, a name taken (by a file or a link) is
// never opened, the directory is made owner-only when missing; and the capture writer on
// top, including a write the file system refuses.
#include "support/new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "file_size_limit.h"
#include "file_text.h"
#include "support/capture_file.h"
#include "temp_dir.h"

namespace warden {
namespace {

TEST(FileNamePart, KeepsOnlyWhatAFileNameCanCarry) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tarpon BBS (simulator)", "Tarpon_BBS_simulator"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..", "session"},
      {"", "session"},
      {"///", "session"},
      {".hidden", "hidden"},
      {"node3", "node3"},
      {"a\x1b[2Jb\nc", "a_2Jb_c"},
      {std::string(100, 'x'), std::string(40, 'x')},
      {"caf\xc3\xa9", "caf"},
  };
  for (const auto& [text, want] : cases) {
    const std::string part = FileNamePart(text);
    EXPECT_EQ(part, want) << text;
    EXPECT_EQ(part.find('/'), std::string::npos);
  }
}

TEST(FileStamp, IsTheLocalTimeInDigits) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2027-01-02 18:04:05 UTC.
  EXPECT_EQ(FileStamp(1798913045), "20270102-180405");
}

TEST(CreateNewFile, NeverOpensANameThatIsTaken) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::ofstream(dir / "cap.ans") << "keep me";
  // A link planted under the next name, pointing at a file that must stay as it is.
  std::ofstream(dir / "target") << "target";
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "cap-2.ans").c_str()), 0);
  // A dangling link too: O_CREAT through it would make the file it names.
  ASSERT_EQ(symlink((dir / "made-through-link").c_str(), (dir / "cap-3.ans").c_str()), 0);

  TFile file;
  std::string path;
  ASSERT_TRUE(CreateNewFile(file, dir.Slash(), "cap", ".ans", path));
  EXPECT_EQ(path, dir / "cap-4.ans");
  ASSERT_TRUE(WriteAllBytes(file.Fd, std::string("new")));
  file.Close();
  EXPECT_EQ(test::FileText(dir / "cap.ans"), "keep me");
  EXPECT_EQ(test::FileText(dir / "target"), "target");
  EXPECT_FALSE(FileIsPresent(dir / "made-through-link"));
  EXPECT_EQ(test::FileText(dir / "cap-4.ans"), "new");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CreateNewFile, GivesUpAfterNinetyNineTakenNames) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (int n = 1; n <= 99; ++n)
    std::ofstream(dir / ("x" + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt")) << n;
  TFile file;
  std::string path;
  EXPECT_FALSE(CreateNewFile(file, dir.Slash(), "x", ".txt", path));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(test::FileText(dir / "x-99.txt"), "99");
}

TEST(PrepareTransferDir, MakesAMissingDirectoryForItsOwnerOnly) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string made = dir / "downloads/";
  ASSERT_TRUE(PrepareTransferDir(made));
  struct stat st {};
  ASSERT_EQ(stat((dir / "downloads").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareTransferDir(made));
  // Only the last part is made: a transfer directory under a missing one is a mistake.
  EXPECT_FALSE(PrepareTransferDir(dir / "no/such/"));
  // A file in the way is no directory.
  std::ofstream(dir / "plain") << "x";
  EXPECT_FALSE(PrepareTransferDir(dir / "plain/"));
}

TEST(MessageWithPath, CutsALongPathAtItsStart) {
  EXPECT_EQ(MessageWithPath("Saved in ", "/srv/a.txt"), "Saved in /srv/a.txt");
  const std::string longPath = "/" + std::string(200, 'd') + "/capture-node3-20270102-180405.ans";
  const std::string text = MessageWithPath("Capture saved in ", longPath);
  EXPECT_EQ(text.size(), 74u);
  EXPECT_EQ(text.rfind("Capture saved in ...", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 34), "/capture-node3-20270102-180405.ans");
}

TEST(CaptureFile, KeepsTheBytesExactlyAndNeverOverwrites) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t when = 1798913045;
  std::ofstream(dir / "capture-node3-20270102-180405.ans") << "older capture";
  TCaptureFile capture;
  ASSERT_EQ(capture.Start(dir.Slash(), "node3", when), CaptureStart::Started);
  EXPECT_TRUE(capture.Running());
  EXPECT_EQ(capture.Path(), dir / "capture-node3-20270102-180405-2.ans");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\x1b[1;31mRed\r\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  ASSERT_TRUE(capture.Write(bytes, 100));
  ASSERT_TRUE(capture.Write(bytes + 100, all.size() - 100));
  EXPECT_EQ(capture.Written(), all.size());
  capture.Stop();
  EXPECT_FALSE(capture.Running());
  EXPECT_FALSE(capture.Write(bytes, 1));
  EXPECT_EQ(test::FileText(capture.Path()), all);
  EXPECT_EQ(test::FileText(dir / "capture-node3-20270102-180405.ans"), "older capture");
  EXPECT_EQ(CaptureSavedText(capture), MessageWithPath("Capture saved in ", capture.Path()));
}

TEST(CaptureFile, AWriteTheFileSystemRefusesStopsTheCapture) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  TCaptureFile capture;
  ASSERT_EQ(capture.Start(dir.Slash(), "Full disk", 0), CaptureStart::Started);
  // A file size limit makes the file system refuse the write as a full disk would.
  test::TFileSizeLimit limit(4096);
  ASSERT_TRUE(limit.Ok());
  const std::string block(3000, 'x');
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
  const bool first = capture.Write(bytes, block.size());
  const bool second = capture.Write(bytes, block.size());
  ASSERT_TRUE(limit.Lift());
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(capture.Running());
  EXPECT_EQ(capture.Error, EFBIG);
  // What could be written stays.
  EXPECT_GE(test::FileText(capture.Path()).size(), 3000u);
  EXPECT_NE(CaptureFailedText(capture).find("Capture stopped"), std::string::npos);
}

TEST(CaptureFile, AMissingDirectoryIsMadeAndAnUnusableOneSaysSo) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  TCaptureFile capture;
  EXPECT_EQ(capture.Start(dir / "downloads/", "x", 0), CaptureStart::Started);
  capture.Stop();
  EXPECT_TRUE(DirectoryIsPresent(dir / "downloads"));
  EXPECT_EQ(capture.Start(dir / "a/b/", "x", 0), CaptureStart::NoDirectory);
  EXPECT_FALSE(capture.Running());
  EXPECT_EQ(CaptureStartFailedText(CaptureStart::NoDirectory, dir / "a/b/"),
            "Unable to make the directory " + dir / "a/b/");
}

}  // namespace
}  // namespace warden
