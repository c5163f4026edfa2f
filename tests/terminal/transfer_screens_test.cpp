#include "terminal/transfer_screens.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/input.h"
#include "console/key_feed.h"
#include "console/test_console.h"
#include "file_text.h"
#include "net/socket.h"
#include "support/clock.h"
#include "support/text_utils.h"
#include "temp_dir.h"
#include "zmodem/zmodem.h"

namespace warden {
namespace {

std::string At(const TestConsole& tc, int x, int y, int n) {
  return tc.Line(y).substr(static_cast<size_t>(x - 1), static_cast<size_t>(n));
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(gen() & 0xFF);
  return bytes;
}

TEST(TransferRate, KilobytesASecondRoundedAndZeroWhenItCannotBeTold) {
  struct Case {
    int64_t Done;
    int32_t Start, Now;
    int64_t Rate;
  };
  const Case cases[] = {
      {0, 100, 110, 0},       // nothing done yet
      {50000, 100, 100, 0},   // first second of the file
      {10240, 100, 101, 10},  // exactly 10 k in a second
      {10240 * 3 + 511, 100, 103, 10},
      {10240 * 3 + 1536, 100, 103, 11},  // 10.5 k/s rounds up
      {1536, 100, 101, 2},
      {1535, 100, 101, 1},
      {5000000, 86390, 5, 0},             // the clock passed midnight
      {int64_t(3) << 30, 0, 10, 314573},  // a 3 GiB file does not overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransferRate(c.Done, c.Start, c.Now), c.Rate) << c.Done << " in " << c.Now - c.Start;
}

// F1 shows the window's keys below it, the next key takes them away and the screen under
// them comes back; Escape cancels and ALT-X hangs up, with the help open or not; any other
// key is dropped.
TEST(TransferWindow, KeysOneAtATimeOpenAndCloseTheHelpBelowTheWindow) {
  using Action = TTransferKeys::Action;
  TestConsole tc;
  DrawTransferWindow(tc.Con, false);
  std::vector<std::string> before;
  for (int y = 1; y <= 25; ++y) before.push_back(tc.Line(y));
  TTransferKeys transfer(tc.Con);
  EXPECT_EQ(transfer.Take(0, Key::F1), Action::None);
  ASSERT_TRUE(transfer.HelpShown());
  std::string shown;
  for (int y = TTransferKeys::HelpTop; y <= 25; ++y) shown += tc.Line(y);
  EXPECT_NE(shown.find("Keys: Transfer window"), std::string::npos);
  EXPECT_NE(shown.find("the transfer goes on under it"), std::string::npos);
  // The window itself is not covered: its labels stay.
  for (int y = 1; y < TTransferKeys::HelpTop; ++y)
    EXPECT_EQ(tc.Line(y), before[static_cast<size_t>(y - 1)]) << y;
  EXPECT_EQ(transfer.Take('y', 0), Action::None);  // closes it
  EXPECT_FALSE(transfer.HelpShown());
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(tc.Line(y), before[static_cast<size_t>(y - 1)]) << y;
  EXPECT_EQ(transfer.Take('?', 0), Action::None);
  EXPECT_TRUE(transfer.HelpShown());
  EXPECT_EQ(transfer.Take(Key::Escape, 0), Action::Cancel);  // closes it and cancels
  EXPECT_FALSE(transfer.HelpShown());
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(tc.Line(y), before[static_cast<size_t>(y - 1)]) << y;
  EXPECT_EQ(transfer.Take('l', 0), Action::None);
  EXPECT_FALSE(transfer.HelpShown());
  EXPECT_EQ(transfer.Take(0, Key::AltX), Action::HangUp);
}

TEST(TransferWindow, LabelsAndValuesInTheirPlaces) {
  TestConsole tc;
  DrawTransferWindow(tc.Con, false);
  EXPECT_NE(tc.Line(8).find(" Zmodem Download "), std::string::npos);
  EXPECT_EQ(At(tc, 8, 10, 10), "File Name:");
  EXPECT_EQ(At(tc, 13, 11, 5), "Size:");
  EXPECT_EQ(At(tc, 9, 12, 9), "Position:");
  EXPECT_EQ(At(tc, 56, 11, 7), "Errors:");
  EXPECT_EQ(At(tc, 58, 12, 5), "Rate:");
  EXPECT_EQ(tc.AttrAt(8, 10), 0x70);

  TSocketBase socket;
  TZModem transfer(socket, ZVariant::Download);
  transfer.FileName = "/srv/files/" + std::string(60, 'n');
  transfer.Size = 3221225472;  // past the reach of 32-bit signed sizes
  transfer.BytesDone = 1234567;
  transfer.TotalErrors = 7;
  transfer.StartTime = SecondsToday() + 100;  // never a second in: the rate reads 0
  ShowTransferStatus(tc.Con, transfer);
  EXPECT_EQ(At(tc, 19, 10, 56), transfer.FileName.substr(0, 56));
  EXPECT_EQ(At(tc, 19, 11, 15), "3,221,225,472  ");
  EXPECT_EQ(At(tc, 19, 12, 15), "1,234,567      ");
  EXPECT_EQ(At(tc, 64, 11, 3), "7  ");
  EXPECT_EQ(At(tc, 64, 12, 12), "0 k/sec     ");
  // A count past 16 bits and past three digits is shown whole, not wrapped or cut.
  transfer.TotalErrors = 70001;
  ShowTransferStatus(tc.Con, transfer);
  EXPECT_EQ(At(tc, 64, 11, 10), "70001     ");
  EXPECT_EQ(tc.Con.Cell(76, 10).Ch, tc.Con.Cell(76, 11).Ch);
  transfer.TotalErrors = 7;
  EXPECT_EQ(tc.AttrAt(19, 11), 0x71);
  // The values stay inside the window's frame.
  EXPECT_EQ(tc.Con.Cell(76, 10).Ch, tc.Con.Cell(76, 11).Ch);

  // A name from the remote cannot steer the sysop's terminal.
  transfer.FileName = "/srv/x\x1b]0;owned\x07\x1b[2J";
  tc.ClearOutput();
  ShowTransferStatus(tc.Con, transfer);
  EXPECT_EQ(At(tc, 19, 10, 20), "/srv/x\xfa]0;owned\xfa\xfa[2J");
  EXPECT_EQ(tc.Output().find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(tc.Output().find("\x1b[2J"), std::string::npos);

  TestConsole up;
  DrawTransferWindow(up.Con, true);
  EXPECT_NE(up.Line(8).find(" Zmodem Upload "), std::string::npos);
}

// A connected pair of sockets: the session's end for the driver under test, and the
// remote's end, on which the project's own engine plays the other side in a thread. Real
// time: the two sides run at once, and the driver waits on its socket and keyboard.
class TransferDriverTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(Local.Attach(fds[0]));
    ASSERT_TRUE(Remote.Attach(fds[1]));
    ASSERT_TRUE(TransferDir.Ok() && RemoteDir.Ok());
    // A screen to be given back: text on every line, colours, the cursor somewhere.
    for (int y = 1; y <= 25; ++y)
      Tc.Con.WriteXY(1, y, static_cast<uint8_t>(y), PadRight("line " + std::to_string(y), 80, '.'));
    Tc.Con.SetWindow(1, 1, 80, 24, false);
    Tc.Con.CursorXY(17, 23);
    Tc.Con.SetTextAttr(0x1E);
    Tc.Con.BufFlush();
    Tc.Con.GetScreenImage(1, 1, 80, 25, Before);
  }
  void TearDown() override {
    if (Peer.joinable()) Peer.join();
  }

  void ExpectScreenGivenBack() {
    for (int y = 1; y <= 25; ++y)
      for (int x = 1; x <= 80; ++x) {
        const TCell& now = Tc.Con.Cell(x, y);
        ASSERT_TRUE(now.Ch == Before.Cells[y - 1][x - 1].Ch &&
                    now.Attr == Before.Cells[y - 1][x - 1].Attr)
            << "cell " << x << "," << y;
      }
    EXPECT_EQ(Tc.Con.CursorX, 17);
    EXPECT_EQ(Tc.Con.CursorY, 23);
    EXPECT_EQ(Tc.Con.TextAttr, 0x1E);
    EXPECT_EQ(Tc.Con.WindowBottom, 24);
  }

  // What reaches the session's end within a few seconds after the transfer.
  std::string Afterwards(size_t want) {
    std::string got;
    uint8_t block[256];
    for (int i = 0; i < 50 && got.size() < want; ++i) {
      if (!Local.WaitForData(100)) continue;
      const int32_t n = Local.ReadBuf(block, sizeof block);
      if (n < 0) break;
      got.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    }
    return got;
  }

  TestConsole Tc;
  // The keyboard of the transfer loop: none, nothing is typed.
  TInput NoKeys{-1, -1};
  ScreenImage Before{};
  TSocket Local, Remote;
  test::TTempDir TransferDir, RemoteDir;
  std::thread Peer;
};

constexpr char Prompt[] = "user@remote:~$ ";

TEST_F(TransferDriverTiming, DownloadStoresTheFilesAndLeavesThePromptForTheSession) {
  const std::string first = RandomBytes(200000, 1), second = std::string(256 * 40, '\x18');
  WriteAll(RemoteDir / "first.bin", first);
  WriteAll(RemoteDir / "second.dat", second);
  uint16_t remoteStatus = 1;
  Peer = std::thread([&] {
    TZModem sender(Remote, ZVariant::Upload);
    std::vector<uint8_t> list;
    sender.AllocFileList(list, TransferListSize);
    sender.AddFile(list, RemoteDir / "first.bin");
    sender.AddFile(list, RemoteDir / "second.dat");
    sender.SetFileList(&list);
    sender.Send();
    remoteStatus = sender.Status;
    // The remote shell's prompt follows the transfer at once.
    Remote.SendStr(Prompt);
  });
  Tc.ClearOutput();
  ZmodemDownload(Tc.Con, NoKeys, Local, TransferDir.Slash());
  Peer.join();
  EXPECT_EQ(remoteStatus, PsOk);
  EXPECT_TRUE(test::FileText(TransferDir / "first.bin") == first);
  EXPECT_TRUE(test::FileText(TransferDir / "second.dat") == second);
  // The summary said how it ended before the screen came back.
  const std::string drawn = Tc.Output();
  EXPECT_NE(drawn.find(" Zmodem Download ended "), std::string::npos);
  EXPECT_NE(drawn.find("first.bin"), std::string::npos);
  EXPECT_NE(drawn.find("2 files, 210,240 bytes in"), std::string::npos);
  ExpectScreenGivenBack();
  EXPECT_EQ(Afterwards(sizeof Prompt - 1), Prompt);
  EXPECT_TRUE(Local.Connected);
}

TEST_F(TransferDriverTiming, DownloadIntoAMissingDirectoryOnlySaysSo) {
  KeyFeed key(Tc.Con, " ");  // the message box waits for one key
  ZmodemDownload(Tc.Con, NoKeys, Local, TransferDir / "missing/");
  ExpectScreenGivenBack();
  // Nothing was sent: the remote would have seen a ZRINIT.
  EXPECT_FALSE(Remote.WaitForData(300));
}

// A download into a file system too small for it: the box at the end says the disk is
// full, and the session's connection is still there for what the remote says next.
TEST_F(TransferDriverTiming, FullDiskIsSaidInTheSummary) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string dir = TransferDir / "small/";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs here";
  }
  struct Unmount {
    std::string Path;
    ~Unmount() { umount2(Path.c_str(), MNT_DETACH); }
  } unmount{dir};
  WriteAll(RemoteDir / "huge.bin", RandomBytes(400000, 3));
  Peer = std::thread([&] {
    TZModem sender(Remote, ZVariant::Upload);
    std::vector<uint8_t> list;
    sender.AllocFileList(list, TransferListSize);
    sender.AddFile(list, RemoteDir / "huge.bin");
    sender.SetFileList(&list);
    sender.Send();
  });
  Tc.ClearOutput();
  ZmodemDownload(Tc.Con, NoKeys, Local, dir);
  Peer.join();
  const std::string drawn = Tc.Output();
  EXPECT_NE(drawn.find("huge.bin"), std::string::npos);
  EXPECT_NE(drawn.find(": disk full"), std::string::npos);
  ExpectScreenGivenBack();
  EXPECT_TRUE(Local.Connected);
}

