#pragma once
// The client side of telnet, as a byte-fed state machine with no descriptor: bytes from
// the server go in, the data bytes for the screen come out, and the answers the server
// is owed (option replies, the terminal type) are appended to a reply string for the
// caller to send. The state carries across calls, so a command split between two
// receives is handled as one.
//
// While the server sends in text mode (it has not agreed to send binary), a carriage
// return on the wire is followed by NUL or LF; the NUL is telnet's, not the data's, so it
// is dropped, even when the CR ended the previous receive. In binary mode the bytes are
// the data as they are.
#include <cstddef>
#include <cstdint>
#include <string>

namespace warden {

namespace Telnet {
inline constexpr uint8_t Iac = 255;
inline constexpr uint8_t Dont = 254;
inline constexpr uint8_t Do = 253;
inline constexpr uint8_t Wont = 252;
inline constexpr uint8_t Will = 251;
inline constexpr uint8_t Sb = 250;
inline constexpr uint8_t Se = 240;
inline constexpr uint8_t OptBinary = 0;
inline constexpr uint8_t OptEcho = 1;
inline constexpr uint8_t OptSuppressGoAhead = 3;
inline constexpr uint8_t OptTerminalType = 24;
}  // namespace Telnet

class TTelnetFilter {
 public:
  enum class State : uint8_t {
    Data = 0,            // plain data
    AfterIac = 1,        // an IAC was seen
    AfterCommand = 2,    // IAC and one of SB, WILL, WONT, DO, DONT
    Subnegotiation = 3,  // inside IAC SB option ... SE
    AfterCr = 4,         // a data CR in text mode: a NUL next is telnet's padding
  };

  // Filters len bytes of in. The data bytes go to out, which may be in itself (never more
  // than len are written); replies for the server are appended to replies. Returns the
  // number of data bytes written.
  size_t Feed(const uint8_t* in, size_t len, uint8_t* out, std::string& replies);

  // Back to plain data, as for a new connection.
  void Reset();

  // The wire form of outgoing data: every byte 255 doubled.
  static std::string EscapeOutput(const uint8_t* data, size_t len);

  // True for the options this client agrees to (BINARY, ECHO, SUPPRESS-GO-AHEAD,
  // TERMINAL-TYPE); every other one is refused.
  static bool Accepts(uint8_t option);

  // What a subnegotiation of the terminal type is answered with: IAC SB TERMINAL-TYPE IS
  // "ansi" NUL IAC SE.
  static const std::string& TerminalTypeReply();

  // Subnegotiation bytes kept at most; a longer one is cut, and parsing goes on.
  static constexpr size_t MaxData = 80;

  State TelnetState = State::Data;
  bool HostBinary = false;    // the server said WILL BINARY (always agreed to), not yet WONT
  uint8_t TelnetCommand = 0;  // 250..254 while in AfterCommand or Subnegotiation
  uint8_t TelnetOption = 0;   // the option of the current subnegotiation
  std::string TelnetData;     // upper-cased subnegotiation bytes, at most MaxData
};

}  // namespace warden
