/*
 * Checks the wording of a finished transfer's summary at three levels: the text for one file's
 * outcome, the totals line, and the list and box that combine them. Outcome records are built by
 * hand through one helper, so no transfer runs. The elapsed milliseconds are passed in wherever a
 * time or rate is shown, which keeps those numbers fixed. Most checks compare returned strings;
 * the last test draws on a test console with fed keys and reads the screen back row by row.
 */
#include "terminal/transfer_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "zmodem/protocol.h"

namespace warden {
namespace {

// Status 0 reads as "complete" just as PsFileComplete does, and the renamed, replaced and appended
// cases rely on that.
TFileOutcome Outcome(const std::string& name, int64_t bytes, FileResult result,
                     FilePlacement placement = FilePlacement::New, uint16_t status = 0) {
  TFileOutcome o;
  o.Name = name;
  o.Bytes = bytes;
  o.Result = result;
  o.Placement = placement;
  o.Status = status;
  return o;
}

// The result picks the first word, and the rest depends on it: a completed file adds its placement
// unless it is New, a partial one its byte count and reason, the others only the reason. A
// continued file that stops early therefore reads "partial at 1,234,567: cancelled", with no word
// of the continuation. A status without a text of its own falls back to its number, as 7777 does.
TEST(TransferSummary, EachEndingIsSaidWithItsReason) {
  const struct {
    TFileOutcome Outcome;
    const char* Text;
  } cases[] = {
      {Outcome("a", 10, FileResult::Complete, FilePlacement::New, PsFileComplete), "complete"},
      {Outcome("a", 10, FileResult::Complete, FilePlacement::Continued, PsFileComplete),
       "complete, continued"},
      {Outcome("a.1", 10, FileResult::Complete, FilePlacement::Renamed), "complete, new name"},
      {Outcome("a", 10, FileResult::Complete, FilePlacement::Replaced), "complete, replaced"},
      {Outcome("a", 10, FileResult::Complete, FilePlacement::Appended), "complete, appended"},
      {Outcome("a", 3072, FileResult::Partial, FilePlacement::New, PsDiskFull),
       "partial at 3,072: disk full"},
      {Outcome("a", 1234567, FileResult::Partial, FilePlacement::Continued, PsCancelled),
       "partial at 1,234,567: cancelled"},
      {Outcome("a", 5, FileResult::Partial, FilePlacement::New, PsTooManyErrors),
       "partial at 5: too many errors"},
      {Outcome("a", 8192, FileResult::Partial, FilePlacement::New, PsNoProgress),
       "partial at 8,192: no progress"},
      {Outcome("a", 0, FileResult::Skipped, FilePlacement::New, PsSkipIdentical),
       "skipped: already here"},
      {Outcome("a", 0, FileResult::Skipped, FilePlacement::New, PsSkipProtected),
       "skipped: kept by the sender's rule"},
      {Outcome("a", 0, FileResult::Skipped, FilePlacement::New, PsReceiverSkipped),
       "skipped: by the receiver"},
      {Outcome("a", 0, FileResult::Refused, FilePlacement::New, PsRefusedNotPlain),
       "refused: a link or special file"},
      {Outcome("a", 0, FileResult::Refused, FilePlacement::New, PsFileTooLarge),
       "refused: too large for ZModem"},
      {Outcome("a", 0, FileResult::Failed, FilePlacement::New, PsDiskFull), "failed: disk full"},
      {Outcome("a", 0, FileResult::Failed, FilePlacement::New, 13), "failed: no permission"},
      {Outcome("a", 0, FileResult::Failed, FilePlacement::New, 1000 + 5),
       "failed: input/output error"},
      {Outcome("a", 0, FileResult::Failed, FilePlacement::New, 7777), "failed: error 7777"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutcomeText(c.Outcome), c.Text) << c.Text;
}

TEST(TransferSummary, TotalCountsWhatIsOnDiskWithTimeAndRate) {
  const std::vector<TFileOutcome> files = {
      Outcome("a", 1048576, FileResult::Complete), Outcome("b", 1048576, FileResult::Partial),
      Outcome("c", 0, FileResult::Skipped), Outcome("d", 0, FileResult::Refused)};
  // Skipped and refused files count as files but add no bytes, while a partial file adds what it
  // got: 2 x 1,048,576 = 2,097,152 bytes. Over 2 s that is 1,048,576 bytes a second, and k is
  // 1,024 bytes, hence 1,024 k/sec.
  EXPECT_EQ(SummaryTotal(files, 2000), "4 files, 2,097,152 bytes in 2.0 s, 1,024 k/sec");
  // The rate uses the exact milliseconds, not the rounded seconds on display: 2,097,152 / 2.549 /
  // 1,024 is about 803, whereas 2.5 s would give 819.
  EXPECT_EQ(SummaryTotal(files, 2549), "4 files, 2,097,152 bytes in 2.5 s, 803 k/sec");
  // Too short to tell a rate.
  EXPECT_EQ(SummaryTotal(files, 40), "4 files, 2,097,152 bytes in 0.0 s, 0 k/sec");
  // One file and one byte take the singular; zero, below, takes the plural.
  EXPECT_EQ(SummaryTotal({Outcome("x", 1, FileResult::Complete)}, 1000),
            "1 file, 1 byte in 1.0 s, 0 k/sec");
  EXPECT_EQ(SummaryTotal({}, 1500), "0 files, 0 bytes in 1.5 s, 0 k/sec");
}

TEST(TransferSummary, LinesShowSafeNamesAndSayHowManyMoreThereAre) {
  std::vector<TFileOutcome> files = {
      Outcome("ok.zip", 12345, FileResult::Complete),
      Outcome("x\x1b]0;t\x07", 1, FileResult::Complete),
      Outcome(std::string(40, 'n') + ".txt", 2, FileResult::Complete)};
  // Arguments 74 and 10 limit the line width and the number of lines above the total. Three files
  // fit, so there are three lines and the total.
  std::vector<std::string> lines = SummaryLines(files, 1000, 74, 10, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 6), "ok.zip");
  EXPECT_NE(lines[0].find("12,345  complete"), std::string::npos) << lines[0];
  // The escape and bell bytes each become \xfa, so a received name cannot send a control sequence
  // to the terminal.
  EXPECT_EQ(lines[1].substr(0, 7), "x\xfa]0;t\xfa");
  // The name is 44 characters long; its column holds 22, and the last of them becomes "~" to mark
  // the cut.
  EXPECT_EQ(lines[2].substr(0, 22), std::string(21, 'n') + "~");
  EXPECT_EQ(lines[3], SummaryTotal(files, 1000));
  for (const std::string& l : lines) EXPECT_LE(l.size(), 74u);

  for (int i = 0; i < 20; ++i)
    files.push_back(Outcome("f" + std::to_string(i), 1, FileResult::Complete));
  // Now 23 files compete for 10 lines: nine are listed, the tenth line stands for the other 14,
  // and the total follows as the eleventh.
  lines = SummaryLines(files, 1000, 74, 10, false);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], "... and 14 more files");
  EXPECT_EQ(SummaryLines({}, 0, 74, 10, false).front(), "No file was transferred.");
}

