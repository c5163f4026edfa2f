// SSH calls of the real program in tmux against a private OpenSSH server that treats it
// badly: a remote command that never reads its input while the sysop pastes, a server
// whose session processes die in the middle of the call, and one that stops dead. Whatever the
// server does, Warden keeps running, its keys act at once and the call ends with its own message.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ssh_terminal_e2e.h"
#include "tmux_session.h"

namespace warden::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int CallTimeoutMs = 20000;
constexpr size_t PasteBytes = 3 << 20;

// Every process below `root` (not root itself), from /proc. The tests signal these by pid:
// they are the processes of the sshd the test started, and nothing else.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::set<pid_t> found;
  std::vector<pid_t> order;
  std::vector<pid_t> frontier = {root};
  while (!frontier.empty()) {
    const pid_t at = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, parent] : parents)
      if (parent == at && found.insert(pid).second) {
        order.push_back(pid);
        frontier.push_back(pid);
      }
  }
  return order;
}

class SshHostileE2E : public SshTerminalE2E {
 protected:
  // Entry 1 calls the loopback server; Warden's output is recorded.
  void StartCall() {
    WriteSshEntry(TSshdServer::User, Sshd.Password());
    InstallLibrary();
    test::TmuxOptions options;
    options.Dir = Dir.Path();
    options.Capture = true;
    Session = std::make_unique<TTmuxSession>(options);
    ASSERT_TRUE(Session->Start()) << Session->Error();
    ASSERT_TRUE(Session->WaitForText("ESC/Quit")) << Session->Screen();
    OpenDirectory();
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
  }

  // The call made until the shell's prompt shows; `serving` gets the processes that serve
  // it, found below the sshd this test started.
  void CallToTheShell(std::vector<pid_t>& serving) {
    ASSERT_NO_FATAL_FAILURE(StartCall());
    ASSERT_TRUE(Session->WaitForText(std::string(TSshdServer::User) + "@", CallTimeoutMs))
        << Session->Screen();
    serving = Descendants(Sshd.ServerPid());
    ASSERT_FALSE(serving.empty());
  }

  // Milliseconds until `text` is on the screen (at most 30 s).
  int64_t MillisUntil(const std::string& text) {
    const auto start = Clock::now();
    while (Session->Screen().find(text) == std::string::npos &&
           Clock::now() - start < std::chrono::seconds(30)) {
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }

  // Bytes the program has not read yet from its terminal.
  int UnreadInput() {
    std::string tty;
    if (!Session->Tmux({"display-message", "-p", "-t", "warden", "#{pane_tty}"}, &tty)) return -1;
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int queued = -1;
    if (ioctl(fd, FIONREAD, &queued) != 0) queued = -1;
    close(fd);
    return queued;
  }
};

// The remote command puts its terminal in raw mode and never reads it, so the server's
// channel window closes while the sysop pastes. Warden's loop never waits on it: keys
// beyond its send queue are refused with a beep, the scrollback opens at once, and ALT-X
// ends the call within 200 ms.
TEST_F(SshHostileE2E, AltXActsAtOnceWhileTheRemoteReadsNothing) {
  Sshd.ExtraConfig = {"ForceCommand stty raw -echo; echo DEAF''READY; exec sleep 600"};
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  ASSERT_NO_FATAL_FAILURE(StartCall());
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("DEAFREADY", CallTimeoutMs)) << s.Screen();

  // More than the server's channel window (2 MB) and every buffer behind it hold.
  const std::string paste = Dir / "paste.txt";
  std::ofstream(paste, std::ios::binary) << std::string(PasteBytes, 'p');
  ASSERT_TRUE(s.Tmux({"load-buffer", paste}));
  ASSERT_TRUE(s.Tmux({"paste-buffer", "-t", "warden"}));
  // Warden takes in the whole paste, however long its keys take to be refused.
  int quiet = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (quiet < 10 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quiet = UnreadInput() == 0 ? quiet + 1 : 0;
  }
  ASSERT_EQ(quiet, 10) << "the paste was not taken in";
  // The queue filled: the keys beyond what the window and the queue hold were refused,
  // each with a beep, so the host really read nothing and Warden did not wait for it.
  const std::string shown = s.Captured();
  EXPECT_GT(std::count(shown.begin(), shown.end(), '\a'), static_cast<long>(PasteBytes / 8));

  ASSERT_TRUE(s.SendKeys({"M-b"}));
  EXPECT_LT(MillisUntil("No scrollback data"), 200) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("No scrollback"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  EXPECT_LT(MillisUntil("Connection terminated"), 200) << s.Screen();
  BackToDirectoryAndQuit();
}

// The processes that serve the call die at once (killed by their pids, found below the
// sshd this test started), as when the server crashes: Warden says the call ended, stays
// up, and its keys work.
TEST_F(SshHostileE2E, AServerThatDiesMidCallEndsItAndWardenGoesOn) {
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  std::vector<pid_t> serving;
  ASSERT_NO_FATAL_FAILURE(CallToTheShell(serving));
  TTmuxSession& s = *Session;
  for (const pid_t pid : serving) kill(pid, SIGKILL);
  EXPECT_LT(MillisUntil("Connection terminated"), 5000) << s.Screen();
  EXPECT_FALSE(s.Exited());
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  // The call was counted before it died, and the book is whole.
  EXPECT_NE(Section(1).find("\tcalls=1\n"), std::string::npos) << ReadBook();
  LeaveDirectory();
  Quit();
}

// The processes that serve the call stop dead (SIGSTOP), so the server reads nothing at
// all, not even the end of the session: ALT-X still hangs up within 200 ms, and the
// typed keys never hold it up.
TEST_F(SshHostileE2E, AltXActsAtOnceWhenTheServerStopsDead) {
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  std::vector<pid_t> serving;
  ASSERT_NO_FATAL_FAILURE(CallToTheShell(serving));
  TTmuxSession& s = *Session;
  // Whatever the test's outcome, the stopped processes do not outlive it.
  struct TKillAtEnd {
    const std::vector<pid_t>& Pids;
    ~TKillAtEnd() {
      for (const pid_t pid : Pids) kill(pid, SIGKILL);
    }
  } killAtEnd{serving};
  for (const pid_t pid : serving) kill(pid, SIGSTOP);
  ASSERT_TRUE(s.Type(std::string(4000, 'k')));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  EXPECT_LT(MillisUntil("Connection terminated"), 200) << s.Screen();
  BackToDirectoryAndQuit();
}

}  // namespace
}  // namespace warden::test