TEST_F(TransferDriverTiming, TheDefaultDirectoryIsMadeForThisAccountOnly) {
  const std::string dir = TransferDir / "downloads/";
  {
    KeyFeed key(Tc.Con, " ");
    TDownloadRules rules;
    rules.MakeDir = true;
    Peer = std::thread([&] {
      TZModem sender(Remote, ZVariant::Upload);
      std::vector<uint8_t> list;
      sender.AllocFileList(list, TransferListSize);
      WriteAll(RemoteDir / "one", "1");
      sender.AddFile(list, RemoteDir / "one");
      sender.SetFileList(&list);
      sender.Send();
    });
    ZmodemDownload(Tc.Con, NoKeys, Local, dir, rules);
  }
  Peer.join();
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(test::FileText(dir + "one"), "1");
  ExpectScreenGivenBack();
  // A link standing where the directory would be is not taken for it.
  const std::string elsewhere = RemoteDir / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (TransferDir / "linked").c_str()), 0);
  EXPECT_FALSE(MakeTransferDirectory(TransferDir / "linked/"));
}

TEST_F(TransferDriverTiming, UploadSendsTheFileChosenInTheBrowser) {
  const std::string bytes = RandomBytes(150000, 2);
  WriteAll(TransferDir / "upload.zip", bytes);
  WriteAll(TransferDir / "other.txt", "not this one");
  uint16_t remoteStatus = 1;
  Peer = std::thread([&] {
    TZModem receiver(Remote, ZVariant::Download);
    std::vector<uint8_t> list;
    receiver.AllocFileList(list, TransferListSize);
    receiver.SetFileList(&list);
    receiver.SetDestDir(RemoteDir.Slash());
    receiver.Receive();
    remoteStatus = receiver.Status;
    Remote.SendStr(Prompt);
  });
  {
    KeyFeed keys(Tc.Con, Ext(Key::Down) + "\r");  // "other.txt", then "upload.zip"
    ZmodemUpload(Tc.Con, NoKeys, Local, TransferDir.Slash());
  }
  Peer.join();
  EXPECT_EQ(remoteStatus, PsOk);
  EXPECT_TRUE(test::FileText(RemoteDir / "upload.zip") == bytes);
  EXPECT_FALSE(std::ifstream(RemoteDir / "other.txt").good());
  ExpectScreenGivenBack();
  EXPECT_EQ(Afterwards(sizeof Prompt - 1), Prompt);
}

TEST_F(TransferDriverTiming, UploadWithNothingChosenSendsNothing) {
  WriteAll(TransferDir / "upload.zip", "x");
  {
    KeyFeed keys(Tc.Con, "\x1b");
    ZmodemUpload(Tc.Con, NoKeys, Local, TransferDir.Slash());
  }
  ExpectScreenGivenBack();
  EXPECT_FALSE(Remote.WaitForData(300));
}

}  // namespace
}  // namespace warden
