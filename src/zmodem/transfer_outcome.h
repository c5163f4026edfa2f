#pragma once
// What became of each file of a transfer, kept for the summary shown when it ends: the
// name as stored (or as sent), how far it got, and how it was placed beside what was
// already on disk.
#include <cstdint>
#include <string>

namespace warden {

enum class FileResult : uint8_t { Complete, Partial, Skipped, Refused, Failed };

enum class FilePlacement : uint8_t { New, Continued, Renamed, Replaced, Appended };

struct TFileOutcome {
  std::string Name;
  // Bytes of the file on disk at its end (received) or bytes the receiver acknowledged
  // (sent).
  int64_t Bytes = 0;
  FileResult Result = FileResult::Failed;
  FilePlacement Placement = FilePlacement::New;
  // The transfer status that ended the file (PsOk, PsCancelled, PsSkipProtected, ...):
  // the summary turns it into the reason it shows.
  uint16_t Status = 0;
};

}  // namespace warden
