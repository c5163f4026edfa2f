#pragma once
// The server side of one recorded connection, without descriptors: bytes from the client
// go in (Receive), bytes for the client come out (TakeOutput). In RLOGIN mode the first
// bytes must be the handshake a BBS expects — NUL, password, NUL, user name, NUL,
// terminal/speed, NUL — answered with one zero byte and the greeting; in raw mode the
// greeting goes out at once. After that the server echoes what is typed and runs the
// line typed before each CR as a command:
//   lines N    sends N numbered lines ("Line 0001 ..."), at most 100000
//   hex XX..   sends the bytes given in hexadecimal (telnet commands, 255 bytes, ...)
//   bye        closes the connection
#include <cstddef>
#include <cstdint>
#include <string>

namespace warden {

class TRecorderSession {
 public:
  enum class Mode { Rlogin, Raw };
  enum class State { Handshake, Session, Closed };

  TRecorderSession(Mode mode, std::string greeting, bool echo);

  void Receive(const uint8_t* data, size_t len);
  // What is to go to the client now; empties the queue.
  std::string TakeOutput();
  State CurrentState() const { return Phase; }
  // The handshake's fields once it is complete; "bad handshake" when it was not one.
  const std::string& User() const { return Fields[1]; }
  const std::string& Password() const { return Fields[0]; }
  const std::string& Terminal() const { return Fields[2]; }
  const std::string& Problem() const { return Why; }

  // Longest field or command line kept; a longer one is cut.
  static constexpr size_t MaxField = 256;

 private:
  void StartSession();
  void RunCommand(const std::string& line);
  void HandshakeByte(uint8_t b);
  void SessionByte(uint8_t b);

  Mode Kind;
  std::string Greeting;
  bool Echo;
  State Phase = State::Handshake;
  bool SawLeadingNul = false;
  int Field = 0;
  std::string Fields[3];
  std::string Line;
  std::string Output;
  std::string Why;
};

}  // namespace warden
