// Calls from the directory of the real program in tmux: a telnet session with Debian's
// telnetd on loopback, RLOGIN against the recording server, and calls that cannot be made.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "peers/rlogin_recorder_peer.h"
#include "peers/telnetd_peer.h"
#include "terminal_e2e.h"

namespace warden {
namespace {

using test::BookEntry;
using test::BookText;
using test::Today;
using test::TTmuxSession;
using test::WaitFor;

// The title the program gave its terminal window.
std::string Title(TTmuxSession& session) {
  std::string title;
  // A failed tmux command gives an empty title, which a polling caller takes as no match yet. The
  // line end tmux prints is cut off below, or no comparison with a plain title would hold.
  if (!session.Tmux({"display-message", "-p", "#{pane_title}"}, &title)) return "";
  while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
  return title;
}

// The usual order in a test is: start the peer, whose port the entry needs, then Call, the checks,
// HangUp, LeaveDirectory and Quit. The peer is a local of the test, so it outlives the call.
class SessionE2E : public test::TerminalE2E {
 protected:
  // Starts warden on a book holding `entry` at 1 and calls it.
  void Call(const BookEntry& entry) {
    // The book is on disk before the program starts. Enter is pressed without moving first, so
    // entry 1 must be the one selected when the directory opens.
    WriteBook(BookText({{1, entry}}));
    StartMain();
    OpenDirectory();
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
  }
  // An RLOGIN entry for the recording server, user "sysop".
  static BookEntry RecorderEntry(const test::TRloginRecorderPeer& recorder,
                                 const std::string& password) {
    // The last argument picks the kind of call: 2 for RLOGIN, 3 in the SSH test, left out for
    // telnet.
    BookEntry e = test::LoopbackEntry("Recorder", recorder.Port(), 2);
    e.User = "sysop";
    e.Pass = password;
    return e;
  }
  // ALT-X, "Connection terminated" and its key, the directory again.
  void HangUp() {
    ASSERT_TRUE(Session->SendKeys({"M-x"}));
    ASSERT_TRUE(Session->WaitForText("Connection terminated")) << Session->Screen();
    // A fatal failure inside a helper only leaves that helper; the wrapper makes HangUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  }
};

TEST_F(SessionE2E, TelnetCallToTelnetdLogsInRunsACommandAndIsCounted) {
  test::TTelnetdPeer telnetd;
  // Asked before Ok, so that a machine that cannot run telnetd skips the test while a real
  // start-up problem fails it.
  if (telnetd.Unavailable()) GTEST_SKIP() << telnetd.Problem();
  ASSERT_TRUE(telnetd.Ok()) << telnetd.Problem();
  BookEntry e = test::LoopbackEntry("Loopback telnetd", telnetd.Port());
  e.User = telnetd.User();
  e.Pass = telnetd.Password();
  // Starting from 4 tells adding one from setting the count to 1: the book must then say 5.
  e.Calls = "4";
  Call(e);
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("login:", 10000)) << s.Screen() << telnetd.Log();
  EXPECT_NE(s.Line(25).find("ALT/B-Scrollback   ALT/L-Send Login"), std::string::npos)
      << s.Screen();
  // The call is counted as soon as the connection is made.
  EXPECT_NE(Section(1).find("\tlast=" + Today() + "\n\tcalls=5\n"), std::string::npos)
      << Section(1);

