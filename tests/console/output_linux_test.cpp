/*
 * Pins down the Linux console output class by two things at once: the exact bytes it sends and the
 * mirror of cells, cursor and attribute it keeps of the screen. Most tests prepare a TestConsole,
 * forget the bytes sent so far, make a call and compare the rest with a literal. Drawing methods
 * flush by themselves, while SetTextAttr, WriteChar and ClearEOL leave bytes in the buffer, so
 * tests of those call BufFlush before reading. Tests that need a real descriptor build the console
 * on a memory file, a packet socket or a pseudo terminal, and read there what start-up, drawing
 * and shutdown did.
 */
#include "console/output_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/safe_text.h"
#include "console/test_console.h"

namespace warden {
namespace {

// Test literals write ESC as '~' so that sequences stay readable.
std::string Esc(std::string s) {
  // Replaces each '~' in its own copy, so a real tilde cannot be expected through this helper.
  for (char& c : s)
    if (c == '~') c = '\x1b';
  return s;
}

// Takes byte values one by one, which avoids hex escapes in a literal: there "\xC4" followed by
// 'A' would be read as one longer escape.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Fills line y with a recognisable text through the console.
void Mark(TestConsole& tc, int y, const std::string& text, uint8_t attr = 7) {
  // WriteXY puts cursor and attribute back, so rows can be marked in the middle of a set-up.
  // Columns past the text keep what they held.
  tc->WriteXY(1, y, attr, text);
}

// An attribute holds the foreground in its low four bits, bit 3 being brightness, and the
// background in its high four, bit 7 being blink. Example: 31 to 30 is 0x1F to 0x1E. Bright white
// can only be left by a reset (0), then come bright (1), yellow (33) and the blue background again
// (44), because the reset took it away.
TEST(OutputLinux, ColourSequenceFollowsTheShortestRule) {
  struct Case {
    uint8_t from, to;
    const char* expected;
  } cases[] = {
      {7, 7, ""},
      {7, 15, "~[1m"},
      {15, 7, "~[0m"},
      {7, 1, "~[34m"},
      {7, 112, "~[30;47m"},
      {31, 30, "~[0;1;33;44m"},
      {7, 30, "~[1;33;44m"},
      {30, 7, "~[0m"},
      {7, 0x87, "~[0;5m"},          // a grey foreground always resets
      {0x87, 0x07, "~[0m"},         // leaving blink needs a reset
      {0x87, 0x01, "~[0;34m"},      // reset because the foreground becomes non-grey from blink
      {0x17, 0x1F, "~[1m"},         // grey on blue to white on blue: bright only
      {0x1F, 0x9F, "~[0;1;5;44m"},  // a bright foreground can only be left by a reset
      {7, 0x4E, "~[1;33;41m"},
      {0x4E, 0x4C, "~[0;1;31;41m"},
      {7, 0, "~[30m"},
      {0, 0x70, "~[0;30;47m"},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    // Assigned directly and not through SetTextAttr, so that reaching the starting colour puts no
    // bytes of its own in the buffer.
    tc->TextAttr = c.from;
    EXPECT_EQ(tc->AttrToAnsi(c.to), Esc(c.expected)) << int(c.from) << " -> " << int(c.to);
    // AttrToAnsi does not just compute the string: it also makes the new attribute the current
    // one, so calling it twice with the same value gives a sequence and then nothing.
    EXPECT_EQ(tc->TextAttr, c.to);
  }
}

// The shortest rule written out step by step, as the console first built it.
std::string ShortestColourChange(uint8_t from, uint8_t to) {
  if (from == to) return "";
  // The names pair up as N for the new and C for the current state. The current pair is updated
  // after each part, so that later steps compare with what the terminal would show by then.
  int fN = to & 15, bN = to >> 4, fC = from & 15, bC = from >> 4;
  std::vector<std::string> parts;
  // A reset is needed to leave any foreground but 7, to reach 7, and to switch blink off. It puts
  // the terminal at 7 on 0, so the background must be sent again if it is not 0. From 0x17 to 0x1F
  // none of the three holds, and the blue background stays without being sent.
  if (fC != 7 || fN == 7 || (bC >= 8 && bN < 8)) {
    parts.push_back("0");
    fC = 7;
    bC = 0;
  }
  // The foreground is 7 here on both paths. Brightness turns it into 15, so 7 to 15 needs no
  // colour number, while 7 to 14 still differs and gets 33 as well.
  if (fN > 7 && fC < 8) {
    parts.push_back("1");
    fC |= 8;
  }
  // Blink can only need switching on here, since switching it off has gone through the reset
  // above.
  if ((bN & 8) != (bC & 8)) {
    parts.push_back("5");
    bC |= 8;
  }
  // Maps the three colour bits to the ANSI digit. Red and blue trade places between the two
  // numberings: 1 becomes 4, 4 becomes 1, 6 becomes 3.
  static const char Ansi[] = "04261537";
  if (fN != fC) parts.push_back(std::string("3") + Ansi[fN & 7]);
  if (bN != bC) parts.push_back(std::string("4") + Ansi[bN & 7]);
  // Parts cannot be empty here. Without a reset the foreground was 7 and the new one is not, so a
  // brightness or a colour number has been added; an empty list would give a bare reset.
  std::string s = "\x1b[";
  for (size_t i = 0; i < parts.size(); ++i) s += (i > 0 ? ";" : "") + parts[i];
  return s + "m";
}

TEST(OutputLinux, EveryColourChangeIsTheShortestOneAndRepeatsTheSame) {
  TestConsole tc;
  for (int from = 0; from < 256; ++from) {
    for (int to = 0; to < 256; ++to) {
      // Set again for each pair, because AttrToAnsi has just moved the attribute to the previous
      // target.
      tc->TextAttr = static_cast<uint8_t>(from);
      ASSERT_EQ(tc->AttrToAnsi(static_cast<uint8_t>(to)),
                ShortestColourChange(static_cast<uint8_t>(from), static_cast<uint8_t>(to)))
          << from << " -> " << to;
    }
  }
  // Through SetTextAttr, which keeps the changes it met: a long walk over all attributes,
  // each change met many times from many others, with the buffer filling and flushing.
  tc->TextAttr = 7;
  // Drops the start-up bytes; from here on the output must be exactly the sum of the colour
  // changes.
  tc.ClearOutput();
  std::string expected;
  // The fixed seed makes the walk the same on each run, so a failure can be repeated.
  uint32_t state = 12345;
  uint8_t attr = 7;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps at 32 bits, as the generator needs. The top four bits then choose
    // the kind of step: 0 to 11 out of 16, three times in four, takes one of 32 attributes, and
    // the rest takes any of 256.
    state = state * 1103515245u + 12345u;
    // Mostly a few attributes, now and then any.
    const uint8_t next = (state >> 28) < 12 ? static_cast<uint8_t>((state >> 16) & 0x1F)
                                            : static_cast<uint8_t>(state >> 16);
    // Must come before attr moves on, as the change is from the old attribute to the new one.
    // Equal neighbours add an empty string.
    expected += ShortestColourChange(attr, next);
    attr = next;
    tc->SetTextAttr(next);
  }
  tc->BufFlush();
  EXPECT_EQ(tc->TextAttr, attr);
  // Compared as a truth value, so a mismatch does not print both of these very long strings.
  EXPECT_TRUE(tc.Output() == expected);
}

TEST(OutputLinux, EveryCursorMoveIsItsDecimalSequence) {
  TestConsole tc;
  tc->SetWindow(1, 1, 80, 50, false);
  for (int y = 1; y <= 50; ++y) {
    for (int x = 1; x <= 80; ++x) {
      tc.ClearOutput();
      tc->CursorXY(x, y);
      ASSERT_EQ(tc.Output(), "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H");
    }
  }
}

TEST(OutputLinux, RunsOfEveryLengthFromEveryColumnDrawAsCharByChar) {
  // Code page 437 text with C1 bytes in it, in every length from every column, the runs
  // that wrap included; the run against the same bytes drawn one at a time.
  std::string text;
  // Every seventh byte, starting with the fourth, is a C1 byte: i = 3 gives 0x83, i = 10 gives
  // 0x8A. The other bytes among the 90 that are drawn run from 0x21 to 0x7A, so no control code
  // that WriteChar acts on gets in.
  for (int i = 0; i < 100; ++i) text += static_cast<char>(i % 7 == 3 ? 0x80 + i % 32 : 0x21 + i);
  for (int column = 1; column <= 80; ++column) {
    for (int length = 0; length <= 90; ++length) {
      TestConsole run, chars;
      for (TestConsole* tc : {&run, &chars}) {
        (*tc)->WriteXY(1, 3, 7, std::string(80, '.'));
        (*tc)->WriteXY(1, 4, 7, std::string(80, ','));
        (*tc)->CursorXY(column, 3);
        (*tc)->SetTextAttr(0x1E);
        // Forgets what was sent, not what is still buffered: the colour change to 0x1E stands at
        // the head of both outputs.
        tc->ClearOutput();
      }
      // WriteRun takes a pointer and a length and, like WriteChar, does not flush, so both
      // consoles are flushed before they are compared.
      run->WriteRun(reinterpret_cast<const uint8_t*>(text.data()), length,
                    TOutputLinux::C1Bytes::Pass);
      for (int i = 0; i < length; ++i) chars->WriteChar(static_cast<uint8_t>(text[i]));
      run->BufFlush();
      chars->BufFlush();
      SCOPED_TRACE("column " + std::to_string(column) + ", length " + std::to_string(length));
      ASSERT_EQ(run.Output(), chars.Output());
      // Covers the line above the run and the three lines it can reach; the dots and commas drawn
      // before show where a run wrote too little or too much.
      for (int y = 2; y <= 5; ++y)
        for (int x = 1; x <= 80; ++x)
          ASSERT_EQ(run->Cell(x, y), chars->Cell(x, y)) << x << "," << y;
      ASSERT_EQ(run->CursorX, chars->CursorX);
      ASSERT_EQ(run->CursorY, chars->CursorY);
    }
  }
}

TEST(OutputLinux, SetTextAttrSendsOnlyChangesAndDoesNotFlush) {
  TestConsole tc;
  tc.ClearOutput();
  // 7 is the attribute the console starts with, so this is no change and must send nothing.
  tc->SetTextAttr(7);
  tc->BufFlush();
  EXPECT_EQ(tc.Output(), "");
  tc->SetTextAttr(15);
  EXPECT_EQ(tc.Output(), "") << "SetTextAttr must leave the bytes in the buffer";
  tc->BufFlush();
  EXPECT_EQ(tc.Output(), Esc("~[1m"));
}

// The constructor does all the work here. After the title it selects the null character mapping,
// asks for 80 x 25, sets the scrolling region, homes the cursor, clears the screen and homes it
// again.
TEST(OutputLinux, StartupSequence) {
  TestConsole tc;
  // The window title goes on the terminal's stack first, to be taken back at the end.
  EXPECT_EQ(tc.Output(), Esc("~[22;0t~(U~[8;25;80t~[1;25r~[1;1H~[1;1H~[2J~[1;1H"));
  EXPECT_EQ(tc->TextAttr, 7);
  EXPECT_EQ(tc->ScreenRows, 25);
  EXPECT_EQ(tc->WindowTop, 1);
  EXPECT_EQ(tc->WindowBottom, 25);
  EXPECT_FALSE(tc->UTF8Mode);
  // The mirror is taller than the screen's 25 lines, and the lines below the screen must start out
  // blank as well.
  for (int y = 1; y <= MirrorRows; ++y)
    for (int x = 1; x <= ScreenCols; ++x)
      ASSERT_EQ(tc->Cell(x, y), (TCell{7, ' '})) << x << "," << y;
}

TEST(OutputLinux, CursorXYClampsToTheWindow) {
  struct Case {
    int bottom, x, y, wantX, wantY;
  } cases[] = {
      {25, 0, 0, 1, 1},   {25, 99, 99, 80, 25}, {25, 40, 12, 40, 12},
      {24, 5, 25, 5, 24}, {25, -3, -7, 1, 1},
  };
  // Each coordinate is held to the window on its own: with a bottom of 24, (5,25) becomes (5,24),
  // and (-3,-7) becomes (1,1). The sequence names the line before the column.
  for (const Case& c : cases) {
    TestConsole tc;
    tc->SetWindow(1, 1, 80, c.bottom, true);
    tc.ClearOutput();
    tc->CursorXY(c.x, c.y);
    EXPECT_EQ(tc->CursorX, c.wantX);
    EXPECT_EQ(tc->CursorY, c.wantY);
    EXPECT_EQ(tc.Output(),
              Esc("~[" + std::to_string(c.wantY) + ";" + std::to_string(c.wantX) + "H"));
  }
}

TEST(OutputLinux, SetWindowSendsRegionAndKeepsCursorInside) {
  TestConsole tc;
  tc->CursorXY(7, 25);
  tc.ClearOutput();
  // With the last argument false the cursor stays where it is, unless the new window ends above
  // it: (7,25) is pulled up to (7,24). With true, as further down, it goes to 1,1.
  tc->SetWindow(1, 1, 80, 24, false);
  EXPECT_EQ(tc->WindowBottom, 24);
  EXPECT_EQ(tc->CursorX, 7);
  EXPECT_EQ(tc->CursorY, 24);
  EXPECT_EQ(tc.Output(), Esc("~[1;24r~[24;7H"));

  tc->CursorXY(9, 10);
  tc.ClearOutput();
  tc->SetWindow(1, 1, 80, 25, false);
  EXPECT_EQ(tc.Output(), Esc("~[1;25r~[10;9H"))
      << "the region resets the terminal's cursor; it is sent again";

  tc.ClearOutput();
  tc->SetWindow(1, 1, 80, 25, true);
  EXPECT_EQ(tc->CursorX, 1);
  EXPECT_EQ(tc->CursorY, 1);
  EXPECT_EQ(tc.Output(), Esc("~[1;25r~[1;1H"));
}

TEST(OutputLinux, ScreenSizeAndTitleAreSentAtOnce) {
  TestConsole tc;
  tc.ClearOutput();
  // This byte waits in the buffer through the title call and comes out with the size request.
  tc->BufAddStr("x");
  tc->SetWindowTitle("Node 3");
  EXPECT_EQ(tc.Output(), Esc("~]0;Node 3\a")) << "the title goes past the buffer";
  // ClearOutput forgets only bytes that were already sent. The 'x' is still in the buffer, which
  // is why it leads the output expected below.
  tc.ClearOutput();
  tc->SetScreenSize(25);
  EXPECT_EQ(tc.Output(), Esc("x~[8;25;80t~[1;25r~[1;1H"))
      << "the buffer is flushed before the size";
}

TEST(OutputLinux, TheTitleCarriesTheMonitorId) {
  struct Case {
    std::string Id, Title, Result;
  };
  // A non-empty id is added as a space, the id in parentheses and a closing space, even after an
  // empty title: "" with "x" gives " (x) ". An empty id leaves the title untouched.
  const std::vector<Case> cases = {
      {"BBS1", "Warden/Main", "Warden/Main (BBS1) "},
      {"", "Warden/Main", "Warden/Main"},
      {"node room", "Warden/Snoop 3", "Warden/Snoop 3 (node room) "},
      {"x", "", " (x) "},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->TitleId = c.Id;
    tc.ClearOutput();
    tc->SetWindowTitle(c.Title);
    EXPECT_EQ(tc.Output(), "\x1b]0;" + c.Result + "\a") << c.Id;
    // The free function has to give the same text as the method, as the expected results are
    // shared.
    EXPECT_EQ(DecorateTitle(c.Title, c.Id), c.Result);
  }
}

// A title holds names from files and hosts: no byte of them may end the title sequence or
// start another, and on a UTF-8 terminal its characters are the screen's.
TEST(OutputLinux, TheTitleCannotBeBrokenOutOf) {
  struct Case {
    std::string Title;
    bool Utf8;
    std::string Sent;
  };
  // On an 8-bit terminal, control codes, 0x7f and the C1 bytes become 0xfa, since 0x9c, for one,
  // ends a title there. On a UTF-8 terminal 0x9c is simply the pound sign, and only the control
  // codes are replaced, by U+00B7. The literal is split after "\xfa" because the B that follows
  // would count as a hex digit.
  const Case cases[] = {
      {"Nowhere BBS", false, "Nowhere BBS"},
      {"A\aB\x1b]0;evil\x1b\\C", false,
       "A\xfa"
       "B\xfa]0;evil\xfa\\C"},
      {"x\x9c\x9d\x90\x7f"
       "y",
       false, "x\xfa\xfa\xfa\xfay"},
      {"x\x9cy", true, "x\u00a3y"},
      {"\xcd\xb3 caf\x82", true, "\u2550\u2502 caf\u00e9"},
      {"\xcd\xb3", false, "\xcd\xb3"},
      {"\x01\x1b[5n", true, "\u00b7\u00b7[5n"},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->UTF8Mode = c.Utf8;
    tc.ClearOutput();
    tc->SetWindowTitle(c.Title);
    EXPECT_EQ(tc.Output(), "\x1b]0;" + c.Sent + "\a") << c.Sent;
  }
}

TEST(OutputLinux, RawWriteDoesNotFlushTheBuffer) {
  TestConsole tc;
  tc.ClearOutput();
  tc->BufAddStr("a");
  // Sent straight to the descriptor, ahead of the 'a' that was added earlier. A caller that needs
  // the two in order has to flush first.
  tc->RawWriteStr("b");
  EXPECT_EQ(tc.Output(), "b");
  tc->BufFlush();
  EXPECT_EQ(tc.Output(), "ba");
}

TEST(OutputLinux, BufferFlushesWhenFull) {
  // The buffer holds 16 KiB, more than a 4 KiB block of a host's text draws.
  constexpr size_t Full = 16384;
  TestConsole tc;
  tc.ClearOutput();
  // Overfills the buffer by 904 bytes: exactly 16384 go out on their own, and the rest stays until
  // the flush.
  tc->BufAddStr(std::string(Full + 904, 'q'));
  EXPECT_EQ(tc.Output().size(), Full);
  tc->BufFlush();
  EXPECT_EQ(tc.Output(), std::string(Full + 904, 'q'));

  // In UTF-8 a full buffer is written even in the middle of a character.
  tc->UTF8Mode = true;
  tc.ClearOutput();
  // Each of these characters takes three bytes. 16384 / 3 is 5461, which fills 16383 bytes, so the
  // 5462nd character puts its first byte in the last free place and its other two in the next
  // buffer.
  for (size_t i = 0; i < Full / 3 + 1; ++i) tc->BufAddChar(179);  // Full + 2 bytes
  std::string out = tc.Output();
  ASSERT_EQ(out.size(), Full);
  EXPECT_EQ(out.substr(Full - 3), "\x94\x82\xE2")
      << "cut after the first byte of the last character";
  tc->BufFlush();
  EXPECT_EQ(tc.Output().size(), Full + 2);
}

TEST(OutputLinux, Utf8TranslatesCodePage437) {
  // At this level bytes below 128 go out unchanged, even 7, 27 and 127. Showing a control code as
  // a glyph is the work of the drawing methods, tested further down. Bytes from 128 up become two
  // or three bytes of UTF-8.
  struct Case {
    uint8_t byte;
    std::string sent;
  } cases[] = {
      {179, "\xE2\x94\x82"},
      {65, "A"},
      {27, "\x1b"},
      {127, "\x7f"},
      {7, "\a"},
      {0x80, "\xC3\x87"},
      {0x9C, "\xC2\xA3"},
      {0x9E, "\xE2\x82\xA7"},
      {0xB0, "\xE2\x96\x91"},
      {0xC9, "\xE2\x95\x94"},
      {0xDB, "\xE2\x96\x88"},
      {0xE0, "\xCE\xB1"},
      {0xE1, "\xC3\x9F"},
      {0xFA, "\xC2\xB7"},
      {0xFE, "\xE2\x96\xA0"},
      {0xFF, "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->UTF8Mode = true;
    tc.ClearOutput();
    tc->BufAddChar(c.byte);
    tc->BufFlush();
    EXPECT_EQ(tc.Output(), c.sent) << int(c.byte);
  }
}

TEST(OutputLinux, Utf8LeavesSequencesAndMirrorAlone) {
  TestConsole tc;
  tc->UTF8Mode = true;
  tc.ClearOutput();
  // The text takes the attribute 15 and then gives back 7 and the cursor at 1,1. Only the
  // line-drawing byte grows to three bytes; the sequences around it are plain ASCII and stay as
  // they are.
  tc->WriteXY(3, 2, 15, Bytes({0xC4, 'A'}));
  EXPECT_EQ(tc.Output(), Esc("~[2;3H~[1m\xE2\x94\x80"
                             "A~[0m~[1;1H"));
  EXPECT_EQ(tc->ReadCharXY(3, 2), 0xC4) << "the mirror keeps code page 437";
}

TEST(OutputLinux, DisabledOutputWritesNothingButKeepsTheMirror) {
  // A memory file, so its size afterwards tells whether anything at all was written.
  int fd = memfd_create("sink", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    // The inner block makes the destructor run before the size is read, so start-up and shutdown
    // bytes would be noticed too.
    TOutputLinux con(false, fd);
    con.WriteXY(1, 1, 14, "quiet");
    con.WriteLine("more");
    con.RawWriteStr("raw");
    // WriteXY left the cursor at 1,1, so "more" covers the first four letters of "quiet" and the
    // 't' in column 5 keeps its attribute 14. The raw text does not reach the mirror.
    EXPECT_EQ(con.ReadCharXY(1, 1), 'm');
    EXPECT_EQ(con.Cell(5, 1), (TCell{14, 't'}));
    EXPECT_EQ(con.CursorY, 2);
  }
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  close(fd);
}

TEST(OutputLinux, WriteCharControlsAndWrap) {
  // The line feed also goes to column 1, and the position is sent after it because a bare line
  // feed leaves the terminal's column alone in raw mode. Backspace only moves: it erases nothing
  // and stops at column 1.
  struct Case {
    const char* name;
    int x, y;
    uint8_t ch;
    int wantX, wantY;
    std::string sent;
  } cases[] = {
      {"printable", 10, 5, 'A', 11, 5, "A"},
      {"backspace at column 1", 1, 5, 8, 1, 5, "\b"},
      {"backspace", 6, 5, 8, 5, 5, "\b"},
      {"carriage return", 30, 5, 13, 1, 5, "\r"},
      {"line feed", 30, 5, 10, 1, 6, Esc("\n~[6;1H")},
      {"wrap at column 80 moves the terminal too", 80, 5, 'W', 1, 6, "W\r\n"},
      {"bell is stored like a character, shown as the placeholder", 4, 5, 7, 5, 5, "\xfa"},
      {"escape too", 4, 5, 27, 5, 5, "\xfa"},
      {"nul is a blank", 4, 5, 0, 5, 5, " "},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->CursorXY(c.x, c.y);
    tc.ClearOutput();
    tc->WriteChar(c.ch);
    tc->BufFlush();
    EXPECT_EQ(tc->CursorX, c.wantX) << c.name;
    EXPECT_EQ(tc->CursorY, c.wantY) << c.name;
    EXPECT_EQ(tc.Output(), c.sent) << c.name;
    bool stored = c.ch != 8 && c.ch != 10 && c.ch != 13;
    EXPECT_EQ(tc->ReadCharXY(c.x, c.y), stored ? c.ch : ' ') << c.name;
  }
}

// A cell holding a control code (BBS art's hearts and arrows, a name from a file) shows
// its glyph on a UTF-8 terminal and the placeholder on an 8-bit one, whichever way the
// console draws it, and the terminal never sees the code itself: its cursor and the
// mirror's go on together. The mirror keeps the byte.
TEST(OutputLinux, ControlCodesInCellsShowTheirGlyphs) {
  // Codes 1 to 31 and then 127 make 32 cells, in the same order as the glyphs below. Zero is left
  // out because it is drawn as a blank.
  std::string codes;
  for (int b = 1; b < 32; ++b) codes.push_back(static_cast<char>(b));
  codes.push_back('\x7f');
  const std::string glyphs =
      "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
      "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
      "\u2190\u221f\u2194\u25b2\u25bc\u2302";
  ScreenImage image{};
  for (size_t i = 0; i < codes.size(); ++i)
    image.Cells[2][i] = TCell{7, static_cast<uint8_t>(codes[i])};
  image.X1 = 1;
  image.X2 = static_cast<uint8_t>(codes.size());
  image.Y1 = image.Y2 = 3;
  image.CursorX = image.CursorY = 1;
  image.Attr = 7;
  // The functions hold codes and image by reference; both outlive the loops that call them.
  const std::vector<std::pair<const char*, std::function<void(TOutputLinux&)>>> ways = {
      {"WriteXY", [&](TOutputLinux& c) { c.WriteXY(1, 3, 7, codes); }},
      {"WriteXYPipe",
       [&](TOutputLinux& c) { c.WriteXYPipe(1, 3, 7, static_cast<int>(codes.size()), codes); }},
      {"PutScreenImage", [&](TOutputLinux& c) { c.PutScreenImage(image); }},
      {"PutScreenLine", [&](TOutputLinux& c) { c.PutScreenLine(3, image.Cells[2]); }},
  };
  for (bool utf8 : {false, true}) {
    for (const auto& [name, draw] : ways) {
      SCOPED_TRACE(std::string(name) + (utf8 ? ", UTF-8" : ", 8-bit"));
      TestConsole tc;
      tc->UTF8Mode = utf8;
      tc.ClearOutput();
      draw(tc.Con);
      tc->BufFlush();
      const std::string out = tc.Output();
      // Searched for and not compared whole, because each way puts different sequences around the
      // text. All cells have attribute 7, so no colour change may split the run.
      EXPECT_NE(out.find(utf8 ? glyphs : std::string(codes.size(), '\xfa')), std::string::npos);
      // Nothing below 32 but the escapes of the console's own sequences.
      for (char c : out)
        EXPECT_TRUE((static_cast<uint8_t>(c) >= 32 && c != '\x7f') || c == '\x1b') << int(c);
      for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(tc->ReadCharXY(static_cast<int>(i) + 1, 3), static_cast<uint8_t>(codes[i]));
    }
    // WriteChar goes on at the next cell, as the terminal does.
    TestConsole tc;
    tc->UTF8Mode = utf8;
    tc->CursorXY(1, 4);
    tc.ClearOutput();
    // WriteChar treats backspace, line feed and carriage return as movements, so they cannot be
    // drawn this way. That leaves 29 of the 32 codes and the cursor in column 30.
    for (char c : codes)
      if (c != 8 && c != 10 && c != 13) tc->WriteChar(static_cast<uint8_t>(c));
    tc->BufFlush();
    EXPECT_EQ(tc->CursorX, 1 + codes.size() - 3);
    EXPECT_EQ(tc.Output().find('\x1b'), std::string::npos);
    // Each of the three codes left out has a glyph of three bytes, hence nine bytes fewer. With no
    // sequence in the output, the size is that of the glyphs alone: 85 bytes in UTF-8, 29
    // otherwise.
    EXPECT_EQ(tc.Output().size(), utf8 ? glyphs.size() - 3 * 3 : codes.size() - 3);
  }
}

// The terminal is made to scroll with the mirror, the new line in the default colours.
TEST(OutputLinux, PrintableAtBottomRightScrollsAtOnce) {
  struct Case {
    uint8_t attr;
    const char* sent;
  } cases[] = {
      {7, "Z\r\n"},
      {30, "Z~[0m\r\n~[1;33;44m"},
  };
  // With attribute 30 the reset comes before the CR LF and the colour after it, because many
  // terminals fill a scrolled-in line with the background in force. With 7 there is nothing to
  // switch.
  for (const Case& c : cases) {
    TestConsole tc;
    Mark(tc, 1, "first");
    Mark(tc, 2, "second");
    Mark(tc, 25, "bottom");
    tc->SetTextAttr(c.attr);
    tc->CursorXY(80, 25);
    tc.ClearOutput();
    tc->WriteChar('Z');
    EXPECT_EQ(tc.Output(), Esc(c.sent)) << "the scroll flushes";
    EXPECT_EQ(tc->TextAttr, c.attr);
    EXPECT_EQ(tc->CursorX, 1);
    EXPECT_EQ(tc->CursorY, 25);
    EXPECT_EQ(tc.Trimmed(1), "second");
    EXPECT_EQ(tc.Line(24), "bottom" + std::string(73, ' ') + "Z");
    EXPECT_EQ(tc->Cell(80, 24), (TCell{c.attr, 'Z'}));
    EXPECT_EQ(tc->Cell(1, 25), (TCell{0, 0})) << "the new line starts as zero bytes";
  }
}

TEST(OutputLinux, LineFeedAtBottomScrollsInDefaultColours) {
  TestConsole tc;
  Mark(tc, 1, "gone");
  Mark(tc, 25, "last");
  tc->SetTextAttr(30);
  tc->CursorXY(12, 25);
  tc.ClearOutput();
  // Here the line feed both scrolls and returns to column 1, so the position follows once the
  // colour is back. The scroll flushes without a call to BufFlush.
  tc->WriteChar(10);
  EXPECT_EQ(tc.Output(), Esc("~[0m\n~[1;33;44m~[25;1H"));
  EXPECT_EQ(tc->TextAttr, 30);
  EXPECT_EQ(tc->CursorX, 1);
  EXPECT_EQ(tc->CursorY, 25);
  EXPECT_EQ(tc.Trimmed(24), "last");
  EXPECT_EQ(tc.Trimmed(25), "");
}

TEST(OutputLinux, LineFeedScrollsOnlyTheWindow) {
  TestConsole tc;
  tc->SetWindow(1, 1, 80, 24, false);
  Mark(tc, 1, "top");
  Mark(tc, 24, "window bottom");
  Mark(tc, 25, "status");
  tc->CursorXY(1, 24);
  tc->WriteChar(10);
  EXPECT_EQ(tc.Trimmed(23), "window bottom");
  EXPECT_EQ(tc.Trimmed(24), "");
  EXPECT_EQ(tc.Trimmed(25), "status");
  EXPECT_EQ(tc->CursorY, 24);
}

// The emulator's line feed builds the scrolling one in place: the same bytes, mirror and
// cursor as WriteChar(10), for windows whose rows are moved either way, from the default
// attribute and another, and from a cursor below the window.
TEST(OutputLinux, LineFeedScrollsAsWriteCharDoes) {
  struct Case {
    int top, bottom, cursorY;
    uint8_t attr;
  } cases[] = {{1, 25, 25, 7},  {1, 24, 24, 30}, {3, 19, 19, 7}, {1, 33, 33, 30}, {1, 34, 34, 7},
               {1, 50, 50, 30}, {10, 12, 12, 7}, {7, 7, 7, 30},  {1, 24, 30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.top) + "-" + std::to_string(c.bottom));
    // Returns the whole outcome as one string, so that the two ways of feeding a line are compared
    // in a single check.
    auto run = [&c](bool lineFeed) {
      TestConsole tc;
      // All 50 lines are marked under a window of full height, and only then is the window of the
      // case set.
      tc->SetWindow(1, 1, 80, 50, false);
      for (int y = 1; y <= 50; ++y) Mark(tc, y, "line " + std::to_string(y), 0x1E);
      tc->SetWindow(1, c.top, 80, c.bottom, false);
      tc->SetTextAttr(c.attr);
      tc->BufFlush();
      tc->CursorX = 5;
      tc->CursorY = static_cast<uint8_t>(c.cursorY);
      tc.ClearOutput();
      // Three line feeds in a row, so that the second and third start from rows that have already
      // been moved.
      for (int k = 0; k < 3; ++k) {
        if (lineFeed)
          tc->LineFeed();
        else
          tc->WriteChar(10);
      }
      tc->BufFlush();
      std::string state = tc.Output() + "|" + std::to_string(tc->CursorX) + "," +
                          std::to_string(tc->CursorY) + "," + std::to_string(tc->TextAttr);
      for (int y = 1; y <= 50; ++y)
        for (int x = 1; x <= 80; ++x) {
          // Attribute and character of each mirror cell go in as raw bytes, the lines outside the
          // window included.
          state += static_cast<char>(tc->Cell(x, y).Attr);
          state += static_cast<char>(tc->Cell(x, y).Ch);
        }
      return state;
    };
    EXPECT_EQ(run(true), run(false));
  }
}

TEST(OutputLinux, WriteStrAndWriteLineFlushOnce) {
  TestConsole tc;
  tc->CursorXY(1, 3);
  tc.ClearOutput();
  // This change waits in the buffer, and the flush at the end of WriteStr sends it together with
  // the text.
  tc->SetTextAttr(14);
  tc->WriteStr("ab");
  EXPECT_EQ(tc.Output(), Esc("~[1;33mab"));
  EXPECT_EQ(tc->Cell(2, 3), (TCell{14, 'b'}));
  tc.ClearOutput();
  tc->WriteLine("cd");
  // CR LF moves the terminal to the next line, and the explicit position then says where the
  // console believes the cursor to be.
  EXPECT_EQ(tc.Output(), Esc("cd\r\n~[4;1H"));
  EXPECT_EQ(tc.Trimmed(3), "abcd");
  EXPECT_EQ(tc->CursorY, 4);
}

TEST(OutputLinux, WriteXYDrawsWithoutMovingTheCursor) {
  // From column 75 six columns are left, so "abcdefghij" is cut to "abcdef" and does not wrap. An
  // empty text still sends both cursor moves, while a column past 80 sends nothing at all.
  struct Case {
    int x, y;
    const char* text;
    int firstCol, line;
    const char* drawn;
    const char* sent;
  } cases[] = {
      {75, 3, "abcdefghij", 75, 3, "abcdef", "~[3;75Habcdef~[10;4H"},
      {1, 25, "status", 1, 25, "status", "~[25;1Hstatus~[10;4H"},
      {0, 99, "clamped", 1, 25, "clamped", "~[25;1Hclamped~[10;4H"},
      {5, 7, "", 5, 7, "", "~[7;5H~[10;4H"},
      {81, 3, "never", 81, 3, "", ""},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->SetWindow(1, 1, 80, 24, false);
    tc->CursorXY(4, 10);
    tc.ClearOutput();
    tc->WriteXY(c.x, c.y, 7, c.text);
    EXPECT_EQ(tc.Output(), Esc(c.sent)) << c.text;
    EXPECT_EQ(tc->CursorX, 4);
    EXPECT_EQ(tc->CursorY, 10);
    std::string want(ScreenCols, ' ');
    if (*c.drawn) want.replace(c.firstCol - 1, std::string(c.drawn).size(), c.drawn);
    EXPECT_EQ(tc.Line(c.line), want) << c.text;
  }
}

TEST(OutputLinux, WriteXYUsesAndRestoresTheAttribute) {
  TestConsole tc;
  tc->SetTextAttr(30);
  tc->CursorXY(2, 2);
  tc.ClearOutput();
  // Both switches follow the shortest rule: 30 to 15 leaves a bright foreground and so needs reset
  // and bright, and 15 back to 30 needs the reset again, then bright, yellow and blue.
  tc->WriteXY(10, 4, 15, "hi");
  EXPECT_EQ(tc.Output(), Esc("~[4;10H~[0;1mhi~[0;1;33;44m~[2;2H"));
  EXPECT_EQ(tc->Cell(10, 4), (TCell{15, 'h'}));
  EXPECT_EQ(tc->Cell(11, 4), (TCell{15, 'i'}));
  EXPECT_EQ(tc->TextAttr, 30);
}

TEST(OutputLinux, WriteXYPipeColoursAndWidth) {
  // A code is a pipe and a number from 0 to 31 in two places, where the first may be a blank. 0 to
  // 15 set the foreground and keep the background; 16 to 31 set the background and keep the
  // foreground, so |17 turns 7 into 0x17 and |12 then gives 0x1C. Anything else, such as |32 or
  // |7a, is drawn as text and counts towards the width; a single digit that ends the text still
  // works as a colour.
  struct Case {
    int x, width;
    const char* text;
    const char* drawn;           // visible characters from column x
    std::vector<uint8_t> attrs;  // attribute of each drawn column
  } cases[] = {
      {1, 5, "|14ab", "ab   ", {14, 14, 14, 14, 14}},
      {1, 3, "|7a", "|7a", {7, 7, 7}},
      {1, 3, "|99", "|99", {7, 7, 7}},
      {1, 3, "ab|4", "ab ", {7, 7, 4}},
      {1, 3, "abcdef", "abc", {7, 7, 7}},
      {1, 2, "|00x", "x ", {0, 0}},
      {1, 2, "| 5x", "x ", {5, 5}},
      {1, 2, "|0x", "|0", {7, 7}},
      {1, 2, "a|", "a|", {7, 7}},
      {1, 4, "|17x|12y", "xy  ", {0x17, 0x1C, 0x1C, 0x1C}},
      {1, 2, "|24x", "x ", {0x87, 0x87}},
      {1, 2, "|31|15x", "x ", {0xFF, 0xFF}},
      {1, 1, "|14", " ", {14}},
      {1, 3, "|32", "|32", {7, 7, 7}},
      {78, 6, "abcdef", "abc", {7, 7, 7}},
      {79, 3, "|14", "  ", {14, 14}},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc->CursorXY(3, 20);
    // The width is filled up with blanks in the last colour and cut at column 80: six columns from
    // 78 leave three.
    tc->WriteXYPipe(c.x, 6, 7, c.width, c.text);
    std::string drawn = c.drawn;
    std::string want(ScreenCols, ' ');
    want.replace(c.x - 1, drawn.size(), drawn);
    EXPECT_EQ(tc.Line(6), want) << c.text;
    for (size_t i = 0; i < c.attrs.size(); ++i)
      EXPECT_EQ(tc.AttrAt(c.x + int(i), 6), c.attrs[i]) << c.text << " col " << i;
    // Text that ends in column 80 has no next cell to look at.
    if (c.x + int(drawn.size()) <= ScreenCols) {
      EXPECT_EQ(tc.AttrAt(c.x + int(drawn.size()), 6), 7) << c.text << ": nothing past the width";
    }
    EXPECT_EQ(tc->TextAttr, 7);
    EXPECT_EQ(tc->CursorX, 3);
    EXPECT_EQ(tc->CursorY, 20);
  }
}

TEST(OutputLinux, WriteXYPipeSendsWhatItDraws) {
  TestConsole tc;
  tc->CursorXY(1, 1);
  tc.ClearOutput();
  // The code takes no room in the width of 4, so "ab" is followed by two blanks, still in yellow,
  // before the old attribute comes back.
  tc->WriteXYPipe(2, 3, 7, 4, "|14ab");
  EXPECT_EQ(tc.Output(), Esc("~[3;2H~[1;33mab  ~[0m~[1;1H"));
}

TEST(OutputLinux, ClearScreenWholeScreen) {
  TestConsole tc;
  // Written straight into the mirror, below the screen's last line, to show that clearing the
  // whole screen reaches the mirror's hidden lines too.
  tc->MirrorLine(30)[0] = TCell{3, 'h'};
  Mark(tc, 25, "bottom");
  tc->SetTextAttr(0x1F);
  tc->CursorXY(20, 20);
  tc.ClearOutput();
  tc->ClearScreen();
  EXPECT_EQ(tc.Output(), Esc("~[1;1H~[2J~[1;1H"));
  for (int y = 1; y <= MirrorRows; ++y)
    for (int x = 1; x <= ScreenCols; ++x)
      ASSERT_EQ(tc->Cell(x, y), (TCell{0x1F, ' '})) << x << "," << y;
  EXPECT_EQ(tc->CursorX, 1);
  EXPECT_EQ(tc->CursorY, 1);
}

TEST(OutputLinux, ClearScreenWindowLeavesStatusLine) {
  TestConsole tc;
  tc->SetWindow(1, 1, 80, 24, false);
  for (int y = 1; y <= 25; ++y) Mark(tc, y, "line " + std::to_string(y), 0x1E);
  tc.ClearOutput();
  tc->ClearScreen();
  std::string want;
  for (int y = 1; y <= 24; ++y) want += Esc("~[" + std::to_string(y) + ";1H~[K");
  want += Esc("~[1;1H~[1;1H");
  EXPECT_EQ(tc.Output(), want);
  for (int y = 1; y <= 24; ++y) EXPECT_EQ(tc.Trimmed(y), "") << y;
  EXPECT_EQ(tc.Trimmed(25), "line 25");
  EXPECT_EQ(tc.AttrAt(1, 25), 0x1E);
  // The cleared cells take the attribute in force, which is 7, and not the 0x1E their text was
  // drawn in.
  EXPECT_EQ(tc.AttrAt(1, 24), 7);
}

TEST(OutputLinux, ClearEOLFromCursor) {
  TestConsole tc;
  Mark(tc, 2, std::string(80, 'x'));
  tc->CursorXY(10, 2);
  tc->SetTextAttr(0x17);
  // Sends the colour change now, so that the check below sees only what ClearEOL does.
  tc->BufFlush();
  tc.ClearOutput();
  tc->ClearEOL();
  EXPECT_EQ(tc.Output(), "") << "ClearEOL does not flush";
  tc->BufFlush();
  EXPECT_EQ(tc.Output(), Esc("~[K"));
  EXPECT_EQ(tc.Line(2), std::string(9, 'x') + std::string(71, ' '));
  EXPECT_EQ(tc.AttrAt(9, 2), 7);
  EXPECT_EQ(tc.AttrAt(10, 2), 0x17);
  EXPECT_EQ(tc.AttrAt(80, 2), 0x17);
  EXPECT_EQ(tc->CursorX, 10);
}

// From every column, on lines inside and outside the mirror: the cells from the cursor
// (or column 1) to the line's end take a blank in the attribute in force, nothing else.
TEST(OutputLinux, ClearEOLFromEveryColumnBlanksToTheLineEnd) {
  for (int y : {0, 1, 25, 50, 51})
    for (int x = 0; x <= 81; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      TestConsole tc;
      for (int line = 1; line <= MirrorRows; ++line)
        std::fill(tc->MirrorLine(line), tc->MirrorLine(line) + ScreenCols, TCell{0x1E, 'x'});
      tc->SetTextAttr(0x4C);
      tc->BufFlush();
      tc.ClearOutput();
      // Set directly, because CursorXY would bring these positions back inside the window.
      tc->CursorX = static_cast<uint8_t>(x);
      tc->CursorY = static_cast<uint8_t>(y);
      tc->ClearEOL();
      tc->BufFlush();
      EXPECT_EQ(tc.Output(), Esc("~[K"));
      for (int line = 1; line <= MirrorRows; ++line)
        for (int column = 1; column <= ScreenCols; ++column) {
          const bool blank = line == y && column >= std::max(x, 1);
          const TCell want = blank ? TCell{0x4C, ' '} : TCell{0x1E, 'x'};
          ASSERT_EQ(tc->Cell(column, line), want) << column << "," << line;
        }
    }
}

// The window scrolls by turning its rows round: after any number of scrolls the lines
// read, and the screen image holds, what was drawn in them, in order, and the lines
// outside the window keep theirs.
TEST(OutputLinux, ScrollsKeepEveryLineInOrder) {
  TestConsole tc;
  tc->SetWindow(1, 3, 80, 20, false);
  // One entry more than the screen has lines, so that the index is the line number; entry 0 is not
  // used.
  std::vector<std::string> want(26);
  for (int y = 1; y <= 25; ++y) {
    want[static_cast<size_t>(y)] = "line " + std::to_string(y);
    Mark(tc, y, want[static_cast<size_t>(y)]);
  }
  // The window has 18 lines, so 40 scrolls take its rows round more than twice.
  for (int scrolls = 1; scrolls <= 40; ++scrolls) {
    tc->CursorXY(1, 20);
    tc->ClearEOL();
    want[20] = "new " + std::to_string(scrolls);
    tc->WriteStr(want[20]);
    tc->WriteChar(10);
    for (int y = 3; y < 20; ++y) want[static_cast<size_t>(y)] = want[static_cast<size_t>(y) + 1];
    want[20] = "";
    ScreenImage image;
    tc->GetScreenImage(1, 1, 80, 25, image);
    for (int y = 1; y <= 25; ++y) {
      SCOPED_TRACE(std::to_string(scrolls) + " scrolls, line " + std::to_string(y));
      EXPECT_EQ(tc.Trimmed(y), want[static_cast<size_t>(y)]);
      EXPECT_TRUE(
          std::equal(image.Cells[y - 1], image.Cells[y - 1] + ScreenCols, tc->MirrorLine(y)));
    }
  }
}

TEST(OutputLinux, ScreenImageRestoresRegionCursorAndAttribute) {
  TestConsole tc;
  for (int y = 1; y <= 25; ++y) Mark(tc, y, std::string(80, char('a' + y % 26)), 0x1E);
  tc->SetWindow(1, 1, 80, 24, false);
  tc->SetTextAttr(0x4F);
  tc->CursorXY(33, 9);
  ScreenImage saved;
  // The region is 11 columns by 4 lines, but the cursor at 33,9 and the attribute are saved too,
  // even though that position is outside it.
  tc->GetScreenImage(10, 5, 20, 8, saved);
  EXPECT_EQ(saved.X1, 10);
  EXPECT_EQ(saved.Y2, 8);
  EXPECT_EQ(saved.CursorX, 33);
  EXPECT_EQ(saved.Attr, 0x4F);

  // Colour, text and cursor are all changed first, so that what is checked afterwards can only
  // come from the saved image.
  tc->SetTextAttr(7);
  tc->ClearScreen();
  tc->CursorXY(1, 1);
  tc->PutScreenImage(saved);

  for (int y = 1; y <= 24; ++y) {
    std::string want(80, ' ');
    // Column 10 is index 9 in the string, and columns 10 to 20 are 11 characters.
    if (y >= 5 && y <= 8) want.replace(9, 11, std::string(11, char('a' + y % 26)));
    EXPECT_EQ(tc.Line(y), want) << y;
  }
  EXPECT_EQ(tc.AttrAt(10, 5), 0x1E);
  EXPECT_EQ(tc->CursorX, 33);
  EXPECT_EQ(tc->CursorY, 9);
  EXPECT_EQ(tc->TextAttr, 0x4F);
  // PutScreenImage draws with the full screen as its region, so this shows that the smaller window
  // is set again afterwards.
  EXPECT_EQ(tc->WindowBottom, 24);
}

// After a resize the terminal is cleared whole and every line drawn again from the
// mirror; what the console keeps (mirror, cursor, colour, window) stays as it was.
TEST(OutputLinux, RepaintRedrawsTheWholeScreenFromTheMirror) {
  TestConsole tc;
  for (int y = 1; y <= 25; ++y) Mark(tc, y, std::string(80, char('a' + y % 26)), 0x1E);
  tc->SetWindow(1, 1, 80, 24, false);
  tc->SetTextAttr(0x4F);
  tc->CursorXY(33, 9);
  tc.ClearOutput();

  tc->Repaint();

  const std::string sent = tc.Output();
  // Lines are looked for after this point only; anything sent before the clear would have been
  // wiped from the terminal.
  const std::size_t clear = sent.find("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  for (int y = 1; y <= 25; ++y) {
    // Each line is one letter in one colour, so it is sent without a sequence in the middle. The
    // 25 letters all differ, so a line cannot be mistaken for another.
    const std::string line(80, char('a' + y % 26));
    EXPECT_NE(sent.find(line, clear), std::string::npos) << y;
    EXPECT_EQ(tc.Line(y), line) << y;
  }
  EXPECT_EQ(tc.AttrAt(80, 25), 0x1E);
  EXPECT_EQ(tc->CursorX, 33);
  EXPECT_EQ(tc->CursorY, 9);
  EXPECT_EQ(tc->TextAttr, 0x4F);
  EXPECT_EQ(tc->WindowBottom, 24);
  EXPECT_EQ(sent.substr(sent.size() - 7), "\x1b[9;33H") << "cursor put back last";
}

TEST(OutputLinux, PutScreenImageSendsZeroCellsAsBlanks) {
  TestConsole tc;
  ScreenImage image;
  image.Cells[1][2] = TCell{15, 'A'};
  image.X1 = 3;
  image.X2 = 4;
  image.Y1 = image.Y2 = 2;
  image.CursorX = 5;
  image.CursorY = 6;
  image.Attr = 7;
  tc.ClearOutput();
  tc->PutScreenImage(image);
  // Full region and home come first, then the cells: 15 to 0 needs a reset and black, and the zero
  // byte goes out as a space. The cursor is sent twice because setting the region again homes the
  // terminal's cursor.
  EXPECT_EQ(tc.Output(), Esc("~[1;25r~[1;1H~[2;3H~[1mA~[0;30m ~[0m~[6;5H~[1;25r~[6;5H"));
  EXPECT_EQ(tc->Cell(3, 2), (TCell{15, 'A'}));
  EXPECT_EQ(tc->Cell(4, 2), (TCell{0, 0})) << "cells are copied unchanged";
}

TEST(OutputLinux, PutScreenImageKeepsAHostileRegionOnScreen) {
  TestConsole tc;
  ScreenImage image;
  for (auto& line : image.Cells)
    for (auto& cell : line) cell = TCell{7, '#'};
  // Both edges are out of range on either side: the columns are brought to 1 to 80 and the lines
  // to 1 to 25.
  image.X1 = 0;
  image.X2 = 200;
  image.Y1 = 0;
  image.Y2 = 200;
  tc->PutScreenImage(image);
  EXPECT_EQ(tc.Line(1), std::string(80, '#'));
  EXPECT_EQ(tc.Line(25), std::string(80, '#'));
  EXPECT_EQ(tc.Trimmed(26), "") << "lines below the screen are not drawn";
}

TEST(OutputLinux, PutScreenLineSendsColoursAndCopiesCells) {
  TestConsole tc;
  TCell cells[ScreenCols];
  // Zero characters are sent as spaces, 77 of them after the three letters, but they stay zero in
  // the mirror.
  for (int x = 0; x < ScreenCols; ++x) cells[x] = TCell{7, 0};
  cells[0] = TCell{14, 'H'};
  cells[1] = TCell{14, 'i'};
  cells[2] = TCell{7, '!'};
  tc.ClearOutput();
  // Unlike WriteXY, this moves the console's own cursor, to column 1 of the line drawn.
  tc->PutScreenLine(4, cells);
  EXPECT_EQ(tc.Output(), Esc("~[4;1H~[1;33mHi~[0m!" + std::string(77, ' ') + "~[4;1H"))
      << "the terminal's cursor goes back where the console's is";
  EXPECT_EQ(tc->CursorX, 1);
  EXPECT_EQ(tc->CursorY, 4);
  EXPECT_EQ(tc->Cell(1, 4), (TCell{14, 'H'}));
  EXPECT_EQ(tc->Cell(80, 4), (TCell{7, 0}));
}

TEST(OutputLinux, LoadScreenImageDecodesCrunchedData) {
  // Bytes below 32 are commands in this format. 24 starts the next line, 25 n gives n + 1 blanks,
  // and 26 n c gives n + 1 copies of c, so 26, 2, 'x' draws "xxx". A run that lacks its last bytes
  // draws nothing.
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<std::string> lines;  // expected text of lines 1.. (trailing blanks trimmed)
  } cases[] = {
      {"run of blanks", {'a', 25, 3, 'b'}, {"a    b"}},
      {"run of a character", {26, 2, 'x', 'y'}, {"xxxy"}},
      {"next line", {'a', 24, 'b', 24, 24, 'c'}, {"a", "b", "", "c"}},
      {"controls 27-31 ignored", {'a', 27, 28, 29, 30, 31, 'b'}, {"ab"}},
      {"past column 80 dropped", {26, 99, '=', '!'}, {std::string(80, '='), ""}},
      {"truncated run", {'a', 26, 5}, {"a"}},
      {"truncated blanks", {'a', 25}, {"a"}},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    // The dots show that loading clears the region first: if it did not, they would follow the 'a'
    // in the trimmed line.
    Mark(tc, 1, std::string(80, '.'));
    tc->LoadScreenImage(c.data.data(), int(c.data.size()), 80, 1, 1);
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(tc.Trimmed(int(i) + 1), c.lines[i]) << c.name;
  }
}

