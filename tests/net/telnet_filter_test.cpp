#include "net/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace warden {
namespace {

using namespace std::string_literals;

const std::string TerminalType = "\xff\xfa\x18\x00"s + "ansi" + "\x00\xff\xf0"s;

struct Output {
  std::string Data;
  std::string Replies;
};

// Feeds the pieces one after another into one filter, each through a buffer of its own
// size (the filter writes data in place, as the socket does).
Output FeedPieces(TTelnetFilter& filter, const std::vector<std::string>& pieces) {
  Output out;
  for (const auto& piece : pieces) {
    std::string buf = piece;
    auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
    const size_t kept = filter.Feed(bytes, buf.size(), bytes, out.Replies);
    EXPECT_LE(kept, piece.size());
    out.Data += buf.substr(0, kept);
  }
  return out;
}

struct Case {
  const char* name;
  std::string in;
  std::string data;
  std::string replies;
};

const Case Cases[] = {
    {"plain data", "hello\r\n\xf0\xfa"s, "hello\r\n\xf0\xfa"s, ""},
    {"IAC IAC is one data 255", "a\xff\xff"s + "b", "a\xff"s + "b", ""},
    {"NOP and GA are dropped", "a\xff\xf1" + "b\xff\xf9"s + "c", "abc", ""},
    {"other one-byte commands are dropped", "\xff\x00x\xff\xf0y"s, "xy", ""},
    {"DO TERMINAL-TYPE accepted", "\xff\xfd\x18"s, "", "\xff\xfb\x18"s},
    {"DO BINARY, ECHO, SGA accepted", "\xff\xfd\x00\xff\xfd\x01\xff\xfd\x03"s, "",
     "\xff\xfb\x00\xff\xfb\x01\xff\xfb\x03"s},
    {"DO NAWS refused", "\xff\xfd\x1f"s, "", "\xff\xfc\x1f"s},
    {"DO LINEMODE refused", "\xff\xfd\x22"s, "", "\xff\xfc\x22"s},
    {"WILL ECHO accepted", "\xff\xfb\x01"s, "", "\xff\xfd\x01"s},
    {"WILL SGA, BINARY, TERMINAL-TYPE accepted", "\xff\xfb\x03\xff\xfb\x00\xff\xfb\x18"s, "",
     "\xff\xfd\x03\xff\xfd\x00\xff\xfd\x18"s},
    {"WILL STATUS refused", "\xff\xfb\x05"s, "", "\xff\xfe\x05"s},
    {"WILL 255 refused", "\xff\xfb\xfe"s, "", "\xff\xfe\xfe"s},
    {"WONT and DONT need no answer", "\xff\xfc\x01\xff\xfe\x18"s + "z", "z", ""},
    {"terminal type asked", "\xff\xfa\x18\x01\xff\xf0"s, "", TerminalType},
    {"terminal type answered whatever is asked", "\xff\xfa\x18junk\xff\xf0"s + "ok", "ok",
     TerminalType},
    {"another option's subnegotiation is dropped", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s + "ok",
     "ok", ""},
    {"DO 255 is an option, refused", "\xff\xfd\xff"s + "x", "x", "\xff\xfc\xff"s},
    {"WILL 255 is an option, refused", "\xff\xfb\xff\xfd\x18"s, "\xfd\x18"s, "\xff\xfe\xff"s},
    {"WONT 255 and DONT 255 are options", "\xff\xfc\xff\xff\xfe\xff"s + "x", "x", ""},
    {"IAC right after SB starts over", "\xff\xfa\xff\xff"s + "x", "\xff"s + "x", ""},
    {"CR NUL is CR in text mode", "a\r\0b\r\nc\r\0\r\0"s, "a\rb\r\nc\r\r"s, ""},
    {"only the NUL right after a CR is telnet's", "\r\0\0\0\r"s + "x", "\r\0\0\rx"s, ""},
    {"a 255 after a CR", "\r\xff\xff\0"s, "\r\xff\0"s, ""},
    {"CR IAC command NUL keeps the NUL", "\r\xff\xf1\0"s, "\r\0"s, ""},
    {"binary from the host carries CR NUL", "\xff\xfb\x00"s + "a\r\0b\r\0"s, "a\r\0b\r\0"s,
     "\xff\xfd\x00"s},
    {"WONT BINARY is text again", "\xff\xfb\x00\r\0\xff\xfc\x00\r\0"s, "\r\0\r"s, "\xff\xfd\x00"s},
    {"DO BINARY is the other direction", "\xff\xfd\x00\r\0"s, "\r"s, "\xff\xfb\x00"s},
    {"a whole negotiation among data",
     "ab\xff\xfd\x18"s + "cd\xff\xfb\x03\xff\xfa\x18\x01\xff\xf0" + "e\xff\xff" + "f",
     "abcde\xff"s + "f", "\xff\xfb\x18\xff\xfd\x03"s + TerminalType},
};

TEST(TelnetFilter, CasesWholeSplitAtEveryByteAndByteByByte) {
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.name);
    {
      TTelnetFilter filter;
      const Output out = FeedPieces(filter, {c.in});
      EXPECT_EQ(out.Data, c.data);
      EXPECT_EQ(out.Replies, c.replies);
      // Never left inside a command: a CR at the end waits for a NUL that may follow.
      EXPECT_TRUE(filter.TelnetState == TTelnetFilter::State::Data ||
                  filter.TelnetState == TTelnetFilter::State::AfterCr);
    }
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      SCOPED_TRACE("split at " + std::to_string(cut));
      TTelnetFilter filter;
      const Output out = FeedPieces(filter, {c.in.substr(0, cut), c.in.substr(cut)});
      EXPECT_EQ(out.Data, c.data);
      EXPECT_EQ(out.Replies, c.replies);
    }
    std::vector<std::string> bytes;
    for (char ch : c.in) bytes.emplace_back(1, ch);
    TTelnetFilter filter;
    const Output out = FeedPieces(filter, bytes);
    EXPECT_EQ(out.Data, c.data);
    EXPECT_EQ(out.Replies, c.replies);
  }
}

