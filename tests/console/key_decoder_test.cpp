#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_sequences.h"

namespace warden {
namespace {

using Keys = std::vector<int>;

#define ESC "\x1b"

constexpr int kWindow = 10;

struct Options {
  bool DelIsBackspace = false;
  bool UTF8 = false;
};

// A decoder with its completed keys collected as they come.
struct Rig {
  explicit Rig(Options o = {}) {
    D.DelIsBackspace = o.DelIsBackspace;
    D.UTF8Mode = o.UTF8;
    D.WindowMs = kWindow;
  }
  void Feed(const std::string& bytes, int64_t now) {
    for (char c : bytes) {
      D.Feed(static_cast<uint8_t>(c), now);
      Collect();
    }
  }
  void Expire(int64_t now) {
    D.Expire(now);
    Collect();
  }
  void Collect() {
    for (char c : D.Keys()) Got.push_back(static_cast<uint8_t>(c));
    D.ClearKeys();
  }
  TKeyDecoder D;
  Keys Got;
};

// All bytes at once, then long enough for any sequence to run out.
Keys Decode(const std::string& bytes, Options o = {}) {
  Rig rig(o);
  rig.Feed(bytes, 1000);
  rig.Expire(5000);
  EXPECT_FALSE(rig.D.InSequence());
  return rig.Got;
}

struct KeyCase {
  const char* Name;
  std::string Bytes;
  Keys Expected;
  Options Opt = {};
};

const Options DelBs{true, false};
const Options Utf8{false, true};

const std::vector<KeyCase>& DecodeCases() {
  static const std::vector<KeyCase> cases = {
      // Ordinary bytes pass through, extended keys come as 0 + scan code.
      {"letter", "a", {'a'}},
      {"control letters, tab, enter", "\x01\x09\x0d\x1a", {1, 9, 13, 26}},
      {"high byte", "\xc8\xff", {200, 255}},
      {"del as backspace", "\x7f", {8}, DelBs},
      {"del as delete", "\x7f", {0, 83}},
      {"lone escape", ESC, {27}},
      // A NUL would make the key after it look like an extended key's scan code.
      {"nul gives nothing", std::string("a\0b", 3), {'a', 'b'}},
      {"esc nul gives the escape", std::string(ESC "\0", 2), {27}},
      // ALT keys follow the keyboard rows.
      {"alt-x", ESC "x", {0, 45}},
      {"alt-k", ESC "k", {0, 37}},
      {"alt-c", ESC "c", {0, 46}},
      {"alt row ends",
       ESC "q" ESC "p" ESC "a" ESC "l" ESC "z" ESC "m",
       {0, 16, 0, 25, 0, 30, 0, 38, 0, 44, 0, 50}},
      {"alt digits and signs",
       ESC "1" ESC "9" ESC "0" ESC "-" ESC "=",
       {0, 120, 0, 128, 0, 129, 0, 130, 0, 131}},
      // Unknown byte after ESC comes out first, then the ESC.
      {"esc capital", ESC "A", {'A', 27}},
      {"esc esc", ESC ESC, {27, 27}},
      {"esc esc then csi text", ESC ESC "[A", {27, 27, '[', 'A'}},
      {"esc enter", ESC "\r", {13, 27}},
      {"esc line feed drops esc", ESC "\n", {10}},
      // ESC [ letter.
      {"csi arrows", ESC "[A" ESC "[B" ESC "[C" ESC "[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"csi end", ESC "[F" ESC "[K", {0, 79, 0, 79}},
      {"csi pgdn", ESC "[G" ESC "[U", {0, 81, 0, 81}},
      {"csi home pgup insert", ESC "[H" ESC "[I" ESC "[V" ESC "[L", {0, 71, 0, 73, 0, 73, 0, 82}},
      {"csi f2 to f8", ESC "[N" ESC "[O" ESC "[T", {0, 60, 0, 61, 0, 66}},
      {"csi f11 f12", ESC "[W" ESC "[X", {0, 133, 0, 134}},
      {"csi shift-f1 f2", ESC "[Y" ESC "[Z", {0, 84, 0, 85}},
      {"csi shift-f3 to f10", ESC "[a" ESC "[h", {0, 86, 0, 93}},
      {"csi shift-f11 f12", ESC "[i" ESC "[j", {0, 135, 0, 136}},
      {"csi ctrl-f1 to f10", ESC "[k" ESC "[t", {0, 94, 0, 103}},
      {"csi ctrl-f11 f12", ESC "[u" ESC "[v", {0, 137, 0, 138}},
      {"csi double bracket f1 to f5", ESC "[[A" ESC "[[C" ESC "[[E", {0, 59, 0, 61, 0, 63}},
      {"csi double bracket other", ESC "[[F", {}},
      // ESC [ digits ~.
      {"end pgup pgdn", ESC "[4~" ESC "[5~" ESC "[6~", {0, 79, 0, 73, 0, 81}},
      {"home insert delete", ESC "[1~" ESC "[2~" ESC "[3~", {0, 71, 0, 82, 0, 83}},
      {"f2 f5", ESC "[12~" ESC "[15~", {0, 60, 0, 63}},
      {"f6 f7 f8", ESC "[17~" ESC "[18~" ESC "[19~", {0, 64, 0, 65, 0, 66}},
      {"f9 to f12", ESC "[20~" ESC "[21~" ESC "[23~" ESC "[24~", {0, 67, 0, 68, 0, 133, 0, 134}},
      {"shift-f3 to f6", ESC "[25~" ESC "[26~" ESC "[28~" ESC "[29~", {0, 86, 0, 87, 0, 88, 0, 89}},
      {"shift-f7 to f10",
       ESC "[31~" ESC "[32~" ESC "[33~" ESC "[34~",
       {0, 90, 0, 91, 0, 92, 0, 93}},
      {"f1 as 11 gives nothing", ESC "[11~", {}},
      {"csi cut off", ESC "[", {}},
      {"csi 1 cut off", ESC "[1", {}},
      // Keys with modifiers: the sequence is taken whole; Ctrl gives the Ctrl form of
      // the keys that have one, any other modifier the plain key.
      {"ctrl-left ctrl-right", ESC "[1;5D" ESC "[1;5C", {0, 115, 0, 116}},
      {"ctrl-home ctrl-end", ESC "[1;5H" ESC "[1;5F", {0, 119, 0, 117}},
      {"ctrl-pgup ctrl-pgdn", ESC "[5;5~" ESC "[6;5~", {0, 132, 0, 118}},
      {"ctrl-up is up", ESC "[1;5A" ESC "[1;5B", {0, 72, 0, 80}},
      {"shift alt ctrl-shift left", ESC "[1;2D" ESC "[1;3D" ESC "[1;6D", {0, 75, 0, 75, 0, 75}},
      {"modified tilde keys",
       ESC "[3;5~" ESC "[2;2~" ESC "[15;2~" ESC "[24;5~",
       {0, 83, 0, 82, 0, 63, 0, 134}},
      {"modified f1 to f4", ESC "[1;2P" ESC "[1;5S", {0, 59, 0, 62}},
      {"empty fields take the default", ESC "[;5D" ESC "[1;D" ESC "[1D", {0, 115, 0, 75, 0, 75}},
      // Sequences that are no key give nothing, and nothing of them is left over.
      {"csi unknown letter", ESC "[Eb", {'b'}},
      {"csi unknown tilde", ESC "[~b", {'b'}},
      {"unknown numbers", ESC "[22~" ESC "[35~" ESC "[13~" ESC "[999999~b", {'b'}},
      {"number before a letter", ESC "[2;5D" ESC "[5x" ESC "[15xb", {'b'}},
      {"three fields", ESC "[1;5;7Db", {'b'}},
      {"private marker", ESC "[?1;2c" ESC "[<0;10;5M" ESC "[>5Cb", {'b'}},
      {"sub-parameters", ESC "[12:3~b", {'b'}},
      {"intermediate", ESC "[1 D" ESC "[ qb", {'b'}},
      {"letter form with numbers", ESC "[1;5Z" ESC "[1;5Wb", {'b'}},
      {"other terminals' key reports", ESC "[97;5u" ESC "[200~" ESC "[27;5;9~b", {'b'}},
      {"overlong parameters", ESC "[" + std::string(300, '1') + ";5D" + "b", {'b'}},
      // A byte no sequence holds ends the sequence and is a key of its own.
      {"enter inside", ESC "[1;5\r", {13}},
      {"escape inside", ESC "[1" ESC "[A", {0, 72}},
      {"del inside", ESC "[\x7f", {0, 83}},
      // ESC O letter.
      {"ss3 arrows", ESC "OA" ESC "OB" ESC "OC" ESC "OD", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"ss3 end home", ESC "OF" ESC "OH", {0, 79, 0, 71}},
      {"ss3 f1 to f4", ESC "OP" ESC "OQ" ESC "OR" ESC "OS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"ss3 other",
       ESC "OZ"
           "b",
       {'b'}},
      {"ss3 cut off", ESC "O", {}},
      // Mouse reports: only the wheel gives keys.
      {"wheel up", ESC "[M\x60!!", {0, 72}},
      {"wheel down", ESC "[M\x61!!", {0, 80}},
      {"wheel up with ctrl", ESC "[M\x70!!", {0, 72}},
      {"button press", ESC "[M !!", {}},
      {"button release", ESC "[M\x63!!", {}},
      {"report bytes are any bytes", ESC "[M\x60\x1b[", {0, 72}},
      {"report then key", ESC "[M\x60!!x", {0, 72, 'x'}},
      {"report cut short", ESC "[M\x60", {}},
      // UTF-8 from the terminal arrives as code page 437.
      {"utf-8 cafe", "caf\xc3\xa9", {'c', 'a', 'f', 0x82}, Utf8},
      {"utf-8 letters and signs",
       "\xc3\xbc\xc3\x87\xc2\xa3\xc3\x9f",
       {0x81, 0x80, 0x9c, 0xe1},
       Utf8},
      {"utf-8 box drawing", "\xe2\x96\x91\xe2\x95\x90\xe2\x88\x9e", {0xb0, 0xcd, 0xec}, Utf8},
      {"utf-8 without a code page 437 byte",
       "\xe2\x82\xac\xf0\x9f\x98\x80"
       "b",
       {'b'},
       Utf8},
      // A picture the code page shows for a control byte must not type that control.
      {"utf-8 smiley and house are no controls",
       "\xe2\x98\xba\xe2\x8c\x82"
       "b",
       {'b'},
       Utf8},
      {"utf-8 no-break space is not byte 255",
       "\xc2\xa0"
       "b",
       {'b'},
       Utf8},
      {"utf-8 overlong and surrogate",
       "\xc0\x81\xe0\x80\x81\xed\xa0\x80\xf5\x80"
       "b",
       {'b'},
       Utf8},
      {"utf-8 lone continuation",
       "\xa9"
       "b",
       {'b'},
       Utf8},
      {"utf-8 broken off by a key",
       "\xc3"
       "b"
       "\xe2\x96" ESC "x",
       {'b', 0, 45},
       Utf8},
      {"utf-8 after escape", ESC "\xc3\xa9", {0x82, 27}, Utf8},
      {"utf-8 after escape broken",
       ESC "\xc3"
           "b",
       {27, 'b'},
       Utf8},
      {"utf-8 cut off", "\xe2\x96", {}, Utf8},
      {"8-bit input passes as it is", "caf\xc3\xa9", {'c', 'a', 'f', 0xc3, 0xa9}},
      // Several keys in a row.
      {"mixed", "ab" ESC "[Ac" ESC "x\x7f", {'a', 'b', 0, 72, 'c', 0, 45, 0, 83}},
  };
  return cases;
}

TEST(KeyDecoderTest, DecodesEachSequence) {
  for (const KeyCase& c : DecodeCases()) {
    EXPECT_EQ(Decode(c.Bytes, c.Opt), c.Expected) << c.Name;
  }
}

// Each further byte of a sequence may come as late as the window allows; bytes fed one
// by one at the very end of each window decode as if they came at once, whatever the
// split.
TEST(KeyDecoderTest, EveryByteAtTheEndOfItsWindowDecodesTheSame) {
  for (const KeyCase& c : DecodeCases()) {
    for (std::size_t cut = 1; cut < c.Bytes.size(); ++cut) {
      Rig rig(c.Opt);
      rig.Feed(c.Bytes.substr(0, cut), 1000);
      int64_t now = 1000;
      for (char b : c.Bytes.substr(cut)) {
        now += kWindow;
        rig.Feed(std::string(1, b), now);
      }
      rig.Expire(now + 1000);
      EXPECT_EQ(rig.Got, c.Expected) << c.Name << " cut at " << cut;
    }
  }
}

// Bytes that come after the window has closed no longer belong to the sequence: what
// was read so far gives what a cut-off sequence gives, and the late bytes are keys of
// their own. Lateness shows either as a feed past the deadline or as an expiry first.
TEST(KeyDecoderTest, BytesAfterTheWindowAreKeysOfTheirOwn) {
  struct Case {
    std::string First, Rest;
    Keys Expected;
  };
  const std::vector<Case> cases = {
      {ESC, "x", {27, 'x'}},    {ESC, "[A", {27, '[', 'A'}},
      {ESC "[", "A", {'A'}},    {ESC "O", "P", {'P'}},
      {ESC "[2", "~", {'~'}},   {ESC "[1", "5~", {'5', '~'}},
      {ESC "[15", "~", {'~'}},  {ESC "[5", "~", {'~'}},
      {ESC "[1;5", "D", {'D'}}, {ESC "[M\x60", "!!", {'!', '!'}},
  };
  for (const Case& c : cases) {
    for (bool expireFirst : {false, true}) {
      Rig rig;
      rig.Feed(c.First, 1000);
      if (expireFirst) rig.Expire(1000 + kWindow);
      rig.Feed(c.Rest, 1000 + kWindow + 1);
      rig.Expire(9000);
      EXPECT_EQ(rig.Got, c.Expected) << c.First << "|" << c.Rest << " expire first " << expireFirst;
    }
  }
}

TEST(KeyDecoderTest, DeadlineFollowsTheLastByteOfTheSequence) {
  Rig rig;
  EXPECT_EQ(rig.D.NextDeadline(), NoDeadline);
  rig.Feed("a", 100);
  EXPECT_EQ(rig.D.NextDeadline(), NoDeadline) << "an ordinary key waits for nothing";
  rig.Feed(ESC, 200);
  EXPECT_TRUE(rig.D.InSequence());
  EXPECT_EQ(rig.D.NextDeadline(), 200 + kWindow);
  rig.Expire(200 + kWindow - 1);
  EXPECT_EQ(rig.Got, (Keys{'a'})) << "the Escape key waits for its window";
  rig.Feed("[", 205);
  EXPECT_EQ(rig.D.NextDeadline(), 205 + kWindow);
  rig.Feed("1", 214);
  rig.Feed(";", 220);
  EXPECT_EQ(rig.D.NextDeadline(), 220 + kWindow);
  rig.Feed("5", 221);
  rig.Feed("D", 231);
  EXPECT_EQ(rig.D.NextDeadline(), NoDeadline);
  EXPECT_EQ(rig.Got, (Keys{'a', 0, 115}));

  rig.Feed(ESC, 300);
  rig.Expire(300 + kWindow);
  EXPECT_FALSE(rig.D.InSequence());
  EXPECT_EQ(rig.Got, (Keys{'a', 0, 115, 27}));
  // Finish ends a sequence whatever the time, as when the input ends.
  rig.Feed(ESC, 400);
  rig.D.Finish();
  rig.Collect();
  EXPECT_EQ(rig.Got, (Keys{'a', 0, 115, 27, 27}));
  EXPECT_EQ(rig.D.NextDeadline(), NoDeadline);
}

TEST(KeyDecoderTest, WindowAtTheEndOfTheClockDoesNotWrap) {
  Rig rig;
  rig.Feed(ESC, NoDeadline - 3);
  EXPECT_GE(rig.D.NextDeadline(), NoDeadline - 3);
  rig.Feed("x", NoDeadline - 2);
  EXPECT_EQ(rig.Got, (Keys{0, 45}));
}

// Every key of the shared table, sent as a terminal sends it, comes back as its code.
TEST(KeyDecoderTest, EveryTerminalSequenceOfTheKeyTableDecodesToItsKey) {
  for (const TKeySequence& k : KeySequences()) {
    EXPECT_EQ(Decode(std::string(k.Terminal)), (Keys{0, k.Scan})) << k.Name;
  }
}

// Keys nobody takes are dropped whole once the decoder's store is full: never a 0
// without its scan code.
TEST(KeyDecoderTest, KeysThatFindNoRoomAreDroppedWhole) {
  TKeyDecoder d;
  d.Feed('a', 0);
  for (int i = 0; i < 40; ++i) {
    d.Feed(27, 0);
    d.Feed('x', 0);
  }
  const std::string_view keys = d.Keys();
  ASSERT_EQ(keys.size(), 31u);
  EXPECT_EQ(keys[0], 'a');
  for (std::size_t i = 1; i < keys.size(); i += 2) {
    EXPECT_EQ(keys[i], 0);
    EXPECT_EQ(keys[i + 1], 45);
  }
  d.ClearKeys();
  d.Feed('b', 0);
  EXPECT_EQ(d.Keys(), "b");
}

}  // namespace
}  // namespace warden
