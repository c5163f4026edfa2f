// The help boxes of the real program in tmux: F1 (ALT-Z in a terminal session, where F1
// goes to the remote) and "?" where nothing is typed show the keys of the screen they are
// pressed on, any key takes the box away, and the screen under it comes back cell for
// cell. Every screen is visited: main, command menu, snoop, chat, directory, book editor,
// terminal session, scrollback viewer, upload browser and the transfer window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exec_argv.h"
#include "file_text.h"
#include "net/loopback_listener.h"
#include "sim_run.h"
#include "terminal_e2e.h"

namespace warden::test {
namespace {

// Opens the help box with `keys`, checks it is the one of `title` and shows `row`, closes
// it with `close` and checks that the screen is exactly as it was.
void ExpectHelp(TTmuxSession& s, const std::vector<std::string>& keys, const std::string& title,
                const std::string& row, const std::vector<std::string>& close = {"x"}) {
  const std::vector<std::string> before = VisibleCells(s.Screen(true));
  ASSERT_TRUE(s.SendKeys(keys));
  ASSERT_TRUE(s.WaitForText("Keys: " + title)) << s.Screen();
  EXPECT_NE(s.Screen().find(row), std::string::npos) << s.Screen();
  EXPECT_NE(s.Screen().find("Any key closes this list"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys(close));
  ASSERT_TRUE(s.WaitForTextGone("Keys: " + title)) << s.Screen();
  const bool same = WaitFor([&] { return VisibleCells(s.Screen(true)) == before; });
  EXPECT_TRUE(same) << s.Screen();
  if (!same) {
    const std::vector<std::string> after = VisibleCells(s.Screen(true));
    for (size_t i = 0; i < std::max(after.size(), before.size()); ++i)
      if (i >= after.size() || i >= before.size() || after[i] != before[i])
        ADD_FAILURE() << "line " << i + 1 << "\nbefore " << (i < before.size() ? before[i] : "")
                      << "\nafter  " << (i < after.size() ? after[i] : "");
  }
}

TEST(HelpE2E, MonitorScreensMainMenuSnoopAndChat) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  test::TSimRun bbs;
  // A node number of its own: the snoop pipes belong to the whole machine.
  ASSERT_TRUE(bbs.Start(dir, 89, 2, "", true));
  ASSERT_TRUE(bbs.Do("logon 89 Gail"));
  TTmuxSession s(bbs.Root);
  ASSERT_TRUE(s.Start()) << s.Error();
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"End"}));
  ASSERT_TRUE(s.WaitForText("Gail")) << s.Screen();

  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"F1"}, "Main screen", "the terminal client's directory"));
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"?"}, "Main screen", "the first or the last node"));
  // The key that closed the box did nothing else: still on the main screen.
  EXPECT_NE(s.Screen().find("ARROWS/Select"), std::string::npos);

  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("S Snoop")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"F1"}, "Command menu", "close the menu, do nothing"));
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"?"}, "Command menu", "chat with the node's user"));
  ASSERT_TRUE(s.Type("S"));
  ASSERT_TRUE(bbs.Saw("snoop 89 open"));
  ASSERT_TRUE(s.WaitForText(" User Gail")) << s.Screen();
  ASSERT_TRUE(bbs.Do("snoop-write 89 \"\\e[2J\\e[1;33mthe node's screen\""));
  ASSERT_TRUE(s.WaitForText("the node's screen")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"F1"}, "Snoop", "the node gets no keys from a snoop"));
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"?"}, "Snoop", "Escape, ALT-X"));

  ASSERT_TRUE(s.SendKeys({"M-c"}));
  ASSERT_TRUE(bbs.Saw("chat 89 answered"));
  ASSERT_TRUE(s.WaitForText("Chat mode engaged")) << s.Screen();
  ASSERT_TRUE(s.Type("hi"));
  ASSERT_TRUE(s.WaitForText("hi")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"F1"}, "Chat", "end the chat for both sides"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(bbs.Saw("chat 89 ended by sysop"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(bbs.Saw("recv 89 SnoopEnd"));
  ASSERT_TRUE(s.WaitForText("ARROWS/Select")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 0);
}

// Sends what `sz` writes to the host's connection in small pieces, so that a transfer
// lasts long enough to be looked at; what comes back goes to sz directly.
struct TPacedSender {
  TPacedSender(int connection, const std::string& file) {
    int out[2];
    if (pipe(out) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(connection, 0);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      ExecArgv({"sz", "-q", file});
    }
    close(out[1]);
    From = out[0];
    Pacer = std::thread([this, connection] {
      char block[8192];
      for (;;) {
        const ssize_t n = read(From, block, sizeof block);
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(connection, block + done, static_cast<size_t>(n - done));
          if (w <= 0) return;
          done += w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Waits for sz to end, at most `ms`; false when it had to be stopped.
  bool Finish(int ms) {
    if (Pid <= 0) return false;
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(Pid, &status, WNOHANG) == Pid; }, ms);
    if (!ended) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
    }
    Pid = -1;
    if (Pacer.joinable()) Pacer.join();
    close(From);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~TPacedSender() { (void)Finish(0); }

  pid_t Pid = -1;
  int From = -1;
  std::thread Pacer;
};

class HelpTerminalE2E : public test::TerminalE2E {};

TEST_F(HelpTerminalE2E, TerminalScreensDirectoryEditorSessionScrollbackBrowserAndTransfer) {
  if (system("command -v sz > /dev/null 2>&1") != 0) GTEST_SKIP() << "lrzsz's sz is missing";
  test::TLoopbackListener host;
  ASSERT_TRUE(host.Ok());
  const std::string files = Dir / "files/";
  ASSERT_EQ(mkdir(files.c_str(), 0700), 0);
  std::ofstream(Dir / "warden.ini") << "[General]\ntransfer_dir=" << files << "\n";
  // An RLOGIN entry: a plain connection, which carries ZModem's bytes as they are.
  BookEntry e = test::LoopbackEntry("Loopback host", host.PortNumber(), 2);
  e.User = "sysop";
  e.Pass = "secret";
  WriteBook(BookText({{1, e}}));
  StartMain();
  OpenDirectory();
  TTmuxSession& s = *Session;

  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"F1"}, "Directory", "back to the main screen"));
  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"F1"}, "Book editor", "choose a field and edit it"));
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"?"}, "Book editor", "Enter in a field"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("Book Editor"));
  EXPECT_EQ(s.Screen().find("Save changes?"), std::string::npos) << "the help changed something";

  // The call: the host takes the RLOGIN handshake and fills more than a screen.
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  const int fd = host.Accept(10000);
  ASSERT_GE(fd, 0);
  const std::string handshake = test::ReadFor(fd, 3000, 25);
  ASSERT_EQ(handshake, std::string("\0secret\0sysop\0ansi/57600\0", 25));
  std::string lines(1, '\0');
  for (int i = 1; i <= 40; ++i) lines += "host line " + std::to_string(i) + "\r\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ASSERT_TRUE(s.WaitForText("host line 40")) << s.Screen();

  // ALT-Z is Warden's and sends nothing; F1 is the host's.
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"M-z"}, "Terminal session", "the scrollback viewer"));
  ASSERT_TRUE(s.SendKeys({"F1"}));
  EXPECT_EQ(test::ReadFor(fd, 2000, 3), "\x1bOP");

  ASSERT_TRUE(s.SendKeys({"M-b"}));
  // The viewer's status line, not the session's bar.
  ASSERT_TRUE(s.WaitForText("ESC/Quit")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(
      ExpectHelp(s, {"F1"}, "Scrollback viewer", "hide or show the status lines at the bottom"));
  ASSERT_NO_FATAL_FAILURE(ExpectHelp(s, {"?"}, "Scrollback viewer", "the oldest or the newest"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("ESC/Quit"));

  ASSERT_TRUE(s.SendKeys({"M-t"}));
  ASSERT_TRUE(s.WaitForText("Zmodem: Upload")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
  ASSERT_TRUE(s.WaitForText("Upload file")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(
      ExpectHelp(s, {"F1"}, "Upload browser", "close the browser, nothing is sent"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("Upload file"));

  // A download the host starts; the help shows while it runs and the transfer goes on.
  std::string bytes(2 * 1024 * 1024, '\0');
  std::mt19937 gen(17);
  for (char& b : bytes) b = static_cast<char>(gen() & 0xFF);
  std::ofstream(Dir / "big.bin", std::ios::binary) << bytes;
  TPacedSender sender(fd, Dir / "big.bin");
  ASSERT_GT(sender.Pid, 0);
  ASSERT_TRUE(s.WaitForText("Zmodem Download", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"F1"}));
  ASSERT_TRUE(s.WaitForText("Keys: Transfer window")) << s.Screen();
  EXPECT_NE(s.Screen().find("Zmodem Download"), std::string::npos) << s.Screen();
  // The position keeps moving under the help.
  const std::string at = s.Line(12);
  EXPECT_TRUE(WaitFor([&] { return s.Line(12) != at; })) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"x"}));
  ASSERT_TRUE(s.WaitForTextGone("Keys: Transfer window")) << s.Screen();
  EXPECT_TRUE(sender.Finish(30000));
  ASSERT_TRUE(WaitFor([&] { return test::FileText(files + "big.bin") == bytes; }, 10000));
  // The box that says how the transfer ended waits for a key; then the call's end shows.
  ASSERT_TRUE(s.WaitForText("Zmodem Download ended", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Space"}));
  close(fd);
  ASSERT_TRUE(s.WaitForText("Connection terminated", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden::test