TEST(TelnetFilter, StatesBetweenReceives) {
  struct Step {
    std::string in;
    TTelnetFilter::State state;
  };
  TTelnetFilter filter;
  const Step steps[] = {
      {"x", TTelnetFilter::State::Data},
      {"\r"s, TTelnetFilter::State::AfterCr},
      {"\0"s, TTelnetFilter::State::Data},
      {"\xff"s, TTelnetFilter::State::AfterIac},
      {"\xfa"s, TTelnetFilter::State::AfterCommand},
      {"\x18"s, TTelnetFilter::State::Subnegotiation},
      {"ab\x00"s + "c", TTelnetFilter::State::Subnegotiation},
      {"\xff"s, TTelnetFilter::State::Subnegotiation},
      {"\xf0"s, TTelnetFilter::State::Data},
  };
  std::string replies;
  for (const auto& step : steps) {
    std::string buf = step.in;
    auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
    filter.Feed(bytes, buf.size(), bytes, replies);
    EXPECT_EQ(filter.TelnetState, step.state) << step.in;
    if (step.state == TTelnetFilter::State::Subnegotiation) {
      EXPECT_EQ(filter.TelnetOption, 24);
    }
    if (step.in == "ab\x00"s + "c") {
      EXPECT_EQ(filter.TelnetData, "ABC");  // upper-cased, NUL left out
    }
  }
  EXPECT_EQ(filter.TelnetCommand, 250);
  EXPECT_TRUE(filter.TelnetData.empty());
  EXPECT_EQ(replies, TerminalType);
}

TEST(TelnetFilter, SubnegotiationLongerThanAnyBufferIsBoundedAndParsingGoesOn) {
  std::string longSb = "\xff\xfa\x18"s;
  for (int i = 0; i < 100000; ++i) longSb.push_back(static_cast<char>('a' + i % 26));
  TTelnetFilter filter;
  std::string replies;
  std::string buf = longSb;
  auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
  EXPECT_EQ(filter.Feed(bytes, buf.size(), bytes, replies), 0u);
  EXPECT_EQ(filter.TelnetData.size(), TTelnetFilter::MaxData);
  EXPECT_EQ(filter.TelnetData.substr(0, 4), "ABCD");
  const Output out = FeedPieces(filter, {"\xff\xf0"s + "after\xff\xfd\x18"});
  EXPECT_EQ(out.Data, "after");
  EXPECT_EQ(replies + out.Replies, TerminalType + "\xff\xfb\x18"s);
}

TEST(TelnetFilter, ResetForgetsAHalfCommandAndBinaryMode) {
  TTelnetFilter filter;
  std::string replies;
  uint8_t half[] = {255, 250, 24, 'x'};
  filter.Feed(half, sizeof half, half, replies);
  filter.Reset();
  Output out = FeedPieces(filter, {"\xf0"s + "ok"});
  EXPECT_EQ(out.Data, "\xf0"s + "ok");
  EXPECT_EQ(out.Replies, "");

  out = FeedPieces(filter, {"\xff\xfb\x00\r\0"s});
  EXPECT_EQ(out.Data, "\r\0"s);
  filter.Reset();  // a new connection starts in text mode
  out = FeedPieces(filter, {"\r\0"s});
  EXPECT_EQ(out.Data, "\r"s);
}

TEST(TelnetFilter, OutputDoublesEvery255) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xff"s, "\xff\xff"s},
      {"\xff\xff"s, "\xff\xff\xff\xff"s},
      {"a\xff\x00\xfe"s, "a\xff\xff\x00\xfe"s},
  };
  for (const auto& [in, wire] : cases) {
    EXPECT_EQ(TTelnetFilter::EscapeOutput(reinterpret_cast<const uint8_t*>(in.data()), in.size()),
              wire);
    // What the filter makes of the wire form is the data again.
    TTelnetFilter filter;
    EXPECT_EQ(FeedPieces(filter, {wire}).Data, in);
  }
}

// What a text-mode server puts on the wire for data: IAC doubled, and a NUL after every
// CR not followed by LF (RFC 854), which is what Debian's telnetd does.
std::string TextModeWire(const std::string& data) {
  std::string wire;
  for (size_t i = 0; i < data.size(); ++i) {
    wire.push_back(data[i]);
    if (data[i] == '\xff') wire.push_back('\xff');
    if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) wire.push_back('\0');
  }
  return wire;
}

TEST(TelnetFilter, EveryByteValueAndCrRunsComeThroughWhateverTheReceivesAre) {
  std::string data;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
  data += "\r\r\0\r\n\r\0\0\n\r\xff\r"s;  // bare CRs, CR NUL pairs, CR LF, CR IAC
  const std::string text = TextModeWire(data);
  const std::string binary =
      "\xff\xfb\x00"s +
      TTelnetFilter::EscapeOutput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  for (const size_t block :
       {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{256}, text.size()}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    for (const std::string* wire : {&text, &binary}) {
      std::vector<std::string> pieces;
      for (size_t at = 0; at < wire->size(); at += block) pieces.push_back(wire->substr(at, block));
      TTelnetFilter filter;
      EXPECT_TRUE(FeedPieces(filter, pieces).Data == data) << (wire == &text ? "text" : "binary");
    }
  }
}

}  // namespace
}  // namespace warden
