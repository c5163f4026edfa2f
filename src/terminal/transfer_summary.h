#pragma once
// The box shown when a transfer ends: one line per file (the name as stored, its bytes,
// and how it ended: complete, partial at a position, skipped or refused, and why), then the
// total, the time and the rate. Any key closes it; the caller then puts back the screen.
#include <cstdint>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "zmodem/transfer_outcome.h"

namespace warden {

// Why a file or a transfer ended with `status`, in a few words ("disk full", "cancelled",
// "already here", ...); empty for a plain success.
std::string StatusReason(uint16_t status);

// How one file ended, as its line of the summary says it: "complete", "complete,
// continued", "partial at 3,072: disk full", "skipped: already here", "refused: a link
// or special file", ...
std::string OutcomeText(const TFileOutcome& outcome);

// The line under the files: "3 files, 1,234,567 bytes in 4.2 s, 293 k/sec".
std::string SummaryTotal(const std::vector<TFileOutcome>& outcomes, int64_t elapsedMs);

// The files' lines and the total as they are drawn, each cut to `width` columns; when there
// are more files than `maxFiles`, the last line of the files says how many more there are.
std::vector<std::string> SummaryLines(const std::vector<TFileOutcome>& outcomes, int64_t elapsedMs,
                                      std::size_t width, std::size_t maxFiles, bool utf8Terminal);

// Draws the box over the screen, waits for any key on `keyboard` (not on one that reads
// nothing) and leaves the box's drawing for the caller to cover.
void ShowTransferSummary(TOutput& console, TInput& keyboard,
                         const std::vector<TFileOutcome>& outcomes, bool upload, int64_t elapsedMs);

}  // namespace warden