TEST(OutputLinux, LoadScreenImageColoursAndPlacement) {
  TestConsole tc;
  for (int y = 1; y <= 25; ++y) Mark(tc, y, std::string(80, '.'));
  // Traced: 14 sets a yellow foreground for A, 17 a blue background for B (0x1E), and 4 a red
  // foreground that keeps the blue for C (0x14). Each 24 goes to column 1 of the next line, and
  // the colour carries over to D, E and F.
  const uint8_t data[] = {14, 'A', 17, 'B', 4, 'C', 24, 'D', 24, 'E', 'F'};
  tc->LoadScreenImage(data, sizeof data, 3, 1, 1);
  EXPECT_EQ(tc->Cell(1, 1), (TCell{14, 'A'}));
  EXPECT_EQ(tc->Cell(2, 1), (TCell{0x1E, 'B'}));
  EXPECT_EQ(tc->Cell(3, 1), (TCell{0x14, 'C'}));
  EXPECT_EQ(tc->Cell(1, 2), (TCell{0x14, 'D'}));
  EXPECT_EQ(tc->Cell(2, 2), (TCell{0, 0})) << "unwritten cells of the region";
  EXPECT_EQ(tc.Line(3).substr(0, 4), "EF .");
  EXPECT_EQ(tc.Line(4).substr(0, 4), "....") << "the region ends at the last line";
  EXPECT_EQ(tc.Line(1).substr(3, 2), "..") << "the region ends at x2";
  EXPECT_EQ(tc->CursorX, 3);
  EXPECT_EQ(tc->CursorY, 3);
  EXPECT_EQ(tc->TextAttr, 0x14);
}

