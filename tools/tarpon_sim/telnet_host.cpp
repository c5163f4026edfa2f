/*
 * Splits a telnet byte stream into data and commands and keeps the option state of both
 * directions. Feed steps a state machine one byte at a time, passing option commands to Negotiate
 * and complete subnegotiations to EndSubnegotiation. Open belongs before the first Feed, because
 * Negotiate reads the WantYes marks it sets to tell an answer from a new request.
 */
#include "tarpon_sim/telnet_host.h"

namespace warden {

void TTelnetHost::Reply(std::string& replies, uint8_t command, uint8_t option) {
  replies += static_cast<char>(Iac);
  replies += static_cast<char>(command);
  replies += static_cast<char>(option);
}

std::string TTelnetHost::Open() {
  std::string out;
  // WantYes records that the offer is out, so the caller's DO counts as its answer and gets no
  // second WILL.
  Us[OptEcho] = Option::WantYes;
  Reply(out, Will, OptEcho);
  Us[OptSuppressGoAhead] = Option::WantYes;
  Reply(out, Will, OptSuppressGoAhead);
  Him[OptTerminalType] = Option::WantYes;
  Reply(out, Do, OptTerminalType);
  return out;
}

std::string TTelnetHost::Escape(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 64);
  for (char c : bytes) {
    out += c;
    if (static_cast<uint8_t>(c) == Iac) out += c;
  }
  return out;
}

void TTelnetHost::Feed(const char* bytes, std::size_t length, std::string& data,
                       std::string& replies) {
  for (std::size_t i = 0; i < length; ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    switch (Now) {
      case State::Data:
        if (b == Iac)
          Now = State::Iac;
        else
          data += static_cast<char>(b);
        break;
      case State::Iac:
        if (b == Iac) {
          data += static_cast<char>(b);
          Now = State::Data;
        } else if (b == Sb) {
          Now = State::SubOption;
        } else if (b >= Will) {
          // 251 to 254 are WILL, WONT, DO and DONT, which are followed by an option byte; 255 was
          // handled above.
          CommandByte = b;
          Now = State::Command;
        } else {
          // NOP, go-ahead, break, are-you-there and the like carry nothing for a BBS.
          Now = State::Data;
        }
        break;
      case State::Command:
        Negotiate(CommandByte, b, replies);
        Now = State::Data;
        break;
      case State::SubOption:
        SubOptionByte = b;
        SubBytes.clear();
        Now = State::SubData;
        break;
      case State::SubData:
        if (b == Iac)
          Now = State::SubIac;
        else if (SubBytes.size() < MaxSubnegotiation)
          SubBytes += static_cast<char>(b);
        break;
      case State::SubIac:
        if (b == Se) {
          EndSubnegotiation();
          Now = State::Data;
        } else if (b == Iac) {
          // A doubled 255 is one content byte, so collecting goes on.
          if (SubBytes.size() < MaxSubnegotiation) SubBytes += static_cast<char>(b);
          Now = State::SubData;
        } else {
          // A command inside a subnegotiation: the caller broke it off. Drop what was
          // collected and take the byte as the command it is.
          SubBytes.clear();
          Now = State::Iac;
          // Steps back so the loop reads this byte again in the Iac state: a 253 here starts a DO.
          // At index 0 the unsigned wrap is undone by the loop's ++i.
          --i;
        }
        break;
    }
  }
}

void TTelnetHost::Negotiate(uint8_t command, uint8_t option, std::string& replies) {
  switch (command) {
    case Do:
      if (!WeOffer(option)) {
        Reply(replies, Wont, option);
      } else if (Us[option] == Option::No) {
        Us[option] = Option::Yes;
        Reply(replies, Will, option);
      } else {
        Us[option] = Option::Yes;  // the answer to our offer, or a repeat: nothing to say
      }
      break;
    case Dont:
      // Only an option that was on is confirmed with WONT.
      if (Us[option] == Option::Yes) Reply(replies, Wont, option);
      Us[option] = Option::No;  // a refused offer is not answered again
      break;
    case Will:
      if (option != OptTerminalType) {
        Reply(replies, Dont, option);
      } else if (Him[option] != Option::Yes) {
        // DO is sent only when the caller volunteered. After the DO from Open, this WILL is the
        // answer, and just the request for the name follows.
        if (Him[option] == Option::No) Reply(replies, Do, option);
        Him[option] = Option::Yes;
        replies += static_cast<char>(Iac);
        replies += static_cast<char>(Sb);
        replies += static_cast<char>(OptTerminalType);
        replies += static_cast<char>(TtypeSend);
        replies += static_cast<char>(Iac);
        replies += static_cast<char>(Se);
      }
      break;
    case Wont:
      if (Him[option] == Option::Yes) Reply(replies, Dont, option);
      Him[option] = Option::No;
      break;
    default:
      break;
  }
}

void TTelnetHost::EndSubnegotiation() {
  if (SubOptionByte != OptTerminalType || SubBytes.empty() ||
      static_cast<uint8_t>(SubBytes[0]) != TtypeIs)
    return;
  std::string name;
  // Index 0 holds the IS byte, so the name starts at 1. The length limit counts the characters
  // kept, not those skipped.
  for (std::size_t i = 1; i < SubBytes.size() && name.size() < MaxTerminalType; ++i) {
    char c = SubBytes[i];
    // Only the printable name goes into the log; a NUL ends it as some clients send one.
    if (c == '\0') break;
    // The two bounds drop bytes above 127 whether char is signed or not.
    if (c > ' ' && c < 127) name += c;
  }
  Terminal = name;
  SubBytes.clear();
}

}  // namespace warden
