#include "console/term_ansi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "console/ansi_colour.h"
#include "console/test_console.h"

namespace warden {
namespace {

// Stands in for the connection: records what the emulator sends back.
class TReplyRecorder : public TSocketBase {
 public:
  int32_t WriteBuf(const uint8_t* data, int32_t len) override {
    Sends.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    return len;
  }
  std::vector<std::string> Sends;
};

void FeedBuf(TTermAnsi& term, const std::string& bytes) {
  term.ProcessBuf(reinterpret_cast<const uint8_t*>(bytes.data()),
                  static_cast<int32_t>(bytes.size()));
}

void FeedChars(TTermAnsi& term, const std::string& bytes) {
  for (char c : bytes) term.ProcessChar(static_cast<uint8_t>(c));
}

std::string Esc(const std::string& rest) {
  return "\x1b" + rest;
}

struct ScreenCase {
  const char* name;
  std::string input;
  std::vector<std::pair<int, std::string>> lines;  // line number, trimmed text
  int cursorX;
  int cursorY;
  uint8_t attr;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class TermAnsiScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(TermAnsiScreen, DrawsInputOnTheMirror) {
  const ScreenCase& c = GetParam();
  TestConsole tc;
  TTermAnsi term(tc.Con);
  FeedBuf(term, c.input);
  for (const auto& [y, text] : c.lines) EXPECT_EQ(tc.Trimmed(y), text) << "line " << y;
  EXPECT_EQ(tc->CursorX, c.cursorX);
  EXPECT_EQ(tc->CursorY, c.cursorY);
  EXPECT_EQ(tc->TextAttr, c.attr);
  EXPECT_EQ(term.CurrentState(), TTermAnsi::State::Normal);
}

const std::string Long255 = std::string(300, '1');

INSTANTIATE_TEST_SUITE_P(
    Sequences, TermAnsiScreen,
    ::testing::Values(
        ScreenCase{"PlainText", "Hello", {{1, "Hello"}}, 6, 1, 7},
        ScreenCase{"CrLf", "ab\r\ncd", {{1, "ab"}, {2, "cd"}}, 3, 2, 7},
        ScreenCase{"BareLf", "ab\ncd", {{1, "ab"}, {2, "cd"}}, 3, 2, 7},
        ScreenCase{"Tab", "a\tb", {{1, "a        b"}}, 11, 1, 7},
        ScreenCase{"TabStopsAtLastColumn", Esc("[1;76H\t"), {}, 80, 1, 7},
        ScreenCase{"FormFeedClears", "abc\r\nde\x0c", {{1, ""}, {2, ""}}, 1, 1, 7},
        ScreenCase{"ShiftBytesDrawX", "a\x0e\x0f", {{1, "aXX"}}, 4, 1, 7},
        ScreenCase{"NulIgnored", std::string("a\0b", 3), {{1, "ab"}}, 3, 1, 7},
        ScreenCase{"CharsetSelectionSwallowed", Esc("(B") + "B", {{1, "B"}}, 2, 1, 7},
        ScreenCase{"Backspace", "ab\bc", {{1, "ac"}}, 3, 1, 7},
        ScreenCase{"BellTakesNoCell",
                   "a\x07"
                   "b",
                   {{1, "ab"}},
                   3,
                   1,
                   7},
        ScreenCase{"VtTakesACellCancelsAndDelNone",
                   "a\x0b\x18\x1a\x7f"
                   "b",
                   {{1,
                     "a\x0b"
                     "b"}},
                   4,
                   1,
                   7},
        ScreenCase{"Position", Esc("[5;10H"), {}, 10, 5, 7},
        ScreenCase{"PositionF", Esc("[5;10f"), {}, 10, 5, 7},
        ScreenCase{"PositionHome", Esc("[5;10H") + Esc("[H"), {}, 1, 1, 7},
        ScreenCase{"PositionEmptyLine", Esc("[5;5H") + Esc("[;7H"), {}, 7, 1, 7},
        ScreenCase{"PositionZeroMeansOne", Esc("[5;5H") + Esc("[0;0H"), {}, 1, 1, 7},
        ScreenCase{"QuestionMarkSeparates", Esc("[?25;1H"), {}, 25, 1, 7},
        ScreenCase{"PositionLineOnly", Esc("[12H"), {}, 1, 12, 7},
        ScreenCase{"PositionPastLastLine", Esc("[300;1H"), {}, 1, 25, 7},
        ScreenCase{"PositionPastLastColumn", Esc("[1;300H"), {}, 80, 1, 7},
        ScreenCase{"PositionHuge", Esc("[99999999999999999999;4294967297H"), {}, 80, 25, 7},
        ScreenCase{"TextAfterPosition", Esc("[3;4Hxy"), {{3, "   xy"}}, 6, 3, 7},
        ScreenCase{"Up", Esc("[10;10H") + Esc("[3A"), {}, 10, 7, 7},
        ScreenCase{"UpDefault", Esc("[10;10H") + Esc("[A"), {}, 10, 9, 7},
        ScreenCase{"UpStopsAtTop", Esc("[10;10H") + Esc("[10A"), {}, 10, 1, 7},
        ScreenCase{"UpHuge", Esc("[10;10H") + Esc("[300A"), {}, 10, 1, 7},
        ScreenCase{"Down", Esc("[10;10H") + Esc("[3B"), {}, 10, 13, 7},
        ScreenCase{"DownDefault", Esc("[10;10H") + Esc("[0B"), {}, 10, 11, 7},
        ScreenCase{"DownStopsAtBottom", Esc("[10;10H") + Esc("[300B"), {}, 10, 25, 7},
        ScreenCase{"Right", Esc("[1;10H") + Esc("[5C"), {}, 15, 1, 7},
        ScreenCase{"RightDefault", Esc("[1;10H") + Esc("[C"), {}, 11, 1, 7},
        ScreenCase{"RightToLastColumnExactly", Esc("[1;70H") + Esc("[10C"), {}, 80, 1, 7},
        ScreenCase{"RightPastLastColumn", Esc("[1;70H") + Esc("[20C"), {}, 80, 1, 7},
        ScreenCase{"RightHuge", Esc("[1;70H") + Esc("[65535C"), {}, 80, 1, 7},
        ScreenCase{"Left", Esc("[1;10H") + Esc("[3D"), {}, 7, 1, 7},
        ScreenCase{"LeftDefault", Esc("[1;10H") + Esc("[D"), {}, 9, 1, 7},
        ScreenCase{"LeftByColumnGoesToFirst", Esc("[1;10H") + Esc("[10D"), {}, 1, 1, 7},
        ScreenCase{"EraseDisplay2", "abc\r\ndef" + Esc("[2J"), {{1, ""}, {2, ""}}, 1, 1, 7},
        ScreenCase{"EraseDisplayNoParam", "abc\r\ndef" + Esc("[J"), {{1, ""}, {2, ""}}, 1, 1, 7},
        ScreenCase{"EraseLine", "abcdef" + Esc("[1;3H") + Esc("[K"), {{1, "ab"}}, 3, 1, 7},
        ScreenCase{"EraseLineAnyParam", "abcdef" + Esc("[1;3H") + Esc("[1K"), {{1, "ab"}}, 3, 1, 7},
        ScreenCase{"SaveRestore",
                   Esc("[5;6H") + Esc("[s") + Esc("[10;20Hx") + Esc("[u"),
                   {{10, std::string(19, ' ') + "x"}},
                   6,
                   5,
                   7},
        ScreenCase{"RestoreWithoutSave", Esc("[5;6H") + Esc("[u"), {}, 1, 1, 7},
        ScreenCase{"UnknownFinalDropped", "a" + Esc("[5zb"), {{1, "ab"}}, 3, 1, 7},
        ScreenCase{
            "ModesLeaveMirror", "a" + Esc("[?25l") + Esc("[?7h") + "b", {{1, "ab"}}, 3, 1, 7},
        ScreenCase{"BlankSequenceDropped", "a" + Esc("[0;1 D") + "b", {{1, "ab"}}, 3, 1, 7},
        ScreenCase{"EscInsideSequenceStartsANewOne", Esc("[1") + Esc("[31mX"), {{1, "X"}}, 2, 1, 4},
        ScreenCase{
            "OverlongParametersAreCut", Esc("[" + Long255 + ";5H") + "Z", {{25, "Z"}}, 2, 25, 7},
        ScreenCase{"Colours", Esc("[1;33;44mX"), {{1, "X"}}, 2, 1, 30},
        ScreenCase{"ColoursReset", Esc("[1;33;44m") + Esc("[m"), {}, 1, 1, 7},
        ScreenCase{"ColoursResetZero", Esc("[1;31m") + Esc("[0m"), {}, 1, 1, 7},
        ScreenCase{"ColoursResetInList", Esc("[1;31;0;32m"), {}, 1, 1, 2},
        ScreenCase{"Bright", Esc("[1m"), {}, 1, 1, 15},
        ScreenCase{"BrightTrailingEmpty", Esc("[1;m"), {}, 1, 1, 15},
        ScreenCase{"Blink", Esc("[5m"), {}, 1, 1, 135},
        ScreenCase{"Foreground", Esc("[31m"), {}, 1, 1, 4},
        ScreenCase{"ForegroundKeepsBright", Esc("[1;31m") + Esc("[32m"), {}, 1, 1, 10},
        ScreenCase{"Background", Esc("[45m"), {}, 1, 1, 0x57},
        ScreenCase{
            "BackgroundKeepsBlinkAndForeground", Esc("[5;45;32m") + Esc("[46m"), {}, 1, 1, 0xB2},
        ScreenCase{"Reverse", Esc("[1;37;44m") + Esc("[7m"), {}, 1, 1, 113},
        ScreenCase{"ReverseKeepsBlink", Esc("[5;31;42m") + Esc("[7m"), {}, 1, 1, 0xC2},
        ScreenCase{"UnknownColourIgnored", Esc("[1;22;39;49;36m"), {}, 1, 1, 11},
        ScreenCase{"ColourOfCells", Esc("[31ma") + Esc("[44mb"), {{1, "ab"}}, 3, 1, 0x14}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TermAnsi, CellsTakeTheAttributeInForce) {
  TestConsole tc;
  TTermAnsi term(tc.Con);
  FeedBuf(term, Esc("[31ma") + Esc("[1;44mb") + Esc("[0mc"));
  EXPECT_EQ(tc.AttrAt(1, 1), 4);
  EXPECT_EQ(tc.AttrAt(2, 1), 0x1C);
  EXPECT_EQ(tc.AttrAt(3, 1), 7);
}

TEST(TermAnsi, EveryColourGoesThroughTheConsoleStepByStep) {
  // The console picks its own shortest sequences; the emulator must hand it each step.
  TestConsole tc;
  TTermAnsi term(tc.Con);
  tc.ClearOutput();
  FeedBuf(term, Esc("[1;33;44m"));
  TestConsole ref;
  ref.ClearOutput();
  ref->SetTextAttr(15);
  ref->SetTextAttr(14);
  ref->SetTextAttr(30);
  ref->BufFlush();
  EXPECT_EQ(tc.Output(), ref.Output());
}

TEST(TermAnsi, ClearsOnlyTheWindow) {
  TestConsole tc;
  tc->WriteXY(1, 25, 0x1F, "status");
  tc->SetWindow(1, 1, 80, 24, true);
  TTermAnsi term(tc.Con);
  FeedBuf(term, "text" + Esc("[2J") + Esc("[300;1H") + "x");
  EXPECT_EQ(tc.Trimmed(1), "");
  EXPECT_EQ(tc.Trimmed(24), "x");
  EXPECT_EQ(tc.Trimmed(25), "status");
  EXPECT_EQ(tc->CursorY, 24);
}

TEST(TermAnsi, LinesScrollingOffAreCaptured) {
  TestConsole tc;
  tc->ScrollEnabled = true;
  TTermAnsi term(tc.Con);
  std::string text;
  for (int i = 1; i <= 26; ++i) text += "line " + std::to_string(i) + "\r\n";
  FeedBuf(term, text);
  EXPECT_EQ(tc.Trimmed(1), "line 3");
  EXPECT_EQ(tc.Trimmed(24), "line 26");
  ASSERT_EQ(tc->ScrollCount, 2);
  EXPECT_EQ(tc->ScrollLine(2)[5].Ch, '2');
}

TEST(TermAnsi, PassesModesAndBlankSequencesToTheTerminal) {
  enum class How { Chars, Buf };
  struct Case {
    const char* name;
    How how;
    std::string input;
    std::string terminal;
  };
  const Case cases[] = {
      {"CursorHidden", How::Buf, Esc("[?25l"), Esc("[?25l")},
      {"CursorShown", How::Chars, Esc("[?25h"), Esc("[?25h")},
      {"CursorAmongSeveralModes", How::Buf, Esc("[?7;25h"), Esc("[?25h")},
      {"CursorFirstOfSeveralModes", How::Chars, Esc("[?25;2004l"), Esc("[?25l")},
      {"ModeNumberOnlyStartingWith25", How::Buf, Esc("[?250h"), ""},
      {"EmptyModeList", How::Buf, Esc("[?h"), ""},
      // Every other mode would change the terminal behind the mirror's back or what the
      // sysop's keyboard sends.
      {"KeyboardLockDropped", How::Buf, Esc("[2h"), ""},
      {"LocalEchoDropped", How::Chars, Esc("[12l"), ""},
      {"ReverseScreenDropped", How::Buf, Esc("[?5h"), ""},
      {"KeyRepeatDropped", How::Buf, Esc("[?8l"), ""},
      {"FocusReportsDropped", How::Buf, Esc("[?1004h"), ""},
      {"BracketedPasteDropped", How::Chars, Esc("[?2004h"), ""},
      {"MarginModeDropped", How::Buf, Esc("[?69h"), ""},
      {"AlternateScreenDropped", How::Buf, Esc("[?1049h"), ""},
      {"AnsiMode25IsNoCursor", How::Buf, Esc("[25l"), ""},
      {"BlankDByChar", How::Chars, Esc("[0;1 D"), Esc("[0;1 D")},
      {"BlankDDefaults", How::Chars, Esc("[ D"), Esc("[0;0 D")},
      {"BlankDOverlong", How::Chars, Esc("[12345678901;2 D"), Esc("[9999;2 D")},
      {"BlankOtherByChar", How::Chars, Esc("[0;1 x"), ""},
      {"BlankDByBuf", How::Buf, Esc("[0;1 D"), ""},
      {"BellByBuf", How::Buf, "\x07", "\x07"},
      {"BellByChar", How::Chars, "\x07", "\x07"},
      {"CancelsAndDelDropped", How::Chars, "\x18\x1a\x7f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestConsole tc;
    TTermAnsi term(tc.Con);
    tc.ClearOutput();
    if (c.how == How::Chars)
      FeedChars(term, c.input);
    else
      FeedBuf(term, c.input);
    tc->BufFlush();
    EXPECT_EQ(tc.Output(), c.terminal);
    EXPECT_EQ(tc->CursorX, 1);
    EXPECT_EQ(term.CurrentState(), TTermAnsi::State::Normal);
  }
}

// Modes a node switched are put back when its session ends; a session that switched
// none sends nothing more.
TEST(TermAnsi, EndOfSessionUndoesPassedModes) {
  for (bool modes : {false, true}) {
    SCOPED_TRACE(modes);
    TestConsole tc;
    {
      TTermAnsi term(tc.Con);
      FeedBuf(term, (modes ? Esc("[?25l") + Esc("[?1049h") + Esc("[?7l") : std::string()) +
                        Esc("[3;4H") + "x");
      tc.ClearOutput();
    }
    const std::string sent = tc.Output();
    if (!modes) {
      EXPECT_EQ(sent, "");
      continue;
    }
    for (const char* reset : {"[?25h", "[?1049l", "[?7h", "[?1000l", "[4l"})
      EXPECT_NE(sent.find(Esc(reset)), std::string::npos) << reset;
    // The cursor is where the console has it, sent after the resets.
    EXPECT_EQ(sent.substr(sent.size() - 6), Esc("[3;5H"));
  }
}

TEST(TermAnsi, LineFeedGetsACarriageReturnOnlyByteByByte) {
  enum class How { Chars, Buf };
  struct Case {
    const char* name;
    std::vector<std::pair<How, std::string>> steps;
    long carriageReturns;
  };
  const Case cases[] = {
      {"CrLfByChar", {{How::Chars, "\r\n"}}, 1},
      {"BareLfByChar", {{How::Chars, "\n"}}, 1},
      {"TwoLfByChar", {{How::Chars, "a\n\n"}}, 2},
      {"BareLfByBuf", {{How::Buf, "\n"}}, 0},
      {"CrLfByBuf", {{How::Buf, "\r\n"}}, 1},
      // A block leaves the previous byte alone: the CR before it still counts.
      {"CrThenBlockThenLf", {{How::Chars, "\r"}, {How::Buf, "x"}, {How::Chars, "\n"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestConsole tc;
    TTermAnsi term(tc.Con);
    tc.ClearOutput();
    for (const auto& [how, bytes] : c.steps) {
      if (how == How::Chars)
        FeedChars(term, bytes);
      else
        FeedBuf(term, bytes);
    }
    tc->BufFlush();
    const std::string out = tc.Output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), c.carriageReturns);
  }
}

TEST(TermAnsi, ReportsTheCursorThroughTheReplySocket) {
  struct Case {
    std::string input;
    std::vector<std::string> sends;
  };
  const Case cases[] = {
      {Esc("[10;5H") + Esc("[6n"), {Esc("[10;5R")}},
      {Esc("[n"), {Esc("[1;1R")}},
      {Esc("[300;300H") + Esc("[6n"), {Esc("[25;80R")}},
      {"abc" + Esc("[6n") + "\r\n" + Esc("[6n"), {Esc("[1;4R"), Esc("[2;1R")}},
      {Esc("[6 n"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(1));
    TestConsole tc;
    TReplyRecorder socket;
    TTermAnsi term(tc.Con, &socket);
    FeedBuf(term, c.input);
    EXPECT_EQ(socket.Sends, c.sends);
    EXPECT_EQ(socket.OutCount, 0);
  }
}

TEST(TermAnsi, ReportGoesOnlyToAnAttachedSocket) {
  TestConsole tc;
  TReplyRecorder socket;
  TTermAnsi term(tc.Con);
  FeedBuf(term, Esc("[6n"));
  term.SetReplySocket(&socket);
  FeedChars(term, Esc("[6n"));
  term.SetReplySocket(nullptr);
  FeedBuf(term, Esc("[6n"));
  EXPECT_EQ(socket.Sends, std::vector<std::string>{Esc("[1;1R")});
  EXPECT_EQ(tc.Trimmed(1), "");
}

// Sequences real hosts and BBSes send that the emulator has no use for, each with a
// plain stream that must have the same effect on the mirror and on the terminal: the
// sequence is swallowed whole, controls inside it act, and the text after it lands where
// the plain stream puts it.
struct HostCase {
  const char* name;
  std::string input;
  std::string plain;
  int textX, textY;  // where the "ok" after the sequence lands
  uint8_t textAttr;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

const HostCase HostCases[] = {
    {"CharsetG0Ascii", Esc("(B"), "", 3, 1, 7},
    {"CharsetG1Graphics", Esc(")0"), "", 3, 1, 7},
    {"CharsetNullMapping", Esc("(U"), "", 3, 1, 7},
    {"CharsetAfterReset", Esc("[0m") + Esc("(B") + Esc("[1;32m"), Esc("[1;32m"), 3, 1, 10},
    {"ScreenAlignment", Esc("#8"), "", 3, 1, 7},
    {"SaveRestoreDec", Esc("7") + Esc("8"), "", 3, 1, 7},
    {"KeypadModes", Esc("=") + Esc(">"), "", 3, 1, 7},
    {"TitleEndedByBel", Esc("]0;user@host: ~\x07"), "", 3, 1, 7},
    {"TitleEndedBySt", Esc("]2;[a;b] title") + Esc("\\"), "", 3, 1, 7},
    {"TitleWithControlsInside", Esc("]0;a\r\nb\tc\x07"), "", 3, 1, 7},
    {"HyperlinkOsc", Esc("]8;;http://x/\x07") + "link" + Esc("]8;;\x07"), "link", 7, 1, 7},
    {"DcsRequest", Esc("P$q\"p") + Esc("\\"), "", 3, 1, 7},
    {"DcsSixel", Esc("Pq#0;2;0;0;0#0~~@@$-") + Esc("\\"), "", 3, 1, 7},
    {"SosPmApc", Esc("Xsos") + Esc("\\") + Esc("^pm") + Esc("\\") + Esc("_apc\x07"), "", 3, 1, 7},
    {"StringEndedByCan", Esc("]0;title\x18"), "", 3, 1, 7},
    {"StringCutByNewSequence", Esc("]0;title") + Esc("[3;4H"), Esc("[3;4H"), 4, 3, 7},
    {"SecondaryDeviceAttributes", Esc("[>c"), "", 3, 1, 7},
    {"PrivateEqualsMode", Esc("[=5h"), "", 3, 1, 7},
    {"SoftReset", Esc("[!p"), "", 3, 1, 7},
    {"CursorStyle", Esc("[2 q"), "", 3, 1, 7},
    {"XtermModifyKeys", Esc("[>4;1m"), "", 3, 1, 7},
    {"BracketedPaste", Esc("[?2004h"), "", 3, 1, 7},
    {"Indexed256Colour", Esc("[38;5;196m"), "", 3, 1, 7},
    {"IndexedBackground", Esc("[48;5;5m"), "", 3, 1, 7},
    {"DirectColour", Esc("[48;2;1;2;3m"), "", 3, 1, 7},
    {"DirectForegroundBlinkNumber", Esc("[38;2;5;5;5m"), "", 3, 1, 7},
    {"ColoursAroundSubParameters", Esc("[1;38;5;196;44;48;2;1;5;7;5m"), Esc("[1;44;5m"), 3, 1,
     0x9F},
    {"ColonSubParameters", Esc("[38:5:196m"), "", 3, 1, 7},
    {"CrInsideSequence", Esc("[5\r;10H"), "\r" + Esc("[5;10H"), 10, 5, 7},
    {"LfInsideSequence", Esc("[5;\n10H"), "\n" + Esc("[5;10H"), 10, 5, 7},
    {"BackspaceInsideSequence", Esc("[\b1C"), "\b" + Esc("[1C"), 3, 1, 7},
    {"TabInsideEscape", Esc("\t(B"), "\t", 11, 1, 7},
    {"CsiEndedByCan", Esc("[5;10\x18"), "", 3, 1, 7},
    {"CsiEndedBySub", Esc("[31\x1a"), "", 3, 1, 7},
    {"EscapeEndedByCan", Esc("(\x18"), "", 3, 1, 7},
    {"EscInsideSequence", Esc("[5;5") + Esc("[2;2H"), Esc("[2;2H"), 2, 2, 7},
    {"BlankDInBlock", Esc("[0;1 D"), "", 3, 1, 7},
    {"DelInsideSequence", Esc("[2\x7f;4H"), Esc("[2;4H"), 4, 2, 7},
};

class TermAnsiHostSequence : public ::testing::TestWithParam<HostCase> {};

TEST_P(TermAnsiHostSequence, IsSwallowedWholeAtEverySplit) {
  const HostCase& c = GetParam();
  struct Result {
    std::vector<TCell> cells;
    int x, y, attr;
    std::string terminal;
    TTermAnsi::State state;
    bool operator==(const Result&) const = default;
  };
  auto run = [](const std::string& stream, size_t cut) {
    TestConsole tc;
    Result r;
    {
      TTermAnsi term(tc.Con);
      tc.ClearOutput();
      FeedBuf(term, stream.substr(0, cut));
      FeedBuf(term, stream.substr(cut));
      r.state = term.CurrentState();
      for (int y = 1; y <= 25; ++y)
        r.cells.insert(r.cells.end(), tc->MirrorLine(y), tc->MirrorLine(y) + 80);
      r.x = tc->CursorX;
      r.y = tc->CursorY;
      r.attr = tc->TextAttr;
      r.terminal = tc.Output();
    }
    return r;
  };
  const std::string stream = "ab" + c.input + "ok";
  const Result plain = run("ab" + c.plain + "ok", 0);
  // The plain stream itself puts the text where the case says.
  TestConsole check;
  {
    TTermAnsi term(check.Con);
    FeedBuf(term, "ab" + c.plain + "ok");
  }
  EXPECT_EQ(check->ReadCharXY(c.textX, c.textY), 'o');
  EXPECT_EQ(check->ReadCharXY(c.textX + 1, c.textY), 'k');
  EXPECT_EQ(check.AttrAt(c.textX, c.textY), c.textAttr);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Result r = run(stream, cut);
    EXPECT_EQ(r.state, TTermAnsi::State::Normal);
    ASSERT_EQ(r.terminal, plain.terminal);
    ASSERT_EQ(r, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TermAnsiHostSequence, ::testing::ValuesIn(HostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte by byte, a LF inside a sequence still gets its CR, and the sequence goes on (here
// to "c", a device attributes request, which is dropped).
TEST(TermAnsi, LineFeedInsideASequenceActsByteByByte) {
  TestConsole tc;
  TTermAnsi term(tc.Con);
  FeedChars(term, "ab" + Esc("[1") + "\nc" + "d");
  EXPECT_EQ(tc.Trimmed(1), "ab");
  EXPECT_EQ(tc.Trimmed(2), "d");
  EXPECT_EQ(tc->CursorX, 2);
  EXPECT_EQ(tc->CursorY, 2);
}

// BBS art uses the control codes without an action as pictures (hearts, arrows, the
// smiling face): they take a cell and show their glyph on a UTF-8 terminal, and on an
// 8-bit one, which would act on them, the placeholder; the mirror keeps the byte and the
// cursor moves on, as the terminal's does. CAN and SUB cancel a sequence and take no cell
// anywhere: CAN is ZModem's escape byte, SUB ends an art file before its SAUCE record.
TEST(TermAnsi, CodesWithoutAnActionDrawTheirGlyphs) {
  const std::string acting = std::string("\0\x07\x08\x09\x0a\x0c\x0d\x0e\x0f\x18\x1a\x1b", 12);
  std::string codes;
  for (int b = 1; b < 32; ++b)
    if (acting.find(static_cast<char>(b)) == std::string::npos)
      codes.push_back(static_cast<char>(b));
  ASSERT_EQ(codes.size(), 20u);
  const std::string glyphs =
      "\u263a\u263b\u2665\u2666\u2663\u2660\u2642\u25ba\u25c4\u2195\u203c\u00b6\u00a7"
      "\u25ac\u21a8\u2193\u221f\u2194\u25b2\u25bc";
  for (bool utf8 : {false, true}) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(utf8 ? "UTF-8" : "8-bit") + (bytewise ? ", by byte" : ", block"));
      TestConsole tc;
      tc->UTF8Mode = utf8;
      TTermAnsi term(tc.Con);
      tc.ClearOutput();
      const std::string input = "<" + codes + ">";
      if (bytewise)
        FeedChars(term, input);
      else
        FeedBuf(term, input);
      tc->BufFlush();
      EXPECT_EQ(tc.Output(), utf8 ? "<" + glyphs + ">" : "<" + std::string(20, '\xfa') + ">");
      EXPECT_EQ(tc.Trimmed(1), input);
      EXPECT_EQ(tc->CursorX, 23);
    }
  }
  // Ended by CAN or SUB, a sequence draws nothing, and the code itself no glyph.
  for (const char* cut : {"\x1b[31\x18m", "\x1b[31\x1am", "\x1b]0;title\x18m"}) {
    TestConsole tc;
    TTermAnsi term(tc.Con);
    FeedBuf(term, cut);
    EXPECT_EQ(tc.Trimmed(1), "m") << cut;
    EXPECT_EQ(tc->TextAttr, 7) << cut;
  }
}

// On a terminal that is not UTF-8, C1 bytes start control sequences and strings: they
// reach it as the placeholder BBS texts use, while the mirror keeps the byte. A UTF-8
// terminal gets every byte as its code page 437 letter.
TEST(TermAnsi, C1BytesNeverReachAnEightBitTerminal) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "8-bit");
    for (bool bytewise : {false, true}) {
      TestConsole tc;
      tc->UTF8Mode = utf8;
      TTermAnsi term(tc.Con);
      tc.ClearOutput();
      if (bytewise)
        FeedChars(term, high);
      else
        FeedBuf(term, high);
      tc->BufFlush();
      const std::string out = tc.Output();
      for (int b = 0x80; b <= 0xFF; ++b) {
        const int x = (b - 0x80) % 80 + 1, y = (b - 0x80) / 80 + 1;
        EXPECT_EQ(tc->ReadCharXY(x, y), b) << b;
      }
      if (!utf8) {
        for (uint8_t c1 : {0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F})
          EXPECT_EQ(out.find(static_cast<char>(c1)), std::string::npos) << int(c1);
        // One byte per cell still, the six introducers shown as the middle dot.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\xfa'), 7);
        EXPECT_NE(out.find("\x8f\xfa\x91"), std::string::npos);
        EXPECT_NE(out.find("\x9a\xfa\x9c\xfa\xfa\xfa\xa0"), std::string::npos);
      } else {
        // "¢" (0x9B) and "£" (0x9C) as UTF-8, never as the raw byte.
        EXPECT_NE(out.find("\xc2\xa2\xc2\xa3"), std::string::npos);
      }
    }
  }
}

// A screen a BBS might send, touching every sequence the emulator knows.
std::string RichStream() {
  std::string s;
  s += Esc("[2J") + Esc("[?25l") + Esc("[1;44;37m") + "\xc9\xcd\xcd\xbb Welcome" + Esc("[0m");
  s += "\r\n" + Esc("[5;10H") + Esc("[s") + Esc("[31mred") + Esc("[u") + Esc("[3B") + "x";
  s += Esc("[2A") + Esc("[4C") + Esc("[2D") + Esc("[5;45m") + "blink" + Esc("[7m") + "rev";
  s += Esc("[6n") + "\ttab\x0e\x0f" + Esc("(B") + Esc("[0;1 D") + Esc("[K") + Esc("[;7f");
  s += std::string("nul\0", 4) + Esc("[99z") + Esc("[20;70H") + "wrapping past the edge";
  s += "\nbare" + Esc("[1;36m") + "\xb0\xb1\xb2\xdb" + Esc("[m") + Esc("[25;1H") + "\r\n\r\n";
  s += "scrolled" + Esc("[J") + "end" + Esc("[?25h");
  return s;
}

struct Snapshot {
  std::vector<TCell> cells;
  int x, y, attr;
  std::string terminal;
  std::vector<std::string> replies;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(TestConsole& tc, const TReplyRecorder& socket) {
  Snapshot s;
  for (int y = 1; y <= 25; ++y)
    s.cells.insert(s.cells.end(), tc->MirrorLine(y), tc->MirrorLine(y) + 80);
  s.x = tc->CursorX;
  s.y = tc->CursorY;
  s.attr = tc->TextAttr;
  s.terminal = tc.Output();
  std::string all;
  for (const auto& r : socket.Sends) all += r;
  s.replies = {all};
  return s;
}

TEST(TermAnsi, SplitAtAnyBoundaryGivesTheSameScreen) {
  const std::string stream = RichStream();
  auto run = [&](const std::vector<size_t>& cuts) {
    TestConsole tc;
    TReplyRecorder socket;
    TTermAnsi term(tc.Con, &socket);
    tc.ClearOutput();
    size_t from = 0;
    for (size_t cut : cuts) {
      FeedBuf(term, stream.substr(from, cut - from));
      from = cut;
    }
    FeedBuf(term, stream.substr(from));
    return Take(tc, socket);
  };
  const Snapshot whole = run({});
  ASSERT_EQ(whole.replies, std::vector<std::string>{Esc("[6;21R")});
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_EQ(run({cut}), whole);
  }
  std::vector<size_t> every;
  for (size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  EXPECT_EQ(run(every), whole);
}

// What a block draws against the same bytes given one call each, where every sequence
// goes through the transition table byte by byte: the block's own steps (whole control
// sequences, colour sequences sent again as they were first sent, strings passed over)
// must leave no trace of their own.
Snapshot WholeAndBytewise(const std::string& stream, bool bytewise, uint8_t attr = 7, int x = 1,
                          int y = 1) {
  TestConsole tc;
  TReplyRecorder socket;
  TTermAnsi term(tc.Con, &socket);
  tc->SetTextAttr(attr);
  tc->BufFlush();
  tc->SetWindow(1, 1, 80, 50, false);
  // Put straight into the console, as no cursor move would: places outside the mirror
  // too.
  tc->CursorX = static_cast<uint8_t>(x);
  tc->CursorY = static_cast<uint8_t>(y);
  tc.ClearOutput();
  if (bytewise) {
    for (char c : stream) FeedBuf(term, std::string(1, c));
  } else {
    FeedBuf(term, stream);
  }
  return Take(tc, socket);
}

TEST(TermAnsi, ColourSequencesGiveTheSameBytesFromEveryAttribute) {
  // Each parameter text from each of the 256 attributes (put in force by a sequence of
  // their own), twice in a row and after text, all in one stream: the block meets every
  // text from many attributes and sends each again as remembered; byte by byte, the
  // table reads every one.
  const char* const params[] = {"", "0", "00", "1", "5", "7", "31", "44", "1;33", "0;1;5;37;44",
                                "0;32", "0;31;40", "01;34", "22", "38;5;196", "0;7", ";", "1;",
                                ";1", "48;2;1;2;3", "9999", "0;0;0;0", "1;5;7;0;1",
                                "0;1;5;7;30;47;0;1",
                                // Not colours: a sequence with an intermediate or a private byte
                                // does nothing, and its "0;" must not act either.
                                "0; 1", "0;1 ", "0;<1", "0;1!"};
  std::string stream;
  for (int attr = 0; attr < 256; ++attr) {
    for (const char* p : params) {
      const int fg = attr & 7, bg = (attr >> 4) & 7;
      stream += Esc("[0;") + ((attr & 8) != 0 ? "1;" : "") + ((attr & 0x80) != 0 ? "5;" : "");
      stream += "3" + std::to_string(PcAnsiColour[fg]) + ";4" + std::to_string(PcAnsiColour[bg]);
      const std::string sgr = Esc("[" + std::string(p) + "m");
      stream += "m" + sgr + sgr + "ab" + sgr;
    }
  }
  EXPECT_EQ(WholeAndBytewise(stream, false), WholeAndBytewise(stream, true));
}

TEST(TermAnsi, TextFromACursorAtTheMirrorsEdgeDrawsAsByteByByte) {
  const std::string stream =
      "abcdefghij\rklmnopqrstuvwxyz0123456789ABCDEF\r\n" + std::string(40, '.');
  const std::pair<int, int> places[] = {{0, 1},   {1, 0},   {0, 0},   {0, 5},  {75, 50},
                                        {79, 50}, {80, 50}, {70, 49}, {81, 3}, {1, 51}};
  for (const auto& [x, y] : places) {
    SCOPED_TRACE("cursor at " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(WholeAndBytewise(stream, false, 7, x, y), WholeAndBytewise(stream, true, 7, x, y));
  }
}

// Cursor moves, erases and cursor saves are read in one step in a block: numbers of every
// length up to the longest read that way and past it, with leading zeros and empty ones,
// land as the table reading them byte by byte.
TEST(TermAnsi, CursorSequencesOfEveryNumberLengthMoveAsByteByByte) {
  const char* const texts[] = {"",       "7",         "07",        "007",       "0007",
                               "00007",  "12;34",     ";5",        "5;",        ";",
                               "1;2;3",  "9999;9999", "10000;1",   "1;10000",   "0;0",
                               "48;160", "3;0080",    "0300;0001", "1234;5678", "2;;3"};
  std::string stream;
  for (const char* text : texts)
    for (const char final : std::string("HfABCDKsu"))
      stream +=
          Esc("[20;40H") + "ab" + Esc("[" + std::string(text) + final) + "cd" + Esc("[u") + "e";
  EXPECT_EQ(WholeAndBytewise(stream, false), WholeAndBytewise(stream, true));
}

TEST(TermAnsi, RandomStreamsDrawTheSameInBlocksAndByteByByte) {
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto below = [&state](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  };
  auto number = [&below]() {
    const int kind = below(5);
    return kind == 0 ? std::string() : std::to_string(kind == 1 ? below(100000) : below(50));
  };
  static const char Finals[] = "ABCDHfJKmnsuhlzm@[]^_P";
  static const char* const Pieces[] = {"\x1b", "\x1b[",  "\x1b]0;t", "\x07", "\x18", "\r",
                                       "\n",   "\x1b(B", " ",        ";",    "?",    ":",
                                       "<",    "\x1b\\", "\x9b",     "\x7f", "\t",   "\x1bP"};
  for (int round = 0; round < 300; ++round) {
    std::string s;
    while (s.size() < 600) {
      switch (below(6)) {
        case 0:
        case 1: {
          std::string p = number();
          for (int n = below(6); n > 0; --n) p += (below(8) == 0 ? "?" : ";") + number();
          s += "\x1b[" + p + Finals[below(sizeof Finals - 1)];
          break;
        }
        case 2:
          s += std::string("text\xb0\xdb").substr(0, static_cast<size_t>(below(7)));
          break;
        default:
          s += Pieces[below(sizeof Pieces / sizeof Pieces[0])];
          break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(WholeAndBytewise(s, false), WholeAndBytewise(s, true));
  }
}

// The terminal client feeds blocks through ProcessChars, which must draw exactly what
// ProcessChar on each byte draws (a bare LF gets its CR, "\e[a;b D" is passed on), the
// block's whole sequences and runs included: random streams, cut into blocks of every
// size, against the same bytes one call each.
TEST(TermAnsi, RandomStreamsDrawTheSameThroughProcessCharsAndByteByByte) {
  uint64_t state = 0x2545f4914f6cdd1dULL;
  auto below = [&state](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  };
  static const char* const Pieces[] = {
      "\x1b[",     "\x1b[0m",      "\x1b[1;33;44m", "\x1b[5;10H", "\x1b[2J", "\x1b[K",
      "\x1b[?25l", "\x1b[6n",      "\x1b[s",        "\x1b[u",     "\x1b[3A", "\x1b[0;1 D",
      "\x1b[ D",   "\x1b]0;t\x07", "\x1b(B",        "\r\n",       "\n",      "\r",
      "\x18",      "\x01\x03",     "text",          "\xb0\xdb",   "\x9b",    "\t",
      ";",         "12",           "\x1b[99999;1H"};
  for (int round = 0; round < 200; ++round) {
    std::string s;
    while (s.size() < 500) s += Pieces[below(sizeof Pieces / sizeof Pieces[0])];
    auto run = [&s, &below](bool bytewise) {
      TestConsole tc;
      TReplyRecorder socket;
      TTermAnsi term(tc.Con, &socket);
      tc.ClearOutput();
      const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
      if (bytewise) {
        for (char c : s) term.ProcessChar(static_cast<uint8_t>(c));
        tc->BufFlush();
      } else {
        for (size_t at = 0; at < s.size();) {
          const size_t n = std::min(s.size() - at, static_cast<size_t>(1 + below(64)));
          term.ProcessChars(bytes + at, static_cast<int32_t>(n));
          at += n;
        }
      }
      return Take(tc, socket);
    };
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run(false), run(true));
  }
}

// Control strings are passed over 16 bytes at a time in a block: every length, ended by
// each thing that ends or interrupts one, lands as the table reading them byte by byte.
TEST(TermAnsi, ControlStringsOfEveryLengthEndAsByteByByte) {
  const char* const ends[] = {"\x07", "\x1b\\", "\x18", "\x1a", "\x1b[1m", "\x1b]"};
  std::string stream;
  for (int length = 0; length <= 40; ++length)
    for (const char* end : ends)
      stream +=
          "ab" + Esc(length % 2 == 0 ? "]0;" : "P") + std::string(length, 't') + end + "cd\r\n";
  EXPECT_EQ(WholeAndBytewise(stream, false), WholeAndBytewise(stream, true));
}

// A private mode sends again what it sent the first time (the cursor's sequence, or
// nothing), and only one that reached the terminal calls for the clean-up at the end.
TEST(TermAnsi, RepeatedModesSendWhatTheyFirstSent) {
  const char* const modes[] = {"[?25l",      "[?25h", "[?2004h", "[?2004l", "[?1;25h",
                               "[?25;1049l", "[?h",   "[?;25l",  "[?1049h", "[?2004h"};
  std::string stream;
  for (int round = 0; round < 3; ++round)
    for (const char* mode : modes) stream += Esc(mode) + "x";
  EXPECT_EQ(WholeAndBytewise(stream, false), WholeAndBytewise(stream, true));

  for (bool cursor : {false, true}) {
    SCOPED_TRACE(cursor);
    TestConsole tc;
    {
      TTermAnsi term(tc.Con);
      for (int round = 0; round < 3; ++round)
        FeedBuf(term, Esc("[?2004h") + "prompt" + Esc("[?2004l") + (cursor ? Esc("[?25l") : ""));
      tc.ClearOutput();
    }
    EXPECT_EQ(tc.Output().find(Esc("[?1049l")) != std::string::npos, cursor);
  }
}

}  // namespace
}  // namespace warden
