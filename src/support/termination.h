#pragma once
// Orderly ends on SIGTERM, SIGHUP and SIGQUIT, and terminal repair on crash signals.
//
// A termination signal only records itself (and interrupts the wait in progress, since
// the handlers are installed without SA_RESTART). Every waiting loop calls
// HonourTermination() after its poll returns; it ends the process with exit(), so the
// registered exit handler runs and the console puts the terminal back.
// A crash signal cannot run the exit handler safely; it only applies the terminal
// settings saved with RememberTerminalSettings() and then dies with the default action.
#include <termios.h>

namespace warden {

void InstallSignalHandlers();
bool TerminationPending();
// Exits with 128 + the signal number when a termination signal has arrived.
void HonourTermination();
// Kept for the crash handler; fd < 0 forgets them.
void RememberTerminalSettings(int fd, const termios& settings);
void ForgetTerminalSettings();

}  // namespace warden