  ASSERT_TRUE(s.SendKeys({"M-l"}));
  // The shell's prompt "$ " (the capture drops its blank).
  ASSERT_TRUE(WaitFor([&] { return test::HasLine(s, "$"); }, 15000)) << s.Screen();
  // The terminal echoes the typed command, which holds $((6*7)) and not 42. So "warden-42" can
  // only be the shell's output, which proves that the login worked and the command ran.
  ASSERT_TRUE(s.Type("echo warden-$((6*7))"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("warden-42")) << s.Screen();
  HangUp();
  // The directory on screen shows the new date and count too, not just the book file.
  EXPECT_NE(s.Screen().find(Today() + "        5"), std::string::npos) << s.Screen();
  LeaveDirectory();
  Quit();
}

TEST_F(SessionE2E, CallsThatFailSayUnableToConnect) {
  BookEntry refused;
  refused.Name = "Nobody home";
  refused.Address = "127.0.0.1";
  refused.Port = test::UnusedLoopbackPort();
  Call(refused);
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Unable to connect")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("Unable to connect"));
  // A failed call leaves both the date and the count untouched.
  EXPECT_NE(Section(1).find("\tlast=00/00/00\n\tcalls=0\n"), std::string::npos) << Section(1);
  LeaveDirectory();
  Quit();
}

TEST_F(SessionE2E, EscapeWhileConnectingStopsTheAttempt) {
  test::TStalledListener silent;
  ASSERT_NE(silent.Port, 0);
  BookEntry e = test::LoopbackEntry("Silent", silent.Port);
  Call(e);
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Connecting: 127.0.0.1")) << s.Screen();
  // Half a second without a failure message shows that the attempt is really pending, so the
  // message after Escape comes from the key.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(s.Screen().find("Unable to connect"), std::string::npos)
      << "the connection did not wait:\n"
      << s.Screen();
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  // Well within the 6 seconds the attempt would otherwise take.
  ASSERT_TRUE(s.WaitForText("Unable to connect", 3000)) << s.Screen();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(3));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  EXPECT_NE(Section(1).find("\tcalls=0\n"), std::string::npos);
  ASSERT_TRUE(s.WaitForText("Warden Telnet Directory")) << s.Screen();
  LeaveDirectory();
  Quit();
}

TEST_F(SessionE2E, RloginSendsItsHandshakeAndKeysByteForByte) {
  test::TRloginRecorderPeer recorder;
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  Call(RecorderEntry(recorder, "s3cret"));
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Welcome, sysop")) << s.Screen() << recorder.Log();
  EXPECT_TRUE(WaitFor([&] { return Title(s) == "Warden/Terminal (RLOGIN) Recorder"; })) << Title(s);
  // The length is given because the text holds null bytes; without it the string would end at the
  // first one and be empty. It counts 1 + 6 + 1 + 5 + 1 + 10 + 1 = 25. A password starting with a
  // digit from 0 to 7 would need the literal split, as the digit would join the \0 before it.
  const std::string handshake("\0s3cret\0sysop\0ansi/57600\0", 25);
  EXPECT_EQ(recorder.Recorded(), handshake);
  ASSERT_TRUE(s.Type("ab"));
  ASSERT_TRUE(s.SendKeys({"Up", "DC", "F1", "Enter"}));
  // Up is ESC [ A, Delete (DC in tmux) is the single byte 7F, F1 is ESC O P, and Enter is a
  // carriage return with no line feed.
  const std::string keys = handshake + "ab\x1b[A\x7f\x1bOP\r";
  EXPECT_TRUE(recorder.WaitForRecorded(keys, 3000)) << recorder.Recorded();
  EXPECT_EQ(recorder.Recorded(), keys);
  HangUp();
  // Polled, since the title may change a moment after the directory is back.
  EXPECT_TRUE(WaitFor([&] { return Title(s) == "Warden/Terminal"; })) << Title(s);
  LeaveDirectory();
  Quit();
}

TEST_F(SessionE2E, SigtermInACallEndsItAndWardenAtOnce) {
  test::TRloginRecorderPeer recorder;
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  Call(RecorderEntry(recorder, "s3cret"));
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Welcome, sysop")) << s.Screen() << recorder.Log();
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.Signal(SIGTERM));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  // Escape goes to the host in a call, so only the loop's own check can end it promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(2000));
  EXPECT_EQ(s.ExitCode(), 128 + SIGTERM);
  EXPECT_EQ(s.SttyAfter(), s.SttyBefore()) << "terminal settings changed";
}

TEST_F(SessionE2E, RloginWithoutAPasswordIsRefusedBeforeDialing) {
  test::TRloginRecorderPeer recorder;
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  BookEntry e = test::LoopbackEntry("No password", recorder.Port(), 2);
  e.User = "sysop";
  Call(e);
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("You must set a username/password to use RLOGIN")) << s.Screen();
  EXPECT_EQ(s.Screen().find("Connecting"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  // The recorder got no byte, so the refusal came before any handshake and not just before the
  // message.
  EXPECT_EQ(recorder.Recorded(), "");
  EXPECT_NE(Section(1).find("\tcalls=0\n"), std::string::npos);
  LeaveDirectory();
  Quit();
}

TEST_F(SessionE2E, SshWithoutItsLibrarySaysSo) {
  // The call runs where no libs/libcl.so is; the system's library path must not have one.
  if (void* lib = dlopen("libcl.so", RTLD_LAZY | RTLD_LOCAL)) {
    // With the library found by its bare name the message could not be expected, so the test is
    // skipped.
    dlclose(lib);
    GTEST_SKIP() << "libcl.so is installed on this machine's library path";
  }
  // User and password are filled in, so their absence cannot be what stops the call.
  BookEntry e = test::LoopbackEntry("SSH host", test::UnusedLoopbackPort(), 3);
  e.User = "u";
  e.Pass = "p";
  Call(e);
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Cannot use SSH; Cryptlib not detected")) << s.Screen();
  BackToDirectoryAndQuit();
}

TEST_F(SessionE2E, ScrollbackShowsWhatScrolledOffAndEscapeRestoresTheScreen) {
  test::TRloginRecorderPeer recorder;
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  Call(RecorderEntry(recorder, "pw"));
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Command:")) << s.Screen();
  // A command to the recording server, which answers with that many numbered lines.
  ASSERT_TRUE(s.Type("lines 60"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Line 0060")) << s.Screen();
  ASSERT_TRUE(WaitFor([&] {
    return s.Screen().find("Command:", s.Screen().find("Line 0060")) != std::string::npos;
  })) << s.Screen();
  EXPECT_EQ(s.Screen().find("Line 0001 "), std::string::npos) << "line 1 should have scrolled off";
  const std::string before = s.Screen(true);
  const std::vector<std::string> cellsBefore = test::VisibleCells(before);
  // VisibleCells drops empty lines at the end, so 25 means that the status bar on the last line is
  // part of the comparison.
  ASSERT_EQ(cellsBefore.size(), 25u);

  ASSERT_TRUE(s.SendKeys({"M-b"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(24).find("Scrollback") != std::string::npos; }))
      << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Home"}));
  ASSERT_TRUE(WaitFor([&] { return s.Screen().find("Line 0001") != std::string::npos; }))
      << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  // Compares colours as well as text, and polls because the redraw takes a moment.
  ASSERT_TRUE(WaitFor([&] { return test::VisibleCells(s.Screen(true)) == cellsBefore; }))
      << s.Screen(true) << "\n---\n"
      << before;
  HangUp();
  LeaveDirectory();
  Quit();
}

TEST_F(SessionE2E, TurningTheStatusBarOffInTheEditorBlanksLine25AtOnce) {
  test::TRloginRecorderPeer recorder;
  ASSERT_TRUE(recorder.Ok()) << recorder.Problem();
  Call(RecorderEntry(recorder, "pw"));
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("Command:")) << s.Screen();
  // The bar must be there first, or the blank line checked later would prove nothing.
  ASSERT_NE(s.Line(25).find("ALT-X/Quit"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  // The S key switches the status bar setting; Escape then asks whether to save, and the change
  // takes effect after the yes.
  ASSERT_TRUE(s.Type("s"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).empty(); })) << s.Screen();
  EXPECT_EQ(s.Screen().find("Book Editor"), std::string::npos);
  EXPECT_NE(Section(1).find("\tstatusbar=0\n"), std::string::npos) << Section(1);
  // The remote has all 25 lines now: 40 lines end with the prompt on the last one.
  ASSERT_TRUE(s.Type("lines 40"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return s.Line(25).rfind("Command:", 0) == 0; })) << s.Screen();
  HangUp();
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden
