/*
 * Controls a tmux server through short-lived tmux commands and learns about the program inside
 * from small files that a shell wrapper leaves in a temporary state directory. Start writes the
 * tmux configuration and the wrapper script, then opens the session that runs them; typing, screen
 * reading and resizing go through Tmux afterwards. Exit status, process id and terminal settings
 * bypass tmux and are read from the state directory, so they stay readable until the destructor
 * removes it. Failures of tmux commands are kept as text in LastError.
 */
#include "tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "file_text.h"
#include "run_quietly.h"

extern char** environ;

namespace warden::test {
namespace {

// Bounds a single tmux command, not a whole wait: the polling helpers may run many commands.
constexpr int CommandTimeoutMs = 10000;

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// word is closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The process id keeps parallel test processes apart, the counter keeps sessions within one
// process apart.
std::string UniqueSocketName() {
  static std::atomic<int> counter{0};
  return "warden-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

TTmuxSession::TTmuxSession(TmuxOptions options)
    : Options(std::move(options)), Socket(UniqueSocketName()) {
  if (Options.Binary.empty()) {
    const char* bin = getenv("WARDEN_BIN");
    Options.Binary = bin != nullptr ? bin : "";
  }
  // mkdtemp replaces the X's in place, so the pattern holds the real name afterwards. On failure
  // StateDir stays empty, which Start reports and the destructor skips.
  std::string pattern = (std::filesystem::temp_directory_path() / "warden-tmux-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) StateDir = pattern;
}

TTmuxSession::TTmuxSession(const std::string& dir,
                           std::vector<std::pair<std::string, std::string>> env)
    : TTmuxSession([&] {
        TmuxOptions options;
        options.Dir = dir;
        options.Env = std::move(env);
        return options;
      }()) {}

TTmuxSession::~TTmuxSession() {
  if (Started) {
    Tmux({"kill-server"});
    // The server leaves its socket file behind; many runs would pile them up.
    if (!SocketPath.empty()) unlink(SocketPath.c_str());
  }
  // The directory goes last, because Tmux still names the tmux.conf in it for kill-server. The
  // error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!StateDir.empty()) std::filesystem::remove_all(StateDir, ignored);
}

// The output is handed over even when the command fails. LastError is not cleared by a later
// success, so it means something only after a false result.
bool TTmuxSession::Tmux(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"tmux", "-L", Socket, "-f", StateFile("tmux.conf")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  // Bounded in time: a tmux command that does not finish is killed.
  int status = RunCaptured(argv, output, true, CommandTimeoutMs);
  if (out != nullptr) *out = output;
  if (status != 0) {
    LastError = "tmux " + (args.empty() ? std::string() : args[0]) + " failed (" +
                std::to_string(status) + "): " + output;
    return false;
  }
  return true;
}

bool TTmuxSession::Start() {
  if (StateDir.empty()) {
    LastError = "no state directory";
    return false;
  }
  // access takes the name as a path: a bare program name is not searched for in PATH.
  if (Options.Binary.empty() || access(Options.Binary.c_str(), X_OK) != 0) {
    LastError = "program not found: '" + Options.Binary + "' (WARDEN_BIN)";
    return false;
  }
  // No status line, so the pane is the whole 80 x 25 window; a finished program's pane
  // stays readable without tmux writing a notice into it.
  if (!WriteFileText(StateFile("tmux.conf"),
                     "set -g status off\n"
                     "set -g remain-on-exit on\n"
                     "set -g remain-on-exit-format ''\n"
                     "set -g history-limit 0\n"))
    return false;

  std::string program = Quote(Options.Binary);
  for (const std::string& arg : Options.Args) program += " " + Quote(arg);
  const std::string state = Quote(StateDir);
  std::string prologue;
  // The title is an argument to %s, not part of the format, so percent signs and backslashes in it
  // are printed as they are.
  if (!Options.Title.empty()) prologue += "printf '\\033]2;%s\\007' " + Quote(Options.Title) + "\n";
  // A captured run waits until the pane is piped, so no byte goes unrecorded.
  if (Options.Capture) prologue += "while [ ! -e " + state + "/go ]; do sleep 0.02; done\n";
  // The rc file appears last, so its presence means the after-settings are there too.
  const std::string script = prologue + "stty -g > " + state +
                             "/stty_before 2>/dev/null\n"
                             "sh -c 'echo $$ > \"$0/pid\"; exec \"$@\"' " +
                             state + " " + program +
                             "\n"
                             "echo $? > " +
                             state +
                             "/rc.part\n"
                             "stty -g > " +
                             state +
                             "/stty_after 2>/dev/null\n"
                             "mv " +
                             state + "/rc.part " + state + "/rc\n";
  if (!WriteFileText(StateFile("run.sh"), script)) return false;

  // The variables are expanded by the shell tmux starts in the pane, so TERM is the one tmux set
  // there; env -i then drops everything not listed.
  std::string command = "exec env -i TERM=\"$TERM\" PATH=\"$PATH\" HOME=\"$HOME\"";
  for (const auto& [name, value] : Options.Env) command += " " + Quote(name + "=" + value);
  command += " sh " + Quote(StateFile("run.sh"));

  if (!Tmux({"new-session", "-d", "-s", "warden", "-x", std::to_string(Options.Cols), "-y",
             std::to_string(Options.Rows), "-c", Options.Dir.empty() ? StateDir : Options.Dir,
             command}))
    return false;
  // Set before the capture steps, so that the destructor still kills the server if one of them
  // makes Start return false.
  Started = true;
  if (Options.Capture) {
    if (!Tmux({"pipe-pane", "-O", "-t", "warden", "cat > " + Quote(StateFile("captured"))}))
      return false;
    if (!WriteFileText(StateFile("go"), "")) return false;
  }
  // Not knowing the socket's path does not fail the start; the destructor then merely has no file
  // to unlink.
  std::string path;
  if (Tmux({"display-message", "-p", "#{socket_path}"}, &path)) {
    while (!path.empty() && path.back() == '\n') path.pop_back();
    SocketPath = path;
  }
  return true;
}

bool TTmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "warden"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Tmux(args);
}

bool TTmuxSession::Type(const std::string& text) {
  // With -l tmux takes no key names: "Enter" arrives as five letters, not as the key.
  return Tmux({"send-keys", "-t", "warden", "-l", text});
}

std::string TTmuxSession::Screen(bool colours) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "warden"};
  if (colours) args.push_back("-e");
  std::string out;
  if (!Tmux(args, &out)) return "";
  return out;
}

std::string TTmuxSession::Line(int y) {
  std::istringstream lines(Screen());
  std::string line;
  for (int i = 1; std::getline(lines, line); ++i) {
    if (i == y) {
      // On an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // line is erased.
      line.erase(line.find_last_not_of(' ') + 1);
      return line;
    }
  }
  return "";
}

bool TTmuxSession::WaitForText(const std::string& text, int timeoutMs) {
  // Only the sleeps count towards timeoutMs; the time taken by the capture commands comes on top.
  return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
}

bool TTmuxSession::WaitForTextGone(const std::string& text, int timeoutMs) {
  return WaitFor([&] { return Screen().find(text) == std::string::npos; }, timeoutMs);
}

bool TTmuxSession::WaitForRawMode(int timeoutMs) {
  std::string tty;
  if (!Tmux({"display-message", "-p", "-t", "warden", "#{pane_tty}"}, &tty)) return false;
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  // O_NOCTTY keeps the pane's terminal from becoming the test process's controlling terminal.
  int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    LastError = "cannot open " + tty;
    return false;
  }
  bool raw = false;
  // Looks before it checks the time, so a timeout of 0 still gives one look. With 120 it looks at
  // 0, 50, 100 and 150 ms of sleep, then gives up. A failed tcgetattr counts as not raw yet.
  for (int waited = 0; !raw; waited += PollMs) {
    termios settings{};
    raw = tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) == 0;
    if (raw || waited >= timeoutMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
  }
  close(fd);
  return raw;
}

