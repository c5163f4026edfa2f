/*
 * Separates telnet commands from the data a server sends, one byte at a time, and builds the
 * answers those commands call for. Feed drives a state machine whose state lives in the object, so
 * a command split between two calls is still recognised; Reset returns it to the start for a new
 * stream. Answers are appended to replies for the caller to send, and EscapeOutput prepares data
 * for the opposite direction.
 */
#include "net/telnet_filter.h"

namespace warden {

namespace {

void AppendReply(std::string& replies, uint8_t command, uint8_t option) {
  replies.push_back(static_cast<char>(Telnet::Iac));
  replies.push_back(static_cast<char>(command));
  replies.push_back(static_cast<char>(option));
}

uint8_t UpperCase(uint8_t b) {
  return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 'a' + 'A') : b;
}

}  // namespace

bool TTelnetFilter::Accepts(uint8_t option) {
  return option == Telnet::OptBinary || option == Telnet::OptEcho ||
         option == Telnet::OptSuppressGoAhead || option == Telnet::OptTerminalType;
}

const std::string& TTelnetFilter::TerminalTypeReply() {
  // The length is given because the reply contains zero bytes, which would otherwise end the
  // string early. The literal is split before "ansi" because its "a" would be read as another hex
  // digit of \x00.
  static const std::string reply(
      "\xff\xfa\x18\x00"
      "ansi"
      "\x00\xff\xf0",
      11);
  return reply;
}

void TTelnetFilter::Reset() {
  TelnetState = State::Data;
  HostBinary = false;
  TelnetCommand = 0;
  TelnetOption = 0;
  TelnetData.clear();
}

// Returns how many data bytes were stored in out. Each input byte stores at most one, so out needs
// room for len bytes.
size_t TTelnetFilter::Feed(const uint8_t* in, size_t len, uint8_t* out, std::string& replies) {
  size_t kept = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t b = in[i];
    switch (TelnetState) {
      case State::AfterCr:
        // Outside binary mode a CR is followed by LF or NUL: CR NUL yields just the CR, CR LF
        // yields both. The CR was already stored, so only the NUL is dropped here.
        if (b == 0) {
          TelnetState = State::Data;
          break;
        }
        [[fallthrough]];  // LF, or a server that breaks the rule: the byte is data
      case State::Data:
        if (b == Telnet::Iac) {
          TelnetState = State::AfterIac;
        } else {
          out[kept++] = b;
          TelnetState = (b == '\r' && !HostBinary) ? State::AfterCr : State::Data;
        }
        break;

      case State::AfterIac:
        if (b == Telnet::Iac) {
          out[kept++] = b;  // IAC IAC: one data byte 255
          TelnetState = State::Data;
        } else if (b >= Telnet::Sb) {
          TelnetCommand = b;
          TelnetState = State::AfterCommand;
        } else {
          TelnetState = State::Data;  // NOP, GA and the other one-byte commands
        }
        break;

      case State::AfterCommand:
        // After WILL, WONT, DO or DONT every byte is the option, 255 included; only a
        // subnegotiation's start is broken off by an IAC.
        if (b == Telnet::Iac && TelnetCommand == Telnet::Sb) {
          TelnetState = State::AfterIac;
          break;
        }
        TelnetState = State::Data;
        switch (TelnetCommand) {
          case Telnet::Sb:
            TelnetOption = b;
            TelnetData.clear();
            TelnetState = State::Subnegotiation;
            break;
          case Telnet::Do:
            AppendReply(replies, Accepts(b) ? Telnet::Will : Telnet::Wont, b);
            break;
          case Telnet::Will:
            // Once the server sends binary, a NUL after CR is real data and must be kept, so
            // AfterCr is no longer entered.
            if (b == Telnet::OptBinary) HostBinary = true;
            AppendReply(replies, Accepts(b) ? Telnet::Do : Telnet::Dont, b);
            break;
          case Telnet::Wont:
            if (b == Telnet::OptBinary) HostBinary = false;
            break;
          default:  // DONT needs no answer
            break;
        }
        break;

      case State::Subnegotiation:
        if (b == Telnet::Se) {
          // Answered whatever the server asked: this client has one terminal type.
          if (TelnetOption == Telnet::OptTerminalType) replies += TerminalTypeReply();
          TelnetData.clear();
          TelnetState = State::Data;
        } else if (b != 0 && b != Telnet::Iac && TelnetData.size() < MaxData) {
          TelnetData.push_back(static_cast<char>(UpperCase(b)));
        }
        break;
    }
  }
  return kept;
}

// Doubles each 255 so that the receiver does not take it for a command: 65 255 66 becomes 65 255
// 255 66.
std::string TTelnetFilter::EscapeOutput(const uint8_t* data, size_t len) {
  std::string wire;
  wire.reserve(len + len / 8 + 1);
  for (size_t i = 0; i < len; ++i) {
    wire.push_back(static_cast<char>(data[i]));
    if (data[i] == Telnet::Iac) wire.push_back(static_cast<char>(Telnet::Iac));
  }
  return wire;
}

}  // namespace warden
