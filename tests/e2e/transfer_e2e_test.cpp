// ZModem transfers in a telnet session of the real program in tmux, against Debian's
// telnetd on loopback and lrzsz in the remote shell: `sz` typed there starts the
// download by itself, and ALT-T, Upload and the browser send a file to `rz`. The telnet
// server stays in text mode (the client never asks for binary) and puts a NUL after every
// carriage return it sends: plain `sz` works because the client takes those out again,
// and `sz -e` (no bare carriage return on the wire) works as well.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file_text.h"
#include "peers/telnetd_peer.h"
#include "support/text_utils.h"
#include "terminal_e2e.h"
#include "tools/zmodem_peers.h"

namespace warden::test {
namespace {

using namespace std::string_literals;

// Every byte value, telnet's IAC and the ZModem escape among them, over and over.
std::string AllBytes(int rounds) {
  std::string bytes;
  for (int r = 0; r < rounds; ++r)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Text with the line ends a text-mode telnet connection is most likely to change.
std::string LineEnds() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\r\0\n");
  return text;
}

class TransferE2E : public test::TerminalE2E {
 protected:
  void SetUp() override {
    TerminalE2E::SetUp();
    if (Telnetd.Unavailable()) GTEST_SKIP() << Telnetd.Problem();
    ASSERT_TRUE(Telnetd.Ok()) << Telnetd.Problem();
    ASSERT_TRUE(Remote.Ok());
    // The remote account reads and writes the remote side's files.
    const passwd* account = getpwnam(Telnetd.User().c_str());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(chown(Remote.Path().c_str(), account->pw_uid, account->pw_gid), 0);
    Files = Dir / "files/";
    ASSERT_EQ(mkdir(Files.c_str(), 0700), 0);
  }

  void RemoteFile(const std::string& name, const std::string& bytes) {
    WriteFileText(Remote / name, bytes);
    const passwd* account = getpwnam(Telnetd.User().c_str());
    ASSERT_EQ(chown((Remote / name).c_str(), account->pw_uid, account->pw_gid), 0);
  }

  // Warden with these settings, called into the remote shell, in the remote directory
  // (with defaultDir, the default transfer directory); with proxyFaults, through the fault
  // proxy damaging the stream as they say.
  void LogIn(bool autoZmodem, bool defaultDir = false,
             const std::vector<std::string>& proxyFaults = {}) {
    WriteFileText(Dir / "warden.ini",
                  "[General]\n" + (defaultDir ? std::string() : "transfer_dir=" + Files + "\n") +
                      "auto_zmodem=" + (autoZmodem ? "1" : "0") + "\n");
    BookEntry e = test::LoopbackEntry("Loopback telnetd", Telnetd.Port());
    if (!proxyFaults.empty()) {
      std::vector<std::string> args = {zmtest::FaultProxy(), "--to", std::to_string(e.Port)};
      args.insert(args.end(), proxyFaults.begin(), proxyFaults.end());
      ASSERT_TRUE(Proxy.Start(args, "", -1, Dir / "proxy.out", Dir / "proxy.err"));
      e.Port = zmtest::WaitForPort(Dir / "proxy.out", 10000);
      ASSERT_GT(e.Port, 0);
    }
    e.User = Telnetd.User();
    e.Pass = Telnetd.Password();
    WriteBook(BookText({{1, e}}));
    ASSERT_NO_FATAL_FAILURE(CallAndLogIn([this] { return Telnetd.Log(); }));
    Command("cd " + Remote.Path() + " && echo in-$((40+2))");
    ASSERT_TRUE(Session->WaitForText("in-42")) << Session->Screen();
  }

  // The session goes on after a transfer: the remote's prompt comes back after the
  // command that started it (over what the remote wrote before the transfer: neither
  // lrzsz's banner nor the start header holds a "$"), and a command typed next shows its
  // output.
  void ExpectSessionGoesOn(const std::string& started) {
    TTmuxSession& s = *Session;
    const auto promptBack = [&] {
      bool after = false;
      for (int y = 1; y <= TTmuxSession::Rows; ++y) {
        const std::string line = s.Line(y);
        if (after && line.find('$') != std::string::npos) return true;
        if (line == "$ " + started) after = true;
      }
      return false;
    };
    ASSERT_TRUE(WaitFor(promptBack, 10000)) << s.Screen();
    if (AtPrompt) AtPrompt();
    Command("echo after-$((6*7))");
    ASSERT_TRUE(s.WaitForText("after-42", 10000)) << s.Screen();
    EXPECT_NE(s.Screen().find("$ echo after-$((6*7))"), std::string::npos) << s.Screen();
    EXPECT_EQ(s.Screen().find("Zmodem Download"), std::string::npos) << s.Screen();
    EXPECT_EQ(s.Screen().find("Zmodem Upload"), std::string::npos) << s.Screen();
  }

