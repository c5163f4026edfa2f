#pragma once
// The BBS's side of the telnet protocol for one call: it opens the call the way a BBS
// does (it will echo, it will suppress go-ahead, it asks for the terminal type), answers
// the caller's DO/DONT/WILL/WONT without ever acknowledging an acknowledgement (so two
// peers cannot talk each other into a loop), asks for and reads the terminal type, and
// hands the data bytes on with IAC IAC undoubled. Byte-fed and resumable: a command split
// across two receives is one command.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace warden {

class TTelnetHost {
 public:
  static constexpr uint8_t Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250,
                           Se = 240;
  static constexpr uint8_t OptEcho = 1, OptSuppressGoAhead = 3, OptTerminalType = 24;
  static constexpr uint8_t TtypeIs = 0, TtypeSend = 1;
  // Subnegotiation bytes kept; a caller sending more has the rest dropped.
  static constexpr std::size_t MaxSubnegotiation = 64;
  // Terminal type names are short words; a longer one is cut.
  static constexpr std::size_t MaxTerminalType = 40;

  // The opening negotiation: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO TERMINAL-TYPE.
  std::string Open();
  // Feeds received bytes: the data bytes are appended to `data`, the protocol answers to
  // `replies` (to be sent as they are, never doubled).
  void Feed(const char* bytes, std::size_t length, std::string& data, std::string& replies);
  // Output bytes with every 255 doubled, as telnet carries a data byte 255.
  static std::string Escape(const std::string& bytes);

  // The terminal type the caller named; empty until it has.
  const std::string& TerminalType() const { return Terminal; }
  // Whether this side echoes what the caller types: from the start, as a BBS does, unless
  // the caller refuses it.
  bool Echoing() const { return Us[OptEcho] != Option::No; }

 private:
  enum class State { Data, Iac, Command, SubOption, SubData, SubIac };
  // Where an option stands: off, on, or asked for and waiting for the answer.
  enum class Option : uint8_t { No, Yes, WantYes };

  void Negotiate(uint8_t command, uint8_t option, std::string& replies);
  void EndSubnegotiation();
  static bool WeOffer(uint8_t option) { return option == OptEcho || option == OptSuppressGoAhead; }
  static void Reply(std::string& replies, uint8_t command, uint8_t option);

  State Now = State::Data;
  uint8_t CommandByte = 0;
  uint8_t SubOptionByte = 0;
  std::string SubBytes;
  std::array<Option, 256> Us{};   // options this side performs
  std::array<Option, 256> Him{};  // options the caller performs
  std::string Terminal;
};

}  // namespace warden
