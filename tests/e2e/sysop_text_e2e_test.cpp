// What reaches the sysop's terminal, and what Warden does with what he types, when the
// files and the hosts are not as they should be: the character set from the setting and
// the locale, a port the editor cannot hold, blanks around phone book texts, a host that
// reads nothing, and a phone book with escape sequences in its names and keys out of order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bbs_fixture.h"
#include "peers/deaf_host_peer.h"
#include "temp_dir.h"
#include "terminal_e2e.h"
#include "tmux_session.h"

namespace warden {
namespace {

using test::BbsSetup;
using test::BookEntry;
using test::TmuxOptions;
using test::TTempDir;
using test::TTmuxSession;
using test::WaitFor;
using Env = std::vector<std::pair<std::string, std::string>>;

// Box-drawing and block characters sent as UTF-8 (U+2500 to U+259F).
int Utf8Frames(const std::string& bytes) {
  int n = 0;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i)
    if (bytes[i] == '\xe2' &&
        (bytes[i + 1] == '\x94' || bytes[i + 1] == '\x95' || bytes[i + 1] == '\x96'))
      ++n;
  return n;
}

// Code page 437 frame and block bytes sent as they are.
int RawFrames(const std::string& bytes) {
  int n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool continuation =
        i > 0 && static_cast<unsigned char>(bytes[i - 1]) >= 0xC2 && b >= 0x80 && b <= 0xBF;
    n += !continuation && b >= 0xB0 && b <= 0xDF;
  }
  return n;
}

// Warden on its main screen and back, with the BBS's flag, the setting (nullptr: no
// warden.ini) and the locale given; true when it drew its frames in UTF-8.
void MainScreenIsUtf8(uint8_t flag, const char* setting, const Env& locale, bool& utf8) {
  TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  BbsSetup setup;
  setup.SystemPath = dir.Slash();
  setup.DataPath = dir / "data/";
  setup.NodeCount = 2;
  setup.Utf8Console = flag;
  ASSERT_TRUE(test::WriteBbsConfig(dir / "tarpon.dat", test::MakeBbsConfig(setup)));
  if (setting != nullptr)
    std::ofstream(dir / "warden.ini") << "[General]\nutf8=" << setting << "\n";
  TmuxOptions options;
  options.Dir = dir.Path();
  options.Env = locale;
  options.Capture = true;
  TTmuxSession s(options);
  ASSERT_TRUE(s.Start()) << s.Error();
  ASSERT_TRUE(s.WaitForText("ESC/Quit")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.ExitCode(), 0);
  const std::string bytes = s.Captured();
  const int encoded = Utf8Frames(bytes), raw = RawFrames(bytes);
  // One way or the other, wholly: the main screen is full of frames and bars.
  ASSERT_TRUE((encoded > 50 && raw == 0) || (encoded == 0 && raw > 50))
      << "UTF-8 frames " << encoded << ", raw frames " << raw;
  utf8 = encoded > 0;
}

struct CharsetCase {
  uint8_t Flag;
  const char* Setting;
  bool Utf8;
};

void ExpectCharsets(const Env& locale, const std::vector<CharsetCase>& cases) {
  for (const CharsetCase& c : cases) {
    bool utf8 = false;
    MainScreenIsUtf8(c.Flag, c.Setting, locale, utf8);
    EXPECT_EQ(utf8, c.Utf8) << "flag " << int(c.Flag)
                            << ", utf8=" << (c.Setting ? c.Setting : "(no warden.ini)")
                            << (locale.empty() ? ", no locale" : ", " + locale[0].second);
  }
}

// Under a UTF-8 locale "auto" sends UTF-8 even when the BBS's flag is off.
TEST(CharacterSetE2E, UnderAUtf8Locale) {
  ExpectCharsets({{"LANG", "C.UTF-8"}},
                 {{0, "auto", true}, {0, nullptr, true}, {0, "yes", true}, {1, "no", false}});
}

// Under a locale of another codeset "auto" sends code page 437 even when the flag is on;
// the first of LC_ALL, LC_CTYPE and LANG that is set counts.
TEST(CharacterSetE2E, UnderAnEightBitLocale) {
  ExpectCharsets({{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}},
                 {{1, "auto", false}, {1, "yes", true}, {1, "no", false}});
}

// With no locale at all the BBS's flag decides "auto", as it always did.
TEST(CharacterSetE2E, WithoutALocale) {
  ExpectCharsets({}, {{1, "auto", true}, {0, "auto", false}, {0, "yes", true}, {1, "no", false}});
}

