#pragma once
// ANSI emulator: interprets a byte stream written for an ANSI/VT100-style terminal (a
// node's screen seen through the snoop pipe, or a remote host's output) and draws it
// through the console's own operations, so the mirror, attribute and cursor stay right.
//
// The parser follows the ECMA-48 / DEC syntax of escape sequences, control sequences and
// control strings as a table of (state, byte class) -> (action, next state), so every
// sequence is consumed whole, whether the emulator knows it or not; only the ones it
// knows do anything.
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
  // Interprets a block exactly as ProcessChar on each of its bytes in turn would (a bare
  // LF gets a CR before it, "\e[a;b D" is passed on), in the block's larger steps, then
  // flushes the console.
  void ProcessChars(const uint8_t* data, int32_t count);

  enum class State : uint8_t {
    Normal,           // text
    AfterEsc,         // ESC seen
    EscIntermediate,  // ESC and intermediates (charset selections and the like)
    CsiEntry,         // ESC [ seen
    CsiParam,         // parameters of a control sequence
    CsiIntermediate,  // intermediates after the parameters (the blank of "\e[0;1 D")
    CsiIgnore,        // a control sequence the emulator will drop, up to its final byte
    String,           // OSC, DCS, SOS, PM or APC text, up to ST or BEL
    StringEsc,        // ESC inside a string: ST when a backslash follows
  };

  State CurrentState() const { return Current; }
  uint8_t SavedX = 1;
  uint8_t SavedY = 1;

  enum class Feed : uint8_t { Char, Buf };

 private:
  static constexpr int MaxParams = 255;
  void Step(uint8_t b, Feed feed);
  void ProcessBlock(const uint8_t* data, int32_t count, Feed feed);
  // ProcessBlock's loop, once for each way of feeding: every byte goes through the table
  // (Step) unless TakeWhole takes it with those after it.
  template <Feed feed>
  void ProcessBlockAs(const uint8_t* data, int32_t count);
  // The block's one speed-up: from data[i], a run of text, a whole control sequence of
  // parameters and a final byte, a control string's text, a charset selection, or the
  // parameter bytes of the sequence in progress, each done as the table would do it byte
  // by byte (the actions are the table's own); gives the index after what it took, or i
  // when the table is to take data[i].
  template <Feed feed>
  [[gnu::always_inline]] int32_t TakeWhole(const uint8_t* data, int32_t i, int32_t count);
  // A control sequence of parameters and a final byte that lies whole in data[from,
  // count) after its "ESC [", handed to the table's action for its final byte; gives the
  // index after it, or from - 2 (nothing done) for anything else.
  [[gnu::noinline]] int32_t WholeCsi(const uint8_t* data, int32_t from, int32_t count, Feed feed);
  // The numbers of a parameter text of `length` (at most WholeCsiLongest) digits, ';' and '?'
  // into Values, as AddParam reads them; gives how many.
  [[gnu::always_inline]] int ReadNumbers(const uint8_t* text, int length);
  // The table's action for a whole sequence with `values` numbers in Values and the
  // parameter text `text` of `length` bytes.
  [[gnu::always_inline]] void ActOnCsi(uint8_t final, int values, const uint8_t* text, int length,
                                       Feed feed);
  // The longest parameter text WholeCsi reads: well under MaxParams, so no cap applies.
  static constexpr int32_t WholeCsiLongest = 64;
  // The table's actions for a control byte and a final byte. Compiled into the block's
  // loop, where the byte is often known, so that a line end or a cursor move costs no call.
  [[gnu::always_inline]] void Execute(uint8_t b, Feed feed);
  [[gnu::always_inline]] void DispatchCsi(uint8_t final, Feed feed);
  void StartSequence();

  void AddParam(uint8_t b);
  // Ends the number being gathered, before the sequence acts.
  void EndParams();
  int PopParam() { return ParamRead < ValueCount ? Values[ParamRead++] : 0; }
  bool ParamsLeft() const { return ParamRead < ValueCount; }

  // Actions of the control sequences.
  void MoveUp(int n);
  void MoveDown(int n);
  void MoveRight(int n);
  void MoveLeft(int n);
  void MoveTo(int line, int column);
  void PassMode(uint8_t final);
  // Whether a mode sequence with these numbers (in Values) switches the cursor's
  // visibility: the one mode a host may set on the sysop's terminal.
  [[nodiscard]] bool SwitchesCursor(bool question, int values) const;
  void PassBlankD();
  // The colours of "ESC [ ... m" from its `count` numbers at `values`.
  [[gnu::always_inline]] void SetColours(const uint16_t* values, int count);
  void ReportCursor();

  TOutput& Console;
  State Current = State::Normal;
  TSocketBase* Reply = nullptr;
  // The parameter text of the sequence in progress (digits, ';' and '?') is read as it
  // comes: the numbers between separators, each saturated, an empty one as 0, and none
  // after a separator at the end. Hostile input beyond MaxParams bytes of text is cut.
  uint16_t Values[MaxParams + 1] = {};
  int ValueCount = 0;
  int ParamRead = 0;
  int ParamLen = 0;  // bytes of parameter text taken
  int Number = 0;    // the number being gathered
  bool NumberOpen = false;
  bool QuestionFirst = false;
  // Intermediate bytes of the control sequence in progress: only a single blank is ever
  // acted on, so their count and whether that was all there is are enough.
  uint8_t Intermediates = 0;
  bool OnlyBlank = true;
  uint8_t PrevByte = 0;
  // A mode sequence was passed to the terminal.
  bool ModesPassed = false;
};

}  // namespace warden
