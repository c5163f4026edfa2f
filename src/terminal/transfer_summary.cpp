/*
 * Turns the outcomes of a finished transfer into a box of text lines and waits for a key.
 * ShowTransferSummary sizes the list to the screen, SummaryLines builds one line per file shown,
 * and the status codes become short reasons on the way. The total is the last line in every case,
 * and the box relies on that to colour it. The text is built without touching the console, so
 * layout and wording can change apart from the drawing.
 */
#include "terminal/transfer_summary.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "console/menu_box.h"
#include "console/safe_text.h"
#include "support/file_access.h"
#include "support/text_utils.h"
#include "zmodem/protocol.h"

namespace warden {
namespace {

constexpr uint8_t LineAttr = 0x70;
constexpr uint8_t TotalAttr = 0x71;
constexpr int BoxLeft = 3;
constexpr int BoxRight = 78;
// Columns inside the frame, one blank either side.
constexpr std::size_t TextWidth = BoxRight - BoxLeft - 3;
// A file's line is 22 for the name, a blank, 13 for the bytes and two blanks: 38 of the 72
// columns, which leaves 34 for the outcome. Thirteen columns hold a count up to 9,999,999,999.
constexpr std::size_t NameWidth = 22;
constexpr std::size_t BytesWidth = 13;

// The clamp comes before the cast: a negative count would otherwise turn into a huge unsigned
// number.
std::string Count(int64_t value) {
  return WithCommas(static_cast<uint64_t>(std::max<int64_t>(value, 0)));
}

// Text already as wide as the column comes back whole, so a long number pushes the line out rather
// than losing digits.
std::string PadLeftTo(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A status without a reason, such as PsOk, leaves the bare word with no colon after it.
std::string Reasoned(const char* what, uint16_t status) {
  const std::string reason = StatusReason(status);
  return reason.empty() ? what : std::string(what) + ": " + reason;
}

}  // namespace

std::string StatusReason(uint16_t status) {
  switch (status) {
    case PsOk:
    case PsFileComplete:
      return "";
    case PsDiskFull:
      return "disk full";
    case PsCancelled:
      return "cancelled";
    case PsTimeout:
      return "no answer";
    case PsTooManyErrors:
      return "too many errors";
    case PsNoProgress:
      return "no progress";
    case PsBadSubpackets:
      return "too many bad blocks";
    case PsUnexpected:
      return "protocol error";
    case PsShortWrite:
      return "write failed";
    case PsNotOpen:
      return "file not open";
    case PsFileTooLarge:
      return "too large for ZModem";
    case PsReceiverSkipped:
      return "by the receiver";
    case PsSkipAbsent:
      return "not here to update";
    case PsSkipProtected:
      return "kept by the sender's rule";
    case PsSkipIdentical:
      return "already here";
    case PsRefusedNotPlain:
      return "a link or special file";
    case PsRefusedName:
      return "unusable name";
    case PsNoFreeName:
      return "no free name";
    case StatusNotFound:
      return "not found";
    case StatusAccessDenied:
      return "in use";
    case StatusNoPermission:
      return "no permission";
    case StatusNotPlainFile:
      return "not a plain file";
    default:
      break;
  }
  // Such a status carries a system error number on top of StatusFailed: if no case above has taken
  // the value, StatusFailed + 5 gives the text of strerror(5). The first letter is lowered because
  // the text follows a colon, and the cast is needed because tolower is undefined for negative
  // characters.
  if (status > StatusFailed && status < StatusFailed + 200) {
    std::string text = std::strerror(status - StatusFailed);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<uint8_t>(text[0])));
    return text;
  }
  return "error " + std::to_string(status);
}

std::string OutcomeText(const TFileOutcome& outcome) {
  // A complete file is described by its placement and its status is not looked at; the other
  // results are explained by their status, as in "partial at 1,024: cancelled".
  switch (outcome.Result) {
    case FileResult::Complete:
      switch (outcome.Placement) {
        case FilePlacement::Continued:
          return "complete, continued";
        case FilePlacement::Renamed:
          return "complete, new name";
        case FilePlacement::Replaced:
          return "complete, replaced";
        case FilePlacement::Appended:
          return "complete, appended";
        case FilePlacement::New:
          break;
      }
      return "complete";
    case FileResult::Partial:
      return Reasoned(("partial at " + Count(outcome.Bytes)).c_str(), outcome.Status);
    case FileResult::Skipped:
      return Reasoned("skipped", outcome.Status);
    case FileResult::Refused:
      return Reasoned("refused", outcome.Status);
    case FileResult::Failed:
      break;
  }
  return Reasoned("failed", outcome.Status);
}

