#pragma once
// The book editor: one phone book entry in a framed form over the current screen. Changes
// are made on a copy and reach the table and the file only once the sysop confirms them.
#include "terminal/terminal_client.h"

namespace warden {

// Shown when the port field holds anything but a number the port can be.
inline constexpr char PortRangeMessage[] = "The port must be a number from 0 to 65535";

// Edits entry n (1..100) of the client's book; the box puts back the screen it covered.
// True when a change was confirmed (and saved).
bool EditPhoneEntry(TTerminalClient& client, int n);

}  // namespace warden