// The wrapper renames rc.part to rc as its last step, so a half-written status is never seen under
// this name.
bool TTmuxSession::Exited() const {
  return access((StateDir + "/rc").c_str(), F_OK) == 0;
}

bool TTmuxSession::WaitForExit(int timeoutMs) {
  return WaitFor([&] { return Exited(); }, timeoutMs);
}

std::string TTmuxSession::ReadState(const std::string& name) const {
  std::string text = FileText(StateFile(name));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The number is the wrapper shell's $?, so a program ended by SIGTERM (15) gives 143.
int TTmuxSession::ExitCode() const {
  if (!Exited()) return -1;
  std::string rc = ReadState("rc");
  return rc.empty() ? -1 : std::atoi(rc.c_str());
}

std::string TTmuxSession::Captured() const {
  return FileText(StateFile("captured"));
}

std::string TTmuxSession::Title() {
  std::string title;
  if (!Tmux({"display-message", "-p", "-t", "warden", "#{pane_title}"}, &title)) return "";
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

int TTmuxSession::CursorLine() {
  std::string y;
  if (!Tmux({"display-message", "-p", "-t", "warden", "#{cursor_y}"}, &y)) return -1;
  // tmux counts cursor rows from 0; adding 1 matches the numbering of Line. atoi stops at the
  // newline, so no trimming is needed.
  return std::atoi(y.c_str()) + 1;
}

bool TTmuxSession::Resize(int cols, int rows) {
  return Tmux(
      {"resize-window", "-t", "warden", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string TTmuxSession::SttyBefore() const {
  return ReadState("stty_before");
}
std::string TTmuxSession::SttyAfter() const {
  return ReadState("stty_after");
}

// The inner shell writes its own id and then execs the program, which keeps that id.
pid_t TTmuxSession::ProgramPid() const {
  std::string pid = ReadState("pid");
  return pid.empty() ? -1 : static_cast<pid_t>(std::atoi(pid.c_str()));
}

bool TTmuxSession::Signal(int sig) const {
  pid_t pid = ProgramPid();
  // The check matters: kill with -1 would signal every process the test may signal, and with 0 the
  // test's own process group.
  return pid > 0 && kill(pid, sig) == 0;
}

}  // namespace warden::test
