// The directory of the real program in tmux, as a new sysop meets it: calls that fail say
// where and why (a refused port, a name that does not resolve, a port that never
// answers), the bar stays on the entry the sysop was on after a call, an edit and a
// delete, the delete question starts on NO and Escape answers it no, and Escape at
// "Save changes?" goes back into the editor with the edits kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback_port.h"
#include "net/loopback_listener.h"
#include "terminal_e2e.h"

namespace warden::test {
namespace {

class DirectorySafetyE2E : public test::TerminalE2E {
 protected:
  BookEntry Entry(const std::string& name, const std::string& address, int port) {
    BookEntry e;
    e.Name = name;
    e.Address = address;
    e.Port = port;
    return e;
  }

  // ALT+E on the bar's entry: the name the editor shows on its first field, then Escape
  // (nothing changed, so nothing is asked).
  std::string NameInEditor() {
    TTmuxSession& s = *Session;
    if (!s.SendKeys({"M-e"}) || !s.WaitForText("Book Editor")) return "(no editor)";
    const std::string line = s.Line(10);
    const std::size_t at = line.find(" Name      ");
    std::string name = at == std::string::npos ? "" : line.substr(at + 13, 26);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    s.SendKeys({"Escape"});
    s.WaitForTextGone("Book Editor");
    return name;
  }

  // The failure box of the last call: both lines, then Enter and the directory again.
  void ExpectFailure(const std::string& where, const std::string& why, int timeoutMs = 5000) {
    TTmuxSession& s = *Session;
    ASSERT_TRUE(s.WaitForText("Unable to connect to " + where, timeoutMs)) << s.Screen();
    EXPECT_TRUE(s.WaitForText(why, 1000)) << s.Screen();
    ASSERT_TRUE(s.SendKeys({"Enter"}));
    ASSERT_TRUE(s.WaitForTextGone("Unable to connect"));
    ASSERT_TRUE(s.WaitForText("Warden Telnet Directory")) << s.Screen();
  }
};

TEST_F(DirectorySafetyE2E, FailedCallsSayWhereAndWhyAndTheBarStays) {
  test::TStalledListener silent;
  ASSERT_GT(silent.Port, 0);
  const int closed = test::UnusedLoopbackPort();
  ASSERT_GT(closed, 0);
  WriteBook(BookText({{1, Entry("Nobody home", "127.0.0.1", closed)},
                      {2, Entry("Misspelt", "no-such-host.invalid", 0)},
                      {3, Entry("Silent", "127.0.0.1", silent.Port)}}));
  StartMain();
  OpenDirectory();
  TTmuxSession& s = *Session;

  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_NO_FATAL_FAILURE(
      ExpectFailure("127.0.0.1:" + std::to_string(closed), "The connection was refused"));
  EXPECT_EQ(NameInEditor(), "Nobody home");

  ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
  // Port 0 is the protocol's own: the message names the port dialled.
  ASSERT_NO_FATAL_FAILURE(
      ExpectFailure("no-such-host.invalid:23", "The name could not be found", 10000));
  EXPECT_EQ(NameInEditor(), "Misspelt");

  if (silent.Stalls()) {
    ASSERT_TRUE(s.SendKeys({"Down", "Enter"}));
    const auto called = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("127.0.0.1:" + std::to_string(silent.Port),
                                          "There was no answer within the time", 12000));
    EXPECT_GE(std::chrono::steady_clock::now() - called, std::chrono::seconds(5));
    EXPECT_EQ(NameInEditor(), "Silent");
  } else {
    std::printf("skipping the silent port: this kernel answers connections to a full queue\n");
  }
  // No failed call is counted.
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(Section(n).find("\tlast=00/00/00\n\tcalls=0\n"), std::string::npos) << Section(n);
  LeaveDirectory();
  Quit();
}

TEST_F(DirectorySafetyE2E, BarStaysAfterACallAnEditAndADeleteAndQuestionsAreSafe) {
  test::TLoopbackListener host;
  ASSERT_TRUE(host.Ok());
  WriteBook(BookText({{1, Entry("One", "127.0.0.1", 1)},
                      {2, Entry("Two", "127.0.0.1", 2)},
                      {3, Entry("Three", "127.0.0.1", 3)},
                      {4, Entry("Four", "127.0.0.1", host.PortNumber())},
                      {5, Entry("Five", "127.0.0.1", 5)}}));
  StartMain();
  OpenDirectory();
  TTmuxSession& s = *Session;

  // A call that is made: the host answers and hangs up at once.
  std::thread answer([&host] {
    const int fd = host.Accept(10000);
    if (fd >= 0) close(fd);
  });
  ASSERT_TRUE(s.SendKeys({"Down", "Down", "Down", "Enter"}));
  const bool ended = s.WaitForText("Connection terminated", 10000);
  answer.join();
  ASSERT_TRUE(ended) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  EXPECT_NE(Section(4).find("\tcalls=1\n"), std::string::npos) << Section(4);
  EXPECT_EQ(NameInEditor(), "Four");

  // An edit; Escape at "Save changes?" goes back into the editor with the edit kept.
  ASSERT_NO_FATAL_FAILURE(EditNameAndLeave("X"));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForTextGone("Save changes?"));
  EXPECT_NE(s.Screen().find("Book Editor"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Screen().find("FourX"), std::string::npos) << s.Screen();
  EXPECT_EQ(Section(4).find("FourX"), std::string::npos) << "saved on Escape";
  // "Save changes?" keeps YES as its start: Enter saves.
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return Section(4).find("\tname=FourX\n") != std::string::npos; }))
      << Section(4);
  EXPECT_EQ(NameInEditor(), "FourX");

  // The delete question names its entry and starts on NO: Enter and Escape keep it.
  const std::string kept = ReadBook();
  for (const char* answer : {"Enter", "Escape"}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(s.SendKeys({"DC"}));
    ASSERT_TRUE(s.WaitForText("Delete entry 4, FourX?")) << s.Screen();
    ASSERT_TRUE(s.SendKeys({answer}));
    ASSERT_TRUE(s.WaitForTextGone("Delete entry"));
  }
  EXPECT_EQ(ReadBook(), kept);
  ASSERT_TRUE(s.SendKeys({"DC"}));
  ASSERT_TRUE(s.WaitForText("Delete entry 4, FourX?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] { return Section(4).find("\tname=Five\n") != std::string::npos; }))
      << Section(4);
  // On the nearest entry left: the one that moved up into the place.
  EXPECT_EQ(NameInEditor(), "Five");
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden::test
