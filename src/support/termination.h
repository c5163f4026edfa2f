#pragma once
// Orderly ends on SIGTERM, SIGHUP, SIGQUIT and SIGINT, and terminal repair on crash signals.
//
// A termination signal only records itself (and interrupts the wait in progress, since
// the handlers are installed without SA_RESTART). From then on every wait returns at once
// (the common poll helper says Interrupted) and a key read gives Escape, so the screen
// that runs ends the way its Escape ends it: a snoop tells its node, a chat sends its
// end byte and removes its streams, a dialog closes. The main screen then leaves its
// loop and main() returns 128 + the signal number, which runs the exit handler and puts
// the terminal back. Nothing calls exit() from inside a wait, so every session object
// unwinds.
//
// A loop that does not look at the flag would now spin; HonourTermination(), called where
// a wait was interrupted, ends such a process with exit() once the termination has been
// pending for TerminationGraceMs. A signal that lands just before a wait begins is seen by
// the poll helper before it waits; for other waits an alarm interrupts them every second
// while one is pending.
//
// A crash signal cannot run the exit handler safely; it only applies the terminal
// settings saved with RememberTerminalSettings() and then dies with the default action.
#include <termios.h>

namespace warden {

void InstallSignalHandlers();
bool TerminationPending();
// The signal number that is pending, or 0.
int PendingSignal();
// How long the screens have to end by themselves before a pending termination exits.
inline constexpr int TerminationGraceMs = 3000;
// Exits with 128 + the signal number when a termination signal has been pending for
// longer than TerminationGraceMs (a loop that does not end by itself), unless the process
// is already on its way out (exit() must not be called twice).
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