  // The box that says how the transfer ended: it names the files given, waits for a key,
  // and then the window is gone.
  void CloseSummary(const std::string& title, const std::vector<std::string>& shown) {
    TTmuxSession& s = *Session;
    ASSERT_TRUE(s.WaitForText(title + " ended", 60000)) << s.Screen();
    ASSERT_TRUE(s.WaitForText("Press any key")) << s.Screen();
    for (const std::string& text : shown)
      EXPECT_NE(s.Screen().find(text), std::string::npos) << text << "\n" << s.Screen();
    ASSERT_TRUE(s.SendKeys({"Space"}));
    ASSERT_TRUE(s.WaitForTextGone(title, 20000)) << s.Screen();
  }

  void HangUp() {
    ASSERT_TRUE(Session->SendKeys({"M-x"}));
    ASSERT_TRUE(Session->WaitForText("Connection terminated")) << Session->Screen();
    BackToDirectoryAndQuit();
  }

  // Escape while the progress window is up: the box that says how it ended must be there
  // within a second, naming what it is given; a key then closes it. A transfer that has
  // already ended by itself only has its box closed. Escape in the upload browser, before
  // any transfer, only has the browser gone within the second.
  void EscapeEndsTheTransferWithinASecond(const std::string& window,
                                          const std::vector<std::string>& shown = {}) {
    TTmuxSession& s = *Session;
    if (window == "Upload file") {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(s.SendKeys({"Escape"}));
      ASSERT_TRUE(s.WaitForTextGone(window, 5000)) << s.Screen();
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count(),
                1000)
          << s.Screen();
      return;
    }
    if (s.Screen().find(window + " ended") == std::string::npos) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(s.SendKeys({"Escape"}));
      ASSERT_TRUE(
          WaitFor([&] { return s.Screen().find(window + " ended") != std::string::npos; }, 5000))
          << s.Screen();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      EXPECT_LT(ms, 1000) << s.Screen();
    }
    CloseSummary(window, shown);
  }

  // Nothing of the transfer reached the remote shell as a command.
  void ExpectNoStrayCommands() {
    const std::string screen = Session->Screen();
    EXPECT_EQ(screen.find("not found"), std::string::npos) << screen;
    // A start header drawn shows as "**B0..." (the ZDLE draws as nothing).
    EXPECT_EQ(screen.find("**B0"), std::string::npos) << screen;
  }

  // Called once the prompt is back, before anything is typed.
  std::function<void()> AtPrompt;
  zmtest::TChild Proxy;
  test::TTelnetdPeer Telnetd;
  test::TTempDir Remote;
  std::string Files;
};

TEST_F(TransferE2E, SzTypedInTheRemoteShellDownloadsByItself) {
  const std::string all = AllBytes(64), random = RandomBytes(1 << 20, 7), text = LineEnds();
  RemoteFile("all.bin", all);
  RemoteFile("random.bin", random);
  RemoteFile("text.txt", text);
  RemoteFile("empty", "");
  LogIn(true);
  TTmuxSession& s = *Session;
  const std::string command = "sz -e all.bin random.bin text.txt empty";
  Command(command);
  ASSERT_TRUE(s.WaitForText("Zmodem Download", 10000)) << s.Screen();
  ASSERT_TRUE(
      WaitFor([&] { return test::FileText(Files + "random.bin").size() == random.size(); }, 60000))
      << s.Screen();
  ASSERT_TRUE(WaitFor([&] { return test::FileIsThere(Files + "empty"); }, 20000)) << s.Screen();
  CloseSummary("Zmodem Download",
               {"4 files, " + WithCommas(all.size() + random.size() + text.size()) + " bytes in"});
  EXPECT_TRUE(test::FileText(Files + "all.bin") == all);
  EXPECT_TRUE(test::FileText(Files + "random.bin") == random);
  EXPECT_TRUE(test::FileText(Files + "text.txt") == text);
  EXPECT_EQ(test::FileText(Files + "empty"), "");
  ExpectSessionGoesOn(command);
  HangUp();
}

// Bare CRs and the data's own CR NUL pairs, which text-mode telnet sends as CR NUL and
// CR NUL NUL.
std::string CarriageReturns() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 2 ? "\r"s : "\r\0\r\r\n\0\r"s;
  return text;
}