TEST(OutputLinux, ReadCharXYOutsideTheMirrorIsZero) {
  TestConsole tc;
  // Zero is also what a cell holds in a freshly scrolled line, so a zero result alone does not
  // prove that the position was outside.
  EXPECT_EQ(tc->ReadCharXY(0, 1), 0);
  EXPECT_EQ(tc->ReadCharXY(81, 1), 0);
  EXPECT_EQ(tc->ReadCharXY(1, 51), 0);
  EXPECT_EQ(tc->ReadCharXY(1, 1), ' ');
}

// Each write on a packet socket arrives as one message, so the messages count the writes.
struct PacketSink {
  // The constructor cannot return a failure, so it leaves one in ok, which the test asserts before
  // using the descriptors.
  PacketSink() { ok = socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0; }
  ~PacketSink() {
    if (ok) {
      close(fds[0]);
      close(fds[1]);
    }
  }
  // The object owns both descriptors; a copy would close them a second time.
  PacketSink(const PacketSink&) = delete;
  PacketSink& operator=(const PacketSink&) = delete;

  // Reading takes the messages away, so a call also starts the count anew. It stops when the queue
  // is empty, because the receive does not wait. A message longer than the buffer is cut but still
  // counts once.
  int Writes() {
    int count = 0;
    char buf[8192];
    while (recv(fds[1], buf, sizeof buf, MSG_DONTWAIT) > 0) ++count;
    return count;
  }

  bool ok = false;
  int fds[2] = {-1, -1};
};

TEST(OutputLinux, EachDrawingOperationIsOneWrite) {
  // Static, so that a function without captures can use it. It decodes to a yellow T, 11 blanks, a
  // new line and 6 dashes.
  static const uint8_t crunched[] = {14, 'T', 25, 10, 24, 26, 5, '-'};
  using Step = std::function<void(TOutputLinux&)>;
  const Step nothing = [](TOutputLinux&) {};
  // Filled by the set-up of the PutScreenImage case and read by its drawing step, both through a
  // reference.
  ScreenImage image;
  TCell row[ScreenCols] = {};
  row[3] = TCell{0x1E, 'r'};
  struct Case {
    const char* name;
    Step setup, draw;
  } cases[] = {
      {"WriteXY", nothing, [](TOutputLinux& c) { c.WriteXY(70, 25, 0x1F, "a status line text"); }},
      {"WriteXYPipe", nothing,
       [](TOutputLinux& c) { c.WriteXYPipe(3, 4, 7, 30, "|14Name|07: |12value"); }},
      {"WriteStr", nothing, [](TOutputLinux& c) { c.WriteStr("some words\r"); }},
      {"WriteLine", nothing, [](TOutputLinux& c) { c.WriteLine("a line"); }},
      {"ClearScreen", nothing, [](TOutputLinux& c) { c.ClearScreen(); }},
      {"ClearScreen in a window", [](TOutputLinux& c) { c.SetWindow(1, 1, 80, 24, false); },
       [](TOutputLinux& c) { c.ClearScreen(); }},
      {"PutScreenLine", nothing, [&row](TOutputLinux& c) { c.PutScreenLine(7, row); }},
      {"PutScreenImage",
       [&image](TOutputLinux& c) {
         c.WriteXY(1, 1, 0x4E, "covered");
         c.GetScreenImage(1, 1, 40, 12, image);
       },
       [&image](TOutputLinux& c) { c.PutScreenImage(image); }},
      {"LoadScreenImage", nothing,
       [](TOutputLinux& c) { c.LoadScreenImage(crunched, sizeof crunched, 80, 1, 1); }},
  };
  for (const Case& c : cases) {
    PacketSink sink;
    ASSERT_TRUE(sink.ok);
    // Declared after the sink and so destroyed before it: the shutdown bytes still find an open
    // socket.
    TOutputLinux con(true, sink.fds[0]);
    c.setup(con);
    // Throws away the messages of start-up and set-up, so that the next count belongs to the
    // drawing step alone.
    sink.Writes();
    c.draw(con);
    EXPECT_EQ(sink.Writes(), 1) << c.name;
  }
}

TEST(OutputLinux, ShutdownSequenceOnAFile) {
  int fd = memfd_create("sink", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Held by pointer, so that the destructor can be run at a chosen moment while the file stays
  // open for reading.
  auto con = std::make_unique<TOutputLinux>(true, fd);
  con->SetTextAttr(0x1F);
  con->CursorXY(5, 10);
  // The file's length so far marks where the shutdown bytes begin.
  off_t before = lseek(fd, 0, SEEK_END);
  con.reset();
  std::string out(4096, '\0');
  ssize_t n = pread(fd, out.data(), out.size(), before);
  ASSERT_GT(n, 0);
  out.resize(size_t(n));
  // Last of all the terminal's own character set (after the start's null mapping) and
  // its window title come back.
  EXPECT_EQ(out, Esc("~[0m\r\n~[11;1H~[8;25;80t~[1;25r~[11;1H~(B~[23;0t"));
  close(fd);
}

// A pseudo terminal whose slave is the console's descriptor.
struct Pty {
  Pty() {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // On failure the slave stays at -1, which the tests check before they go on.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // Not copyable, as both descriptors are closed by the destructor.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Collects output until nothing has come for 100 ms, so each call takes at least that long
  // unless the terminal fails. An empty result means silence for that time.
  std::string Drain() {
    std::string out;
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }

  int master = -1, slave = -1;
};

// Looks at the four flag words and the two control characters that raw mode sets. Line speeds and
// the other control characters are not compared.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(OutputLinux, RawModeOnATerminalIsSetAndGivenBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios cooked{};
  ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
  // Switches on settings that raw mode has to clear; on a terminal without them the checks below
  // would pass even if nothing had been changed.
  cooked.c_iflag |= ICRNL | IXON | BRKINT | ISTRIP;
  cooked.c_oflag |= OPOST;
  cooked.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  cooked.c_cflag |= PARENB;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
  // Read back because tcsetattr succeeds when any one of the changes was taken; what the terminal
  // really holds is the state to be given back.
  ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
  {
    TOutputLinux con(true, pty.slave);
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    // A second switch-on must not make the raw settings the ones given back.
    con.SetRawMode(true);
    pty.Drain();
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(after, cooked));
}

TEST(OutputLinux, DisabledOutputLeavesTheTerminalAlone) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  {
    TOutputLinux con(false, pty.slave);
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_TRUE(SameSettings(during, before));
  }
  // Read after the block, so both the start and the end of a disabled console are covered.
  EXPECT_EQ(pty.Drain(), "");
}

