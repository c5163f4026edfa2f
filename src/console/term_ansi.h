#pragma once
// ANSI emulator: interprets a byte stream written for an ANSI/VT100-style terminal (a
// node's screen seen through the snoop pipe, or a remote host's output) and draws it
// through the console's own operations, so the mirror, attribute and cursor stay right.
#include <cstdint>

#include "console/output.h"
#include "net/socket_base.h"

namespace warden {

class TTermAnsi {
 public:
  // The console and the reply socket are borrowed; the socket stays with its owner.
  explicit TTermAnsi(TOutput& console, TSocketBase* reply = nullptr);
  // Undoes terminal modes the stream switched, so they do not outlive the session.
  ~TTermAnsi();
  TTermAnsi(const TTermAnsi&) = delete;
  TTermAnsi& operator=(const TTermAnsi&) = delete;

  // Attaches the connection that receives cursor position reports (nullptr detaches).
  void SetReplySocket(TSocketBase* socket) { Reply = socket; }
  // Interprets one byte.
  void ProcessChar(uint8_t b);
  // Interprets a block, then flushes the console. A bare LF gets no CR before it, and a
  // sequence with a blank in it is dropped whole.
  void ProcessBuf(const uint8_t* data, int32_t count);

  enum class State : uint8_t { Normal = 0, AfterEsc = 1, InCsi = 2, InCsiBlank = 3 };

  State CurrentState() const { return Current; }
  uint8_t SavedX = 1;
  uint8_t SavedY = 1;

 private:
  enum class Feed { Char, Buf };
  static constexpr int MaxParams = 255;

  void Step(uint8_t b, Feed feed);
  void StepNormal(uint8_t b, Feed feed);
  void StepCsi(uint8_t b);
  void StepCsiBlank(uint8_t b, Feed feed);
  void EndSequence();

  void AddParam(uint8_t b);
  int PopParam();
  bool ParamsLeft() const { return ParamRead < ParamLen; }

  // Actions of the control sequences.
  void MoveUp(int n);
  void MoveDown(int n);
  void MoveRight(int n);
  void MoveLeft(int n);
  void MoveTo(int line, int column);
  void PassMode(uint8_t final);
  void PassBlankD();
  void SetColours();
  void ReportCursor();

  TOutput& Console;
  State Current = State::Normal;
  TSocketBase* Reply = nullptr;
  // Digits, ';' and '?' of the sequence in progress; hostile input beyond MaxParams is cut.
  char Params[MaxParams] = {};
  int ParamLen = 0;
  int ParamRead = 0;
  uint8_t PrevByte = 0;
  // A mode sequence was passed to the terminal.
  bool ModesPassed = false;
};

}  // namespace warden
