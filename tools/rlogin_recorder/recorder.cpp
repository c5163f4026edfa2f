/*
 * Answers a client's bytes with a small state machine: Receive hands each byte to the handshake
 * parser or the line editor according to Phase, and their replies collect in Output until
 * TakeOutput empties it. Phase only moves forward, from Handshake to Session to Closed; raw mode
 * starts in Session. In a session, CR runs the collected line as a command.
 */
#include "rlogin_recorder/recorder.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace warden {

TRecorderSession::TRecorderSession(Mode mode, std::string greeting, bool echo)
    : Kind(mode), Greeting(std::move(greeting)), Echo(echo) {
  if (Kind == Mode::Raw) StartSession();
}

std::string TRecorderSession::TakeOutput() {
  return std::exchange(Output, std::string());
}

void TRecorderSession::Receive(const uint8_t* data, size_t len) {
  // Phase is looked at again for each byte, as one chunk can hold both the end of the handshake
  // and a command.
  for (size_t i = 0; i < len && Phase != State::Closed; ++i) {
    if (Phase == State::Handshake) {
      HandshakeByte(data[i]);
    } else {
      SessionByte(data[i]);
    }
  }
}

void TRecorderSession::HandshakeByte(uint8_t b) {
  if (!SawLeadingNul) {
    if (b != 0) {
      Why = "bad handshake: first byte " + std::to_string(b) + ", not 0";
      Output += "Bad handshake\r\n";
      Phase = State::Closed;
      return;
    }
    SawLeadingNul = true;
    return;
  }
  if (b == 0) {
    // A NUL ends a field even when it is empty. The third one leaves the handshake, so Field never
    // indexes past Fields[2].
    if (++Field == 3) {
      Output.push_back('\0');  // the acknowledgement the client waits for
      StartSession();
    }
    return;
  }
  if (Fields[Field].size() < MaxField) Fields[Field].push_back(static_cast<char>(b));
}

void TRecorderSession::StartSession() {
  Phase = State::Session;
  std::string text = Greeting;
  // "%u" in the greeting stands for the user name the handshake gave.
  for (size_t at = text.find("%u"); at != std::string::npos; at = text.find("%u", at)) {
    text.replace(at, 2, Fields[1]);
    // Going on behind the inserted name keeps a name that itself contains "%u" from being replaced
    // again without end.
    at += Fields[1].size();
  }
  Output += text;
}

void TRecorderSession::SessionByte(uint8_t b) {
  if (b == '\r') {
    if (Echo) Output += "\r\n";
    const std::string line = std::exchange(Line, std::string());
    RunCommand(line);
    return;
  }
  if (b == '\n' || b == 0) return;  // the rest of a CR LF or CR NUL line end
  if (Echo && b >= 32 && b < 127) Output.push_back(static_cast<char>(b));
  if (Line.size() < MaxField) Line.push_back(static_cast<char>(b));
}

void TRecorderSession::RunCommand(const std::string& line) {
  if (line == "bye") {
    Output += "Goodbye\r\n";
    Phase = State::Closed;
    return;
  }
  if (line.rfind("lines ", 0) == 0) {
    long count = std::strtol(line.c_str() + 6, nullptr, 10);
    if (count < 0) count = 0;
    if (count > 100000) count = 100000;
    char text[64];
    for (long i = 1; i <= count; ++i) {
      std::snprintf(text, sizeof text, "Line %04ld of %ld\r\n", i, count);
      Output += text;
    }
  } else if (line.rfind("hex ", 0) == 0) {
    int high = -1;
    for (size_t i = 4; i < line.size(); ++i) {
      const char c = line[i];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      // Skipping keeps a pending high digit, so "f f" gives 15 * 16 + 15 = 255; a last digit
      // without a partner sends nothing.
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        Output.push_back(static_cast<char>(high * 16 + v));
        high = -1;
      }
    }
  }
  Output += "Command: ";
}

}  // namespace warden