TEST(OutputLinux, TerminalSizeIsGivenBackAtShutdown) {
  // The prompt goes on the line after Warden's last one, whatever the size: a terminal
  // that ignored the request for 80 x 25 still shows Warden's lines where they were drawn;
  // only one that took it has them moved when it grows back.
  struct Case {
    unsigned short cols, rows;
    bool obeys;  // the terminal took the request for 25 lines
    int cursorX, cursorY;
    const char* shutdown;
  } cases[] = {
      {100, 40, false, 30, 10, "\r\n~[11;1H~[8;40;100t~[1;40r~[11;1H"},
      {100, 40, false, 1, 2, "~[8;40;100t~[1;40r~[2;1H"},
      {80, 30, false, 1, 2, "~[8;30;80t~[1;30r~[2;1H"},
      {132, 50, false, 1, 2, "~[8;50;132t~[1;50r~[2;1H"},
      {100, 40, true, 30, 10, "\r\n~[11;1H~[8;40;100t~[1;40r~[26;1H"},
      {132, 60, true, 30, 25, "\r\n~[25;1H~[8;60;132t~[1;60r~[60;1H"},  // past the mirror
      {80, 25, false, 30, 24, "\r\n~[25;1H~[8;25;80t~[1;25r~[25;1H"},
      {0, 0, false, 30, 24, "\r\n~[25;1H~[8;25;80t~[1;25r~[25;1H"},  // 0 counts as 80 x 25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " obeys " << c.obeys);
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    winsize ws{};
    ws.ws_col = c.cols;
    ws.ws_row = c.rows;
    // Has to happen before the console is built, since the size found at start-up is the one given
    // back at the end.
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
    std::string out;
    {
      TOutputLinux con(true, pty.slave);
      out = pty.Drain();
      EXPECT_NE(out.find(Esc("~(U~[8;25;80t")), std::string::npos)
          << "start-up fixes the size at 80 x 25";
      // A pseudo terminal ignores the request for a new size, so the test resizes it to play a
      // terminal that obeyed.
      if (c.obeys) {
        winsize now = ws;
        now.ws_row = 25;
        now.ws_col = 80;
        ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &now), 0);
      }
      con.CursorXY(c.cursorX, c.cursorY);
      // Takes away the bytes of the cursor move, leaving the shutdown bytes alone for the check
      // after the block.
      pty.Drain();
    }
    out = pty.Drain();
    EXPECT_EQ(out, Esc(c.shutdown) + Esc("~(B~[23;0t"));
  }
}

