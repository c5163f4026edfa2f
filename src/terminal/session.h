#pragma once
// Dialing a phone book entry and the terminal session on the connection: bytes from the
// remote go through the ANSI emulator to the console, keys go to the remote, and a few
// ALT keys open the scrollback viewer, the transfers and the book editor or end the call.
#include <cstdint>
#include <memory>
#include <string>

#include "console/term_ansi.h"
#include "net/socket.h"
#include "support/capture_file.h"
#include "terminal/terminal_client.h"

namespace warden {

inline constexpr char SessionStatusText[] =
    "ALT/B-Scrollback   ALT/L-Send Login   ALT/T-Zmodem    ALT-E/Edit    ALT-X/Quit";
// The status bar while a capture runs: the marker, then the keys that fit beside it.
inline constexpr char CaptureMarkText[] = "CAPTURE ON";
inline constexpr char CaptureStatusText[] =
    "CAPTURE ON  ALT/B-Scrollback  ALT/L-Login  ALT/T-Zmodem  ALT-E/Edit  ALT-X/Quit";
inline constexpr uint8_t CaptureMarkAttr = 0x4F;
inline constexpr int32_t SessionBufSize = 16384;
inline constexpr int32_t ConnectTimeLimit = 600;  // hundredths of a second
// Longest sleep of one pass of the session loop while nothing arrives.
inline constexpr int SessionWaitMs = 250;
// The most of the sysop's keys that wait for a host that does not read them; keys beyond
// are refused with a beep instead of acting later.
inline constexpr int32_t SessionSendQueue = 16384;
// The most keys one pass of the session loop takes before it reads the host again.
inline constexpr int SessionKeysPerPass = 4096;
// How long the end of a call waits for what the host still sends before closing.
inline constexpr int SessionDrainMs = 50;

// Session keys (scan codes after a 0).
namespace SessionKey {
inline constexpr uint8_t Edit = 18, Transfer = 20, Capture = 25, Login = 38, Help = 44, Quit = 45,
                         Scrollback = 48;
}

// The port a call goes to: the entry's, or the protocol's default for 0.
uint16_t CallPort(const PhoneEntry& entry);

// "HOST:PORT" of a call ("[ADDR]:PORT" for an IPv6 address).
std::string CallTarget(const PhoneEntry& entry);

// The message of a call that could not be made: "Unable to connect to HOST:PORT" and the
// reason, or, for an SSH server whose host key changed, a warning with both keys and the
// line of the host key file to delete.
void ShowCallFailure(TOutput& console, const PhoneEntry& entry, const TSocket& socket);

// The bytes the session sends the remote for a key: the byte itself for an ordinary key,
// the remote's sequence for an extended one (scan after 0), nothing for other keys.
std::string KeyBytes(uint8_t key, uint8_t scan);

// The RLOGIN handshake: NUL, password, NUL, user name, NUL, terminal/speed, NUL.
std::string RloginHandshake(const PhoneEntry& entry);

// What a received block holds at byte i for the automatic ZModem start: a ZDLE "B0" with
// at least one byte after it starts a transfer (the byte after says which).
enum class ZmodemStart { None, Download, Upload, Other };
ZmodemStart ZmodemStartAt(const uint8_t* block, int32_t count, int32_t i);
// Where the hex header whose ZDLE is at i ends in the block: after the "B", up to 14 hex
// digits, and the line end and XON that follow them, as far as the block holds them.
int32_t ZmodemHeaderEnd(const uint8_t* block, int32_t count, int32_t i);

class TTerminalSession {
 public:
  TTerminalSession(TTerminalClient& client, const PhoneEntry& entry);
  ~TTerminalSession();
  TTerminalSession(const TTerminalSession&) = delete;
  TTerminalSession& operator=(const TTerminalSession&) = delete;

  // Runs one call to its end: a message when it could not be made, else the session and
  // "Connection terminated".
  void Dial();

  // The key help on line 25 when the entry wants it (the remote then has lines 1-24);
  // with erase and no bar, line 25 is blanked and given back to the remote.
  void DrawSessionStatus(bool erase);
  // The book editor on this entry; a change of the status bar shows at once.
  void EditSessionEntry();
  // Acts on one key; false when the session is to end. A key for the host that its send
  // queue has no room for is refused with a beep.
  bool HandleKey(uint8_t key, uint8_t scan);
  // Hands a received block to the emulator, watching for a ZModem start when that is on.
  void Receive(const uint8_t* block, int32_t count);

  // True when Escape was pressed; other keys pressed while connecting are dropped.
  bool AbortOnEscape();

  // ALT-L sends the user name at once and the password once the remote has answered it:
  // a login that turns echo off for the password discards what was typed ahead, so a
  // password sent right behind the name is lost. The answer is a password prompt, or
  // LoginQuietMs of quiet after some reply, or nothing for LoginGiveUpMs.
  void StartLogin(int64_t nowMs);
  // Sends the password when its moment has come; nowMs on a monotonic clock.
  void ServiceLogin(int64_t nowMs);
  bool LoginPending() const { return Login.Active; }
  static constexpr int64_t LoginQuietMs = 1000;
  static constexpr int64_t LoginGiveUpMs = 5000;

  // ALT-P: starts a capture of what the remote sends, or stops the one running and says
  // where it went.
  void ToggleCapture();
  // Writes a received block into the running capture; a failed write ends the capture
  // with its message, and the session goes on.
  void CaptureBlock(const uint8_t* block, int32_t count);

  PhoneEntry Entry;
  TCaptureFile Capture;
  std::unique_ptr<TSocket> Socket;
  std::unique_ptr<TTermAnsi> Emulator;
  // Where the emulator's answers to the host go (see TReplyLink).
  std::unique_ptr<TSocketBase> Replies;

 private:
  // Makes the socket for the entry's protocol; false (after its message) when the call
  // cannot be made.
  bool MakeSocket();
  void CountCall();
  void RunLoop();
  // Sleeps until the connection or the keyboard has something, at most SessionWaitMs.
  void WaitForInput();
  // automatic: the remote started it, and waits for the other side.
  void RunTransfer(ZmodemStart kind, bool automatic);

  void SendPassword();
  // Sends bytes to the host through the send queue; false, after a beep, when they did not
  // fit.
  bool SendToHost(const std::string& bytes);
  // What the remote sent since the user name, for the password prompt.
  void NoteLoginReply(const uint8_t* block, int32_t count, int64_t nowMs);

  struct PendingLogin {
    bool Active = false;
    bool Answered = false;
    int64_t GiveUpAt = 0;
    int64_t QuietAt = 0;
    std::string Seen;  // the last bytes received, lower case
  };
  PendingLogin Login;
  // ALT-X during a transfer: the call ends once the transfer has.
  bool HangUpAsked = false;

  TTerminalClient& Client;
  TConsoleScrollback& Console;
  TInput& Keyboard;
};

// One call to `entry` on the client's book.
void DialEntry(TTerminalClient& client, const PhoneEntry& entry);

}  // namespace warden
