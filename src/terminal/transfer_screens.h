#pragma once
// The screens around a ZModem transfer in a terminal session: the progress window, the
// status display the engine refreshes through its status hook, and the two drivers that
// run the engine on the session's connection and put the screen back afterwards.
#include <cstdint>
#include <string>

#include "console/help_keys.h"
#include "console/input.h"
#include "console/output.h"
#include "net/socket_base.h"
#include "terminal/terminal_client.h"
#include "zmodem/zmodem.h"

namespace warden {

inline constexpr uint16_t TransferListSize = 8192;
// Hundredths of a second between refreshes of the status display.
inline constexpr uint16_t TransferStatusInterval = 25;

// Kilobytes a second, rounded, for `bytesDone` since `startTime` (both times seconds of
// the day); 0 until a second has passed, before any byte, and when the clock has passed
// midnight since the start.
int64_t TransferRate(int64_t bytesDone, int32_t startTime, int32_t now);

// The window the status display fills: " Zmodem Upload " or " Zmodem Download ". It stays
// on the screen until the caller puts back what it covered.
void DrawTransferWindow(TOutput& console, bool upload);

// Writes the file name, size, position, errors and rate of the transfer into the window.
void ShowTransferStatus(TOutput& console, const TProtocol& transfer);

// Runs a transfer begun with SendInit or ReceiveInit to its end: the engine's steps, and
// between them one wait on the connection and the keyboard until the engine's next
// deadline. Escape cancels; ALT-X cancels and asks for the hang-up (the answer is true
// then, as when the sysop's terminal has gone); every other key is dropped, so nothing
// typed during a transfer reaches the remote afterwards.
bool RunTransferLoop(TZModem& transfer, TInput& keyboard, TOutput& console);

// The transfer window's keys, one at a time: F1 or "?" shows the window's keys below it
// while the transfer runs on, and the next key takes them away; Escape cancels, ALT-X
// cancels and hangs up; every other key is dropped.
class TTransferKeys {
 public:
  enum class Action : uint8_t { None, Cancel, HangUp };
  explicit TTransferKeys(TOutput& console) : Help(console) {}
  Action Take(uint8_t key, uint8_t scan);
  bool HelpShown() const { return Help.IsOpen(); }
  // The help box's first line: below the window and its shadow.
  static constexpr int HelpTop = 16;

 private:
  THelpBox Help;
};

// Sends one file chosen in the upload browser (which starts in the transfer directory).
// When the remote waits for a sender (its rz started the upload) and nothing is chosen,
// it is sent the cancel, as Escape during the transfer would. True when the sysop asked
// to hang up.
bool ZmodemUpload(TOutput& console, TInput& keyboard, TSocketBase& socket,
                  const std::string& transferDir, bool remoteWaits = false);

// How downloads meet what is already there.
struct TDownloadRules {
  // An existing file may be replaced or appended to when the sender asks for it.
  bool Overwrite = false;
  // A missing transfer directory is made, for this account only, instead of reported.
  bool MakeDir = false;
};

// Makes the transfer directory (mode 0700) when it is missing; false when it is still not
// there as a directory of its own (a link to one does not count).
bool MakeTransferDirectory(const std::string& transferDir);

// Receives the remote's files into the transfer directory; a missing directory is made or
// reported, as the rules say. True when the sysop asked to hang up.
bool ZmodemDownload(TOutput& console, TInput& keyboard, TSocketBase& socket,
                    const std::string& transferDir, const TDownloadRules& rules = {});

// Both drivers on this console and keyboard, with the session's transfer settings, as the
// terminal client takes them.
TTransferScreens MakeTransferScreens(TOutput& console, TInput& keyboard,
                                     const TerminalSettings& settings);

}  // namespace warden