TEST_F(TransferE2E, PlainSzTypedInTheRemoteShellDeliversEveryByte) {
  const std::string all = AllBytes(64), crs = CarriageReturns(), text = LineEnds(),
                    random = RandomBytes(300000, 13);
  RemoteFile("all.bin", all);
  RemoteFile("crs.bin", crs);
  RemoteFile("text.txt", text);
  RemoteFile("random.bin", random);
  LogIn(true);
  TTmuxSession& s = *Session;
  const std::string command = "sz all.bin crs.bin text.txt random.bin";
  Command(command);
  ASSERT_TRUE(s.WaitForText("Zmodem Download", 10000)) << s.Screen();
  ASSERT_TRUE(
      WaitFor([&] { return test::FileText(Files + "random.bin").size() == random.size(); }, 60000))
      << s.Screen();
  CloseSummary("Zmodem Download", {"all.bin", "crs.bin", "text.txt", "random.bin"});
  EXPECT_TRUE(test::FileText(Files + "all.bin") == all);
  EXPECT_TRUE(test::FileText(Files + "crs.bin") == crs);
  EXPECT_TRUE(test::FileText(Files + "text.txt") == text);
  EXPECT_TRUE(test::FileText(Files + "random.bin") == random);
  ExpectSessionGoesOn(command);
  HangUp();
}

