#pragma once
// Runs the real warden binary inside a private tmux server at exactly 80 x 25, so a test
// can type at it and read its screen as a sysop would see it.
//
//   warden::test::TTmuxSession s(bbs.Path(), {{"tarponbbs", "/srv/bbs"}});
//   ASSERT_TRUE(s.Start()) << s.Error();
//   s.WaitForText("Warden");           // polls the screen every 50 ms, bounded
//   s.SendKeys({"Down", "Enter"});     // tmux key names; Type("abc") sends literal text
//   s.WaitForExit();  s.ExitCode();    // the status warden ended with
//   s.SttyBefore() == s.SttyAfter()    // terminal settings around the run
//
// Warden runs under a small shell wrapper that records `stty -g` before and after it and
// its exit status. It gets only the environment given (plus TERM, PATH and HOME) and
// runs in `Dir`. Each session has its own tmux socket, so tests run in parallel; the
// server is killed when the object goes.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace warden::test {

struct TmuxOptions {
  std::string Dir;  // working directory of the program
  std::vector<std::pair<std::string, std::string>> Env;
  std::string Binary;  // empty: $WARDEN_BIN
  std::vector<std::string> Args;
  int Cols = 80, Rows = 25;  // the terminal's size
  // The window title the shell has set before the program starts (empty: tmux's own).
  std::string Title;
  // Record every byte the program sends to the terminal (see Captured()).
  bool Capture = false;
};

class TTmuxSession {
 public:
  static constexpr int Cols = 80, Rows = 25;
  static constexpr int PollMs = 50;
  static constexpr int DefaultTimeoutMs = 5000;

  explicit TTmuxSession(TmuxOptions options);
  // The usual case: warden from $WARDEN_BIN in `dir` with the given environment.
  explicit TTmuxSession(const std::string& dir,
                        std::vector<std::pair<std::string, std::string>> env = {});
  ~TTmuxSession();
  TTmuxSession(const TTmuxSession&) = delete;
  TTmuxSession& operator=(const TTmuxSession&) = delete;

  // Starts the server and the program; false (see Error()) when tmux could not.
  bool Start();
  const std::string& Error() const { return LastError; }

  bool SendKeys(const std::vector<std::string>& keys);
  bool Type(const std::string& text);

  // The pane's 25 lines, joined by "\n"; with `colours` the escape sequences too.
  std::string Screen(bool colours = false);
  // Line y (1-based) of the screen without its trailing blanks.
  std::string Line(int y);
  bool WaitForText(const std::string& text, int timeoutMs = DefaultTimeoutMs);
  // Waits, bounded, until `text` is nowhere on the screen (a box or a screen has gone).
  bool WaitForTextGone(const std::string& text, int timeoutMs = DefaultTimeoutMs);

  // True once the program has ended and the wrapper has recorded everything.
  bool Exited() const;
  bool WaitForExit(int timeoutMs = DefaultTimeoutMs);
  // The program's exit status (128 + n after signal n), or -1 while it runs.
  int ExitCode() const;
  std::string SttyBefore() const;
  std::string SttyAfter() const;

  // The bytes the program has sent so far, when TmuxOptions::Capture is set.
  std::string Captured() const;
  // The pane's window title and cursor line (1-based) as tmux has them.
  std::string Title();
  int CursorLine();
  // Makes the terminal cols x rows, as a sysop dragging the window would.
  bool Resize(int cols, int rows);

  // True once the program has switched the pane's terminal out of line mode.
  bool WaitForRawMode(int timeoutMs = DefaultTimeoutMs);

  // The program's process id once it has started, else -1.
  pid_t ProgramPid() const;
  bool Signal(int sig) const;

  // Runs one tmux command against this session's server; its output goes to `out`.
  bool Tmux(const std::vector<std::string>& args, std::string* out = nullptr);

 private:
  std::string StateFile(const std::string& name) const { return StateDir + "/" + name; }
  std::string ReadState(const std::string& name) const;

  TmuxOptions Options;
  std::string Socket;
  std::string SocketPath;  // the file the server listens on, removed at the end
  std::string StateDir;
  std::string LastError;
  bool Started = false;
};

// Waits, bounded, until `done` holds, looking every TTmuxSession::PollMs.
template <typename Check>
bool WaitFor(Check done, int timeoutMs = TTmuxSession::DefaultTimeoutMs) {
  for (int waited = 0;; waited += TTmuxSession::PollMs) {
    if (done()) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(TTmuxSession::PollMs));
  }
}

}  // namespace warden::test