TEST(OutputLinux, TooSmallOnlyWhenTheSizeRequestDidNotHelp) {
  struct Case {
    unsigned short cols, rows;
    bool tooSmall;
  } cases[] = {{60, 20, true}, {79, 25, true}, {80, 24, true}, {80, 25, false}, {0, 0, false}};
  // One dimension below 80 or 25 is enough to count as too small. The request sent at start-up
  // changes nothing on a pseudo terminal, so the size set here is the one that gets judged.
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    winsize ws{};
    ws.ws_col = c.cols;
    ws.ws_row = c.rows;
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
    TOutputLinux con(true, pty.slave);
    EXPECT_EQ(con.TooSmall(), c.tooSmall) << c.cols << "x" << c.rows;
  }
  // A size query that fails counts as 80 x 25.
  int fd = memfd_create("sink", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The temporary is destroyed at the end of this statement, so its shutdown bytes are written
  // before the descriptor is closed.
  EXPECT_FALSE(TOutputLinux(true, fd).TooSmall());
  close(fd);
}

TEST(OutputLinux, AShrunkTerminalShowsTheNoticeUntilItIsLargeEnough) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  TOutputLinux con(true, pty.slave);
  con.WriteXY(1, 1, 0x1F, "before");
  pty.Drain();

  ws.ws_col = 70;
  ws.ws_row = 20;
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  // Repaint takes notice of the new size: it decides here between the notice and the mirror's
  // contents, and whether later drawing reaches the terminal.
  con.Repaint();
  std::string out = pty.Drain();
  // Centred: line 10, column (70 - 34) / 2 + 1.
  EXPECT_NE(out.find(Esc("~[2J~[10;19HMake the terminal at least 80 x 25")), std::string::npos)
      << out;
  EXPECT_EQ(out.find("before"), std::string::npos) << "nothing drawn on the small terminal";
  // Drawing goes on into the mirror only.
  con.WriteXY(1, 2, 0x1E, "meanwhile");
  EXPECT_EQ(pty.Drain(), "");
  EXPECT_EQ(con.Cell(1, 2), (TCell{0x1E, 'm'}));

  ws.ws_col = 80;
  ws.ws_row = 25;
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  // Large enough again, so the lines come from the mirror, including the one drawn while the
  // notice was up.
  con.Repaint();
  out = pty.Drain();
  EXPECT_NE(out.find("before"), std::string::npos) << out;
  EXPECT_NE(out.find("meanwhile"), std::string::npos) << out;
  EXPECT_EQ(out.find("Make the terminal"), std::string::npos);
  // Shows that sending goes on after the notice, and not just the repaint itself.
  con.WriteXY(1, 3, 7, "after");
  EXPECT_NE(pty.Drain().find("after"), std::string::npos);
}

}  // namespace
}  // namespace warden