TEST_F(TransferE2E, AltTDownloadsWhatSzOffersWhenTheAutomaticStartIsOff) {
  const std::string bytes = LineEnds() + AllBytes(4);
  RemoteFile("manual.bin", bytes);
  LogIn(false);
  TTmuxSession& s = *Session;
  Command("sz -e manual.bin");
  // Nothing starts by itself: the start header is only shown.
  ASSERT_TRUE(WaitFor([&] { return s.Screen().find("B00000") != std::string::npos; }, 10000))
      << s.Screen();
  EXPECT_FALSE(test::FileIsThere(Files + "manual.bin"));
  ASSERT_TRUE(s.SendKeys({"M-t"}));
  ASSERT_TRUE(s.WaitForText("Zmodem: Download")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(
      WaitFor([&] { return test::FileText(Files + "manual.bin").size() == bytes.size(); }, 30000))
      << s.Screen();
  CloseSummary("Zmodem Download", {"manual.bin", "complete"});
  EXPECT_TRUE(test::FileText(Files + "manual.bin") == bytes);
  ExpectSessionGoesOn("sz -e manual.bin");
  HangUp();
}

TEST_F(TransferE2E, AltTUploadsTheFileChosenInTheBrowserToRz) {
  const std::string bytes = AllBytes(16) + RandomBytes(300000, 9) + LineEnds();
  WriteFileText(Files + "upload.bin", bytes);
  WriteFileText(Files + "another.txt", "not this one");
  LogIn(false);
  TTmuxSession& s = *Session;
  // Shell lines on all of the screen, for the windows to cover.
  Command("seq 101 124");
  ASSERT_TRUE(s.WaitForText("124")) << s.Screen();
  Command("rz -e");
  ASSERT_TRUE(WaitFor([&] { return s.Screen().find("B0100") != std::string::npos; }, 10000))
      << s.Screen();
  // What the browser and the progress window cover is given back exactly: every line
  // above the one rz writes on, and the status bar, look as before afterwards.
  const std::vector<std::string> before = test::VisibleCells(s.Screen(true));
  int rzLine = 0;
  for (int y = 1; y <= TTmuxSession::Rows; ++y)
    if (s.Line(y) == "$ rz -e") rzLine = y;
  ASSERT_GT(rzLine, 14) << "the windows would not cover the shell's lines:\n" << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-t"}));
  ASSERT_TRUE(s.WaitForText("Zmodem: Upload")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Upload file")) << s.Screen();
  EXPECT_NE(s.Screen().find(" upload.bin "), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));  // "another.txt" comes first
  ASSERT_TRUE(
      WaitFor([&] { return test::FileText(Remote / "upload.bin").size() == bytes.size(); }, 60000))
      << s.Screen();
  CloseSummary("Zmodem Upload", {"upload.bin", "complete"});
  EXPECT_TRUE(test::FileText(Remote / "upload.bin") == bytes);
  EXPECT_FALSE(test::FileIsThere(Remote / "another.txt"));
  AtPrompt = [&] {
    const std::vector<std::string> after = test::VisibleCells(s.Screen(true));
    ASSERT_EQ(after.size(), before.size()) << s.Screen();
    for (int y = 1; y <= rzLine; ++y) EXPECT_EQ(after[y - 1], before[y - 1]) << "line " << y;
    EXPECT_EQ(after.back(), before.back()) << "the status bar";
  };
  ExpectSessionGoesOn("rz -e");
  HangUp();
}

TEST_F(TransferE2E, RzTypedInTheRemoteShellOpensTheBrowserByItself) {
  const std::string bytes = AllBytes(8) + LineEnds() + RandomBytes(100000, 11);
  WriteFileText(Files + "auto.bin", bytes);
  LogIn(true);
  TTmuxSession& s = *Session;
  // Plain rz: what crosses towards the server arrives whole (see the README).
  Command("rz");
  ASSERT_TRUE(s.WaitForText("Upload file", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(
      WaitFor([&] { return test::FileText(Remote / "auto.bin").size() == bytes.size(); }, 60000))
      << s.Screen();
  CloseSummary("Zmodem Upload", {"auto.bin"});
  EXPECT_TRUE(test::FileText(Remote / "auto.bin") == bytes);
  ExpectSessionGoesOn("rz");
  HangUp();
}

// Files already in the transfer directory meet a batch: a proven part is continued, an
// unrelated file of the name is kept beside a new one, a hard link is refused, and the box
// at the end says which was which.
TEST_F(TransferE2E, SummaryNamesTheContinuedRenamedAndRefusedFiles) {
  const std::string part = RandomBytes(300000, 21), other = RandomBytes(5000, 22);
  RemoteFile("part.bin", part);
  RemoteFile("other.txt", other);
  RemoteFile("linked", "from the host");
  WriteFileText(Files + "part.bin", part.substr(0, 100000));
  WriteFileText(Files + "other.txt", "the sysop's own other.txt");
  WriteFileText(Dir / "precious", "kept");
  ASSERT_EQ(link((Dir / "precious").c_str(), (Files + "linked").c_str()), 0);
  LogIn(true);
  const std::string command = "sz -e part.bin other.txt linked";
  Command(command);
  CloseSummary("Zmodem Download",
               {"part.bin", "complete, continued", "other.txt.1", "complete, new name", "linked",
                "refused: a link or special file", "3 files, 305,000 bytes in"});
  EXPECT_TRUE(test::FileText(Files + "part.bin") == part);
  EXPECT_EQ(test::FileText(Files + "other.txt"), "the sysop's own other.txt");
  EXPECT_TRUE(test::FileText(Files + "other.txt.1") == other);
  EXPECT_EQ(test::FileText(Dir / "precious"), "kept");
  ExpectSessionGoesOn(command);
  HangUp();
}

// A hostile host sends a settings file that would point the transfer directory at the
// account's .ssh, the BBS's configuration and an authorized_keys: with the default
// transfer directory they all land in downloads/, made for this account only, and the
// files Warden reads are as they were.
TEST_F(TransferE2E, HostileBatchLandsInDownloadsOnly) {
  RemoteFile("warden.ini", "[General]\ntransfer_dir=" + Dir / ".ssh" + "\n");
  RemoteFile("tarpon.dat", "garbage");
  RemoteFile("authorized_keys", "ssh-ed25519 AAAA hostile");
  LogIn(true, true);
  const std::string ini = test::FileText(Dir / "warden.ini");
  const std::string config = test::FileText(Dir / "tarpon.dat");
  ASSERT_FALSE(config.empty());
  const std::string command = "sz -y warden.ini tarpon.dat authorized_keys";
  Command(command);
  CloseSummary("Zmodem Download", {"warden.ini", "tarpon.dat", "authorized_keys"});
  EXPECT_EQ(test::FileText(Dir / "warden.ini"), ini);
  EXPECT_TRUE(test::FileText(Dir / "tarpon.dat") == config);
  EXPECT_FALSE(test::FileIsThere(Dir / ".ssh"));
  EXPECT_FALSE(test::FileIsThere(Dir / "authorized_keys"));
  struct stat st {};
  ASSERT_EQ(lstat((Dir / "downloads").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(test::FileText(Dir / "downloads/authorized_keys"), "ssh-ed25519 AAAA hostile");
  EXPECT_EQ(test::FileText(Dir / "downloads/tarpon.dat"), "garbage");
  ExpectSessionGoesOn(command);
  HangUp();
}

// A stray start (a ZRQINIT header and no sender behind it): the download window opens,
// Escape closes it within a second, and the session goes on with nothing of the
// transfer run by the shell.
TEST_F(TransferE2E, EscapeAfterABareStartEndsTheTransfer) {
  LogIn(true);
  TTmuxSession& s = *Session;
  // What the receiver answers goes to a program that drops it, as it would to whatever
  // printed the stray header; the shell gets only what follows.
  const std::string command =
      "printf '**\\030B00000000000000\\r\\n'; timeout 3 cat >/dev/null; echo quiet";
  Command(command);
  ASSERT_TRUE(s.WaitForText("Zmodem Download", 10000)) << s.Screen();
  EXPECT_NE(s.Screen().find("ESC/Cancel"), std::string::npos) << s.Screen();
  EscapeEndsTheTransferWithinASecond("Zmodem Download", {"No file was transferred."});
  ASSERT_TRUE(s.WaitForText("quiet", 10000)) << s.Screen();
  ExpectSessionGoesOn(command);
  ExpectNoStrayCommands();
  HangUp();
}

// A download whose every frame fails its check (the fault proxy spoils each one right
// after its ZDATA header): Escape, or the bound on requests for one position, ends it at
// once; the partial file stays, and the shell runs none of the requests.
TEST_F(TransferE2E, EscapeDuringADownloadWhoseDataAlwaysFails) {
  const std::string random = RandomBytes(4 << 20, 21);
  RemoteFile("spoiled.bin", random);
  LogIn(true, false, {"--back", "--spoil-data", "2"});
  TTmuxSession& s = *Session;
  const std::string command = "sz -e spoiled.bin";
  Command(command);
  ASSERT_TRUE(s.WaitForText("Zmodem Download", 10000)) << s.Screen();
  EscapeEndsTheTransferWithinASecond("Zmodem Download", {"spoiled.bin"});
  EXPECT_LT(test::FileText(Files + "spoiled.bin").size(), random.size());
  ExpectSessionGoesOn(command);
  ExpectNoStrayCommands();
  HangUp();
}

// Escape during an upload to rz: the cancel sequence stops rz, and the shell is back.
TEST_F(TransferE2E, EscapeDuringAnUploadToRz) {
  const std::string bytes = RandomBytes(64 << 20, 22);
  WriteFileText(Files + "big.bin", bytes);
  LogIn(true);
  TTmuxSession& s = *Session;
  Command("rz -e");
  ASSERT_TRUE(s.WaitForText("Upload file", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Zmodem Upload", 10000)) << s.Screen();
  ASSERT_TRUE(WaitFor([&] { return test::FileText(Remote / "big.bin").size() > 0; }, 20000))
      << s.Screen();
  EscapeEndsTheTransferWithinASecond("Zmodem Upload", {"big.bin", "partial at", "cancelled"});
  ExpectSessionGoesOn("rz -e");
  EXPECT_LT(test::FileText(Remote / "big.bin").size(), bytes.size());
  ExpectNoStrayCommands();
  HangUp();
}

// rz typed in the remote shell opens the browser; Escape there tells rz there is nothing
// to send, and the shell is back at once, not after rz's own time-outs.
TEST_F(TransferE2E, EscapeInTheBrowserOfAnAutomaticUploadEndsRz) {
  WriteFileText(Files + "unsent.bin", "x");
  LogIn(true);
  TTmuxSession& s = *Session;
  Command("rz");
  ASSERT_TRUE(s.WaitForText("Upload file", 10000)) << s.Screen();
  // Nothing was sent, so no box says how it ended: the browser is gone within a second.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("Upload file", 5000)) << s.Screen();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count(),
            1000);
  ExpectSessionGoesOn("rz");
  EXPECT_FALSE(test::FileIsThere(Remote / "unsent.bin"));
  ExpectNoStrayCommands();
  HangUp();
}

// ALT-X in the middle of a download hangs up, as it does outside a transfer.
TEST_F(TransferE2E, AltXMidTransferHangsUp) {
  const std::string random = RandomBytes(64 << 20, 23);
  RemoteFile("long.bin", random);
  LogIn(true);
  TTmuxSession& s = *Session;
  Command("sz -e long.bin");
  ASSERT_TRUE(s.WaitForText("Zmodem Download", 10000)) << s.Screen();
  ASSERT_TRUE(WaitFor([&] { return test::FileText(Files + "long.bin").size() > 0; }, 20000))
      << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated", 5000)) << s.Screen();
  EXPECT_LT(test::FileText(Files + "long.bin").size(), random.size());
  BackToDirectoryAndQuit();
}

}  // namespace
}  // namespace warden::test
