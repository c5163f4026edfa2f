#pragma once
// Small fixed-layout dialogs shared by the monitor screens and the terminal client.
// Each call creates its widgets, runs to completion and frees them again.
#include <cstdint>
#include <string>

#include "console/output.h"

namespace warden {

// Message box types.
inline constexpr int MsgOk = 0;       // " OK " button, waits for one key, screen restored
inline constexpr int MsgYesNo = 1;    // " YES " / " NO ", waits for a decision, screen restored
inline constexpr int MsgNotice = 2;   // no wait, box left on screen for the next screen to replace
inline constexpr int MsgPassing = 3;  // no wait, box drawn and removed again at once

// The monitor's id shown in window titles; the application sets it from its settings at
// start-up (the console layer cannot see the settings themselves).
inline std::string TitleMonitorId;

// A centred message box; true for every type except a type 1 answered no.
bool ShowMsgBox(TOutput& console, int type, const std::string& text);

// A pop-up command list from "K-Label|K-Label|..."; returns the chosen item's key,
// 27 for Escape.
uint8_t ShowBarMenu(TOutput& console, int line, const std::string& description);

// The title with the monitor's id appended when one is set.
std::string DecorateTitle(const std::string& title);

// 0 cancelled, 1 "Zmodem: Download", 2 "Zmodem: Upload".
int AskTransferType(TOutput& console);

}  // namespace warden