std::string SummaryTotal(const std::vector<TFileOutcome>& outcomes, int64_t elapsedMs) {
  int64_t bytes = 0;
  for (const TFileOutcome& o : outcomes) {
    // Skipped, refused and failed files still count as files in the total, but their bytes do not.
    if (o.Result == FileResult::Complete || o.Result == FileResult::Partial) bytes += o.Bytes;
  }
  const int64_t ms = std::max<int64_t>(elapsedMs, 0);
  // Tenths are cut, not rounded: 12,345 ms reads as 12.3.
  const std::string seconds = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
  // A rate needs a measurable time: under a tenth of a second it would only be noise.
  const int64_t rate = ms >= 100 ? bytes * 1000 / ms / 1024 : 0;
  const std::size_t files = outcomes.size();
  return std::to_string(files) + (files == 1 ? " file, " : " files, ") + Count(bytes) +
         (bytes == 1 ? " byte in " : " bytes in ") + seconds + " s, " + Count(rate) + " k/sec";
}

// Gives at most maxFiles lines plus the total when maxFiles is at least 1. With no outcomes, a
// sentence saying so stands in for the files, still followed by the total.
std::vector<std::string> SummaryLines(const std::vector<TFileOutcome>& outcomes, int64_t elapsedMs,
                                      std::size_t width, std::size_t maxFiles, bool utf8Terminal) {
  std::vector<std::string> lines;
  // When the files do not all fit, one line is given up for the "more" line: 20 files with room
  // for 17 show 16 and "... and 4 more files".
  const std::size_t shown =
      outcomes.size() <= maxFiles ? outcomes.size() : (maxFiles > 0 ? maxFiles - 1 : 0);
  for (std::size_t i = 0; i < shown; ++i) {
    const TFileOutcome& o = outcomes[i];
    // The name is the remote's choice: control bytes in it are shown, not obeyed.
    std::string name = SafeText(o.Name, utf8Terminal);
    // Measured after SafeText, since that is the text the column has to hold; a longer name keeps
    // 21 characters and ends in "~".
    if (name.size() > NameWidth) name = name.substr(0, NameWidth - 1) + "~";
    std::string line = PadRight(name, static_cast<int>(NameWidth)) + " " +
                       PadLeftTo(Count(o.Bytes), BytesWidth) + "  " + OutcomeText(o);
    lines.push_back(line.substr(0, width));
  }
  if (shown < outcomes.size()) {
    const std::size_t more = outcomes.size() - shown;
    lines.push_back(("... and " + std::to_string(more) + (more == 1 ? " more file" : " more files"))
                        .substr(0, width));
  }
  if (outcomes.empty()) lines.push_back(std::string("No file was transferred.").substr(0, width));
  lines.push_back(SummaryTotal(outcomes, elapsedMs).substr(0, width));
  return lines;
}

// The box is not closed here: the transfer drivers call this inside WithTransferWindow, which puts
// the saved screen back afterwards.
void ShowTransferSummary(TOutput& console, TInput& keyboard,
                         const std::vector<TFileOutcome>& outcomes, bool upload,
                         int64_t elapsedMs) {
  const int rows = console.ScreenRows > 0 ? console.ScreenRows : 25;
  // The frame, a blank line, the files, the total, the prompt and the frame again.
  const std::size_t maxFiles = static_cast<std::size_t>(std::max(rows - 8, 1));
  const std::vector<std::string> lines =
      SummaryLines(outcomes, elapsedMs, TextWidth, maxFiles, console.UTF8Mode);
  // The five extra rows are the two frame lines, a blank above the list, the prompt and a blank
  // below it. On 25 rows the fullest list is 17 file lines and the total, so the height is 23 and
  // the box runs from row 2 to row 24.
  const int height = static_cast<int>(lines.size()) + 5;
  const int top = std::max((rows - height) / 2 + 1, 1);
  TMenuBox box(console);
  box.Title = upload ? " Zmodem Upload ended " : " Zmodem Download ended ";
  box.Open(BoxLeft, top, BoxRight, top + height - 1);
  int y = top + 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool total = i + 1 == lines.size();
    console.WriteXY(BoxLeft + 2, y++, total ? TotalAttr : LineAttr,
                    PadRight(lines[i], static_cast<int>(TextWidth)));
  }
  const std::string prompt = "Press any key";
  // Centred over the full 76 columns of the box: (76 - 13) / 2 is 31, so the prompt starts at
  // column 34. The loop has left y on the row just after the total.
  console.WriteXY(BoxLeft + static_cast<int>((BoxRight - BoxLeft + 1 - prompt.size()) / 2), y,
                  TotalAttr, prompt);
  console.BufFlush();
  // A keyboard that reads nothing (no terminal) could never close it.
  if (keyboard.InputFd() < 0) return;
  // An extended key arrives as a zero and its scan code: both are this box's.
  if (keyboard.InputOpen && keyboard.ReadKey() == 0 && keyboard.KeyPressed()) keyboard.ReadKey();
}

}  // namespace warden