TEST(TransferSummary, BoxShowsEveryFileAndTakesOneKey) {
  TestConsole tc;
  const std::vector<TFileOutcome> files = {
      Outcome("report.txt.1", 512, FileResult::Complete, FilePlacement::Renamed),
      Outcome("big.iso", 3072, FileResult::Partial, FilePlacement::Continued, PsDiskFull),
      Outcome("linked", 0, FileResult::Refused, FilePlacement::New, PsRefusedNotPlain)};
  TInput keyboard;
  {
    // "a" closes the box; "b" is typed after it and stays for the session.
    KeyFeed keys("ab");
    TInput fed;
    ShowTransferSummary(tc.Con, fed, files, false, 3000);
    EXPECT_TRUE(fed.KeyPressed());
    EXPECT_EQ(fed.ReadKey(), 'b');
  }
  std::string screen;
  // The newline after each row keeps a search from matching text that runs from one row into the
  // next.
  for (int y = 1; y <= 25; ++y) screen += tc.Line(y) + "\n";
  EXPECT_NE(screen.find(" Zmodem Download ended "), std::string::npos) << screen;
  EXPECT_NE(screen.find("report.txt.1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("complete, new name"), std::string::npos) << screen;
  EXPECT_NE(screen.find("partial at 3,072: disk full"), std::string::npos) << screen;
  EXPECT_NE(screen.find("refused: a link or special file"), std::string::npos) << screen;
  // 512 + 3,072 + 0 = 3,584 bytes; over 3 s that is about 1.17 k a second, shown as 1.
  EXPECT_NE(screen.find("3 files, 3,584 bytes in 3.0 s, 1 k/sec"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Press any key"), std::string::npos) << screen;
}

}  // namespace
}  // namespace warden
