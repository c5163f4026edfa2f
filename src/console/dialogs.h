#pragma once
// Small fixed-layout dialogs shared by the monitor screens and the terminal client.
// Each call creates its widgets, runs to completion and frees them again.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/output.h"
#include "support/capture_file.h"

namespace warden {

// Message box types.
inline constexpr int MsgOk = 0;       // " OK " button, waits for one key, screen restored
inline constexpr int MsgYesNo = 1;    // " YES " / " NO ", waits for a decision, screen restored
inline constexpr int MsgNotice = 2;   // no wait, box left on screen for the next screen to replace
inline constexpr int MsgPassing = 3;  // no wait, box drawn and removed again at once

// The longest text a message box holds: it then spans the whole screen's width.
inline constexpr int MaxMsgText = 76;

// A centred message box; true for every type except a type 1 answered no. A type 1
// starts on YES; Escape answers it no.
bool ShowMsgBox(TOutput& console, int type, const std::string& text);

// The answer to a yes/no question. Escape is an answer of its own, so that a question
// asked on the way out of a screen can take the sysop back into it.
enum class Answer { Yes, No, Escape };
// Which button a question starts on. A question that acts on a live user or deletes
// something starts on No, so that Enter pressed out of habit does no harm.
enum class StartOn { Yes, No };
Answer AskYesNo(TOutput& console, const std::string& text, StartOn start);

// The question `before` + `target` + `after` with the target cut so that the whole
// stays within a message box; the target's control bytes drawn as placeholders.
std::string FitQuestion(const std::string& before, const std::string& target,
                        const std::string& after, bool utf8Terminal);

// A type 0 box that also closes by itself after `timeoutMs`: for a notice that must not
// hold up a screen that goes on by itself (the main screen's refresh and auto-snoop).
void ShowMsgBoxFor(TOutput& console, const std::string& text, int timeoutMs);

// A box of several lines with an " OK " button, waiting for one key; the screen under
// it comes back. Lines longer than a box holds are cut.
void ShowMsgLines(TOutput& console, const std::vector<std::string>& lines,
                  const std::string& title = " Info ");

// A pop-up command list from "K-Label|K-Label|..."; returns the chosen item's key,
// 27 for Escape. `onHelp`, when given, shows the list's keys (F1 or "?").
uint8_t ShowBarMenu(TOutput& console, int line, const std::string& description,
                    const std::function<void()>& onHelp = nullptr);

// ALT-P in a session or a snoop: stops a running capture and says where it went, or starts
// one for `label` in `dir` and says why it could not. `redrawStatus` redraws the status
// line, whose mark shows whether a capture runs, after the capture started or stopped.
void ToggleCaptureFile(TOutput& console, TCaptureFile& capture, const std::string& dir,
                       const std::string& label, const std::function<void()>& redrawStatus);
// Copies received bytes into a running capture. A write that fails has ended the capture:
// the status line is redrawn and the sysop told why.
void CaptureReceived(TOutput& console, TCaptureFile& capture, const uint8_t* data, int32_t count,
                     const std::function<void()>& redrawStatus);
// The session is over: a capture still running is stopped, and unless the program is being
// ended, the sysop is told where it went.
void EndCapture(TOutput& console, TCaptureFile& capture);

// 0 cancelled, 1 "Zmodem: Download", 2 "Zmodem: Upload".
int AskTransferType(TOutput& console);

}  // namespace warden
