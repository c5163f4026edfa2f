#pragma once
// Files Warden makes afresh in the transfer directory (session captures, saved
// scrollbacks): a name that is taken, by a file or a link, is never opened; the next free
// one is taken instead. Nothing is ever overwritten.
#include <ctime>
#include <string>

#include "support/file_access.h"

namespace warden {

// The local time as "YYYYmmdd-HHMMSS", for file names.
std::string FileStamp(std::time_t when);

// A text (an entry's name) made fit for a file name: letters, digits, "-", "_" and "."
// stay, runs of anything else become one "_"; at most 40 characters; "session" when
// nothing is left. Never "." or "..", never a "/".
std::string FileNamePart(const std::string& text);

// The directory exists, or is made with mode 0700 (its parent must exist); false when it
// is not there afterwards.
bool PrepareTransferDir(const std::string& dir);

// Creates `dir` + `stem` + `ext` (dir ends in "/"), or, when that name is taken,
// `stem` + "-2" + `ext` and so on up to "-99": exclusively, never through a link, mode
// 0600, for writing. `path` is the name made. False (errno telling why) when none could be.
[[nodiscard]] bool CreateNewFile(TFile& file, const std::string& dir, const std::string& stem,
                                 const std::string& ext, std::string& path);

// `before` + `path` + `after` cut to what a message box holds (74 characters): a path too
// long loses its start, shown as "...", so the file's name stays readable.
std::string MessageWithPath(const std::string& before, const std::string& path,
                            const std::string& after = "");

}  // namespace warden
