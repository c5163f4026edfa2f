#pragma once
// Orderly ends on SIGTERM, SIGHUP, SIGQUIT and SIGINT, and terminal repair on crash signals.
//
// A termination signal only records itself (and interrupts the wait in progress, since
// the handlers are installed without SA_RESTART). Every waiting loop calls
// HonourTermination() when its poll is interrupted; it ends the process with exit(), so
// the registered exit handler runs and the console puts the terminal back. A signal that
// lands just before a wait begins would leave that wait to run its full time-out, so
// once one is pending an alarm interrupts the waits every second until one honours it.
// A crash signal cannot run the exit handler safely; it only applies the terminal
// settings saved with RememberTerminalSettings() and then dies with the default action.
#include <termios.h>

namespace warden {

void InstallSignalHandlers();
bool TerminationPending();
// The signal number that is pending, or 0.
int PendingSignal();
// Exits with 128 + the signal number when a termination signal has arrived, unless the
// process is already on its way out (exit() must not be called twice).
void HonourTermination();
// Called by the exit handler first: from here on HonourTermination() leaves the exit in
// progress alone.
void NoteExitStarted();
// True once after the terminal window changed its size (SIGWINCH); the screen loops
// repaint then, since the terminal may have dropped or moved what was drawn.
bool TakeResizeNotice();
// Kept for the crash handler; fd < 0 forgets them.
void RememberTerminalSettings(int fd, const termios& settings);
void ForgetTerminalSettings();

}  // namespace warden
