// The BBS side of telnet, fed bytes directly: what it answers, what data it hands on, and
// that every input split at every byte gives the same result.
#include "tarpon_sim/telnet_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace warden {
namespace {

// Builds exact byte strings, feeds them to a TTelnetHost and checks the data it hands on, its
// answers and the state it reports. Option state carries over from one command to the next, so the
// table test opens a fresh host for each split before Feed passes the input in two calls. The
// remaining tests cover a terminal type longer than the host keeps, and the round trip through
// Escape.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  // Appending one char at a time keeps a 0 as an ordinary byte, where a C string literal would end
  // at it.
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

struct Fed {
  std::string Data, Replies;
};

// A host that has sent its opening, then `input` fed in one piece or in two at `split`.
Fed Feed(TTelnetHost& host, const std::string& input, std::size_t split = std::string::npos) {
  Fed out;
  // The default npos becomes the input's size, so the first call gets everything and the second
  // gets zero bytes.
  if (split > input.size()) split = input.size();
  host.Feed(input.data(), split, out.Data, out.Replies);
  // Both calls write to the same strings, so the expected totals hold only if the host appends to
  // them and keeps a half-read command between calls.
  host.Feed(input.data() + split, input.size() - split, out.Data, out.Replies);
  return out;
}

TEST(TelnetHostTest, OpensAsABbsDoes) {
  TTelnetHost host;
  EXPECT_EQ(host.Open(), B({IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 24}));
  // Echo counts as on from the offer alone, before the caller has answered with DO 1.
  EXPECT_TRUE(host.Echoing());
  EXPECT_EQ(host.TerminalType(), "");
}

struct Case {
  const char* What;
  std::string Input;
  std::string Data;
  std::string Replies;
  std::string Terminal;
  bool Echoing;
};

TEST(TelnetHostTest, AnswersEveryRequestOnceAndHandsOnTheData) {
  // The 1 after the option asks for the name; in the caller's answer a 0 stands there, followed by
  // the name.
  const std::string sendTtype = B({IAC, SB, 24, 1, IAC, SE});
  const std::vector<Case> cases = {
      {"the caller's acknowledgements get no answer, the terminal type is asked for",
       B({IAC, DO, 1, IAC, DO, 3, IAC, WILL, 24}), "", sendTtype, "", true},
      {"repeated acknowledgements stay unanswered",
       B({IAC, DO, 1, IAC, DO, 1, IAC, WILL, 24, IAC, WILL, 24}), "", sendTtype, "", true},
      {"options the BBS does not do are refused",
       B({IAC, DO, 31, IAC, WILL, 31, IAC, DO, 0, IAC, WILL, 1}), "",
       B({IAC, WONT, 31, IAC, DONT, 31, IAC, WONT, 0, IAC, DONT, 1}), "", true},
      {"refusing the echo that was offered switches it off without an answer",
       B({IAC, DONT, 1, IAC, DONT, 1}), "", "", "", false},
      {"switching off an accepted echo is acknowledged once", B({IAC, DO, 1, IAC, DONT, 1}), "",
       B({IAC, WONT, 1}), "", false},
      {"after a refusal the caller may still offer the terminal type",
       B({IAC, WONT, 24, IAC, WILL, 24}), "", B({IAC, DO, 24}) + sendTtype, "", true},
      {"a terminal type that was on and goes off is acknowledged",
       B({IAC, WILL, 24, IAC, WONT, 24, IAC, WONT, 24}), "", sendTtype + B({IAC, DONT, 24}), "",
       true},
      {"IAC IAC is one data byte 255", "a" + B({IAC, IAC}) + "b" + B({IAC, IAC, IAC, IAC}),
       "a" + B({255}) + "b" + B({255, 255}), "", "", true},
      {"one-byte commands carry nothing", "x" + B({IAC, 241, IAC, 249, IAC, 246}) + "y", "xy", "",
       "", true},
      {"the terminal type as the client sends it", B({IAC, SB, 24, 0}) + "ansi" + B({0, IAC, SE}),
       "", "", "ansi", true},
      {"a terminal type with IAC IAC inside and data around it",
       "<" + B({IAC, SB, 24, 0}) + "VT" + B({IAC, IAC}) + "100" + B({IAC, SE}) + ">", "<>", "",
       "VT100", true},
      {"a subnegotiation of another option is read and ignored",
       B({IAC, SB, 31, 0, 80, 0, 25, IAC, SE}) + "z", "z", "", "", true},
      {"a command breaks off a subnegotiation and is carried out",
       B({IAC, SB, 24, 0}) + "an" + B({IAC, DO, 31}) + "si" + B({IAC, SE}), "si",
       B({IAC, WONT, 31}), "", true},
  };
  for (const Case& c : cases) {
    // The end is included: a 9-byte input gets 10 splits, and splits 0 and 9 both deliver it
    // whole, with an empty call before or after.
    for (std::size_t split = 0; split <= c.Input.size(); ++split) {
      TTelnetHost host;
      (void)host.Open();
      Fed got = Feed(host, c.Input, split);
      EXPECT_EQ(got.Data, c.Data) << c.What << ", split at " << split;
      // The opening is not part of Replies, as Open returns it separately and the result is
      // dropped above.
      EXPECT_EQ(got.Replies, c.Replies) << c.What << ", split at " << split;
      EXPECT_EQ(host.TerminalType(), c.Terminal) << c.What << ", split at " << split;
      EXPECT_EQ(host.Echoing(), c.Echoing) << c.What << ", split at " << split;
    }
  }
}

TEST(TelnetHostTest, AHugeSubnegotiationIsCutAndParsingGoesOn) {
  TTelnetHost host;
  (void)host.Open();
  std::string input = B({IAC, SB, 24, 0}) + std::string(200000, 'A') + B({IAC, SE}) + "after";
  Fed got = Feed(host, input);
  EXPECT_EQ(got.Data, "after");
  // The excess is dropped but still parsed, so IAC SE is found and "after" comes out as data.
  EXPECT_EQ(host.TerminalType(), std::string(TTelnetHost::MaxTerminalType, 'A'));
  // A subnegotiation that never ends swallows what follows, but no more than it keeps.
  TTelnetHost open;
  (void)open.Open();
  Fed endless = Feed(open, B({IAC, SB, 24, 0}) + std::string(100000, 'B'));
  EXPECT_EQ(endless.Data, "");
  // The name counts only once IAC SE arrives, so the collected B's do not show.
  EXPECT_EQ(open.TerminalType(), "");
}

TEST(TelnetHostTest, EscapeDoublesEvery255) {
  EXPECT_EQ(TTelnetHost::Escape(""), "");
  EXPECT_EQ(TTelnetHost::Escape("abc"), "abc");
  EXPECT_EQ(TTelnetHost::Escape(B({255})), B({255, 255}));
  // Each 255 is doubled on its own: two become four, and a pair is not taken as already escaped.
  EXPECT_EQ(TTelnetHost::Escape("a" + B({255, 255}) + "b"), "a" + B({255, 255, 255, 255}) + "b");
  // What Escape makes, Feed gives back.
  TTelnetHost host;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Only 255 grows, so 256 bytes become 257; the host decodes them without Open having been
  // called.
  Fed got = Feed(host, TTelnetHost::Escape(all));
  EXPECT_EQ(got.Data, all);
  EXPECT_EQ(got.Replies, "");
}

}  // namespace
}  // namespace warden
