#pragma once
// The directory's import of a SyncTERM dialing directory: a box asks for the file's path,
// the systems go into the blank entries of the book, and a report box says what became of
// them.
#include <string>

#include "terminal/syncterm_import.h"
#include "terminal/terminal_client.h"

namespace warden {

inline constexpr char SyncTermImportTitle[] = " Import SyncTERM Directory ";

// Asks for the path and imports; true when entries were added (and the book saved).
bool RunSyncTermImport(TTerminalClient& client);

// The report box's four lines.
std::string SyncTermReportLine(int line, const SyncTermImportReport& report);

}  // namespace warden