class SysopTextE2E : public test::TerminalE2E {
 protected:
  void StartCaptured() {
    TmuxOptions options;
    options.Dir = Dir.Path();
    options.Capture = true;
    Session = std::make_unique<TTmuxSession>(options);
    ASSERT_TRUE(Session->Start()) << Session->Error();
    ASSERT_TRUE(Session->WaitForText("ESC/Quit")) << Session->Screen();
  }
};

// A port the field cannot hold is refused with a message and stays typed, to be corrected.
TEST_F(SysopTextE2E, TheEditorRefusesAPortItCannotHold) {
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Book Editor")) << s.Screen();
  ASSERT_TRUE(s.Type("p"));
  ASSERT_TRUE(s.SendKeys({"C-y"}));
  ASSERT_TRUE(s.Type("70000"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("The port must be a number from 0 to 65535")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("The port must"));
  EXPECT_NE(s.Line(12).find(" 70000"), std::string::npos) << s.Screen();
  EXPECT_EQ(Section(1).find("\tport=7"), std::string::npos) << "nothing is saved yet";

  // "abc-99999": the letters are not taken, the rest is refused as it stands.
  ASSERT_TRUE(s.SendKeys({"C-y"}));
  ASSERT_TRUE(s.Type("abc-99999"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("The port must be a number from 0 to 65535")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("The port must"));
  EXPECT_NE(s.Line(12).find(" -99999"), std::string::npos) << s.Screen();

  // Corrected, it is taken (then the password field, which shares the hot key).
  ASSERT_TRUE(s.SendKeys({"C-y"}));
  ASSERT_TRUE(s.Type("2323"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("The port must"));
  ASSERT_TRUE(s.SendKeys({"Enter", "Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] { return Section(1).find("\tport=2323\n") != std::string::npos; }))
      << Section(1);
  LeaveDirectory();
  Quit();
}

// Blanks around names, addresses, users and passwords survive a save and a reload, so a
// password with a blank is sent as it was typed.
TEST_F(SysopTextE2E, BlanksAroundTextsAreKeptThroughASaveAndAReload) {
  BookEntry padded;
  padded.Name = "  Padded  ";
  padded.Address = "host ";
  padded.User = " me";
  padded.Pass = " pw ";
  BookEntry other;
  other.Name = "Other BBS";
  other.Address = "other.example";
  WriteBook(test::BookText({{1, other}, {2, other}, {3, other}, {4, padded}}));
  // The name fills its 26 columns, then three blanks and the address.
  const std::string row = "  Padded" + std::string(18 + 3, ' ') + "host  ";
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  EXPECT_NE(s.Line(16).find(row), std::string::npos) << s.Screen();

  // Insert a blank entry at the top and delete it again: two saves of the whole book.
  const std::string before = ReadBook();
  ASSERT_TRUE(s.SendKeys({"IC"}));
  ASSERT_TRUE(WaitFor([&] { return ReadBook() != before; }));
  EXPECT_NE(Section(5).find("\tname=  Padded  \n\taddress=host \n"), std::string::npos)
      << Section(5);
  ASSERT_TRUE(s.SendKeys({"DC"}));
  ASSERT_TRUE(s.WaitForText("Delete")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(WaitFor([&] { return Section(4).find("Padded") != std::string::npos; }));
  EXPECT_EQ(Section(4),
            "[4]\n\tname=  Padded  \n\taddress=host \n\tport=0\n\tproto=1\n\tiptype=0\n"
            "\tuser= me\n\tpass= pw \n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");

  // A fresh visit reads the file again.
  LeaveDirectory();
  OpenDirectory();
  EXPECT_NE(s.Line(16).find(row), std::string::npos) << s.Screen();
  LeaveDirectory();
  Quit();
}

// A host that reads nothing while it floods cursor position requests: the session still
// acts on the sysop's keys at once, the scrollback opens, and ALT-X ends the call within
// 200 ms.
TEST_F(SysopTextE2E, AltXActsAtOnceAgainstAHostThatReadsNothing) {
  test::TDeafHostPeer host("1b5b366e");
  ASSERT_TRUE(host.Ok()) << host.Problem();
  BookEntry deaf;
  deaf.Name = "Deaf Host";
  deaf.Address = "127.0.0.1";
  deaf.Port = host.Port();
  WriteBook(test::BookText({{1, deaf}}));
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(host.WaitForClient(5000)) << s.Screen();
  ASSERT_TRUE(s.WaitForText("ALT/B-Scrollback")) << s.Screen();
  // The host's buffers fill with the answers it asked for; then the sysop types and
  // pastes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(s.Type(std::string(500, 'k')));

  auto millisUntil = [&](const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    while (s.Screen().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // Answers to a host's queries draw nothing, so the scrollback has nothing to show yet.
  ASSERT_TRUE(s.SendKeys({"M-b"}));
  EXPECT_LT(millisUntil("No scrollback data"), 200) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("No scrollback"));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  EXPECT_LT(millisUntil("Connection terminated"), 200) << s.Screen();
  BackToDirectoryAndQuit();
}

// Escape sequences in a phone book's names and addresses never reach the terminal raw,
// and a name cannot break out of the window title; blocks and keys out of order are read
// whole, and the next save keeps every entry.
TEST_F(SysopTextE2E, AHostileBookOutOfOrderIsDrawnSafelyAndKeptWhole) {
  test::TDeafHostPeer host;
  ASSERT_TRUE(host.Ok()) << host.Problem();
  const std::string port = std::to_string(host.Port());
  WriteBook(
      "[3]\n\tname=Lock\x1b[2h\x1b[?5hme\n\taddress=\x1b]52;c;aGk=\x07x.example\n"
      "\tcalls=7\n\n"
      "[2]\n\tcalls=3\n\tlast=01/02/27\n\taddress=mouse.example\n\tname=Mouse\x1b[?1000h\n"
      "\tproto=1\n\n"
      "[1]\n\tport=" +
      port + "\n\taddress=127.0.0.1\n\tname=Evil\x07\x1b]2;pwned\x07\n\n");
  StartCaptured();
  TTmuxSession& s = *Session;
  OpenDirectory();
  EXPECT_NE(s.Line(13).find("Evil"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(14).find("Mouse"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(14).find("01/02/27"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(15).find("Lock"), std::string::npos) << s.Screen();
  EXPECT_NE(s.Line(15).find("x.example"), std::string::npos) << s.Screen();

  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(host.WaitForClient(5000)) << s.Screen();
  ASSERT_TRUE(s.WaitForText("ALT/B-Scrollback")) << s.Screen();
  ASSERT_TRUE(WaitFor([&] { return s.Title().rfind("Warden/Terminal (TELNET) Evil", 0) == 0; }))
      << s.Title();
  // The rest of the name stays inside the title, shown safely.
  const std::size_t at = s.Title().find("]2;pwned");
  EXPECT_NE(at, std::string::npos) << s.Title();
  EXPECT_GT(at, std::string("Warden/Terminal (TELNET) Evil").size()) << s.Title();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());

  const std::string bytes = s.Captured();
  for (const char* raw : {"\x1b[2h", "\x1b[?5h", "\x1b]52;", "\x1b[?1000h", "\x1b]2;pwned"})
    EXPECT_EQ(bytes.find(raw), std::string::npos) << raw + 1;

  // The call was counted and saved: every entry is in the file as it was read.
  ASSERT_TRUE(WaitFor([&] { return Section(1).find("\tcalls=1\n") != std::string::npos; }))
      << Section(1);
  EXPECT_EQ(Section(2),
            "[2]\n\tname=Mouse\x1b[?1000h\n\taddress=mouse.example\n\tport=0\n\tproto=1\n"
            "\tiptype=0\n\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=01/02/27\n\tcalls=3\n\n");
  EXPECT_NE(
      Section(3).find("\tname=Lock\x1b[2h\x1b[?5hme\n\taddress=\x1b]52;c;aGk=\x07x.example\n"),
      std::string::npos)
      << Section(3);
  EXPECT_NE(Section(3).find("\tcalls=7\n"), std::string::npos);
  LeaveDirectory();
  Quit();
}

// A phone book the sysop made read-only stays as it is: the save says it cannot write it.
TEST_F(SysopTextE2E, AReadOnlyBookIsNotReplaced) {
  StartMain();
  TTmuxSession& s = *Session;
  OpenDirectory();
  LeaveDirectory();
  ASSERT_EQ(chmod(BookFile().c_str(), 0400), 0);
  const std::string before = ReadBook();
  OpenDirectory();
  ASSERT_TRUE(s.SendKeys({"IC"}));
  ASSERT_TRUE(s.WaitForText("Cannot write the phone book warden.phn: it is read-only"))
      << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  EXPECT_EQ(ReadBook(), before);
  EXPECT_EQ(test::FileMode(BookFile()), 0400);
  ASSERT_TRUE(s.WaitForText("Warden Telnet Directory")) << s.Screen();
  LeaveDirectory();
  Quit();
}

}  // namespace
}  // namespace warden
