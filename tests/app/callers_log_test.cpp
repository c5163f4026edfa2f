// The callers log: the line format both ways, damaged and hostile lines skipped, only the
// last MiB of a huge file read, no FIFO, device or link ever opened, and the sessions the
// node list reports turned into finished lines.
#include "app/callers_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

// The times are fixed texts of 19 characters, the full length the parser asks for, so expected
// lines do not depend on a clock or time zone.
CallerSession Sample(int node, const std::string& user) {
  CallerSession s;
  s.Node = node;
  s.User = user;
  s.FirstSeen = "2027-01-02 18:00:00";
  s.LastSeen = "2027-01-02 18:05:30";
  s.Actions = {"Main Menu", "File Area", "Logging off"};
  return s;
}

TEST(CallerLogLine, WritesOneLineAndReadsItBack) {
  CallerSession s = Sample(3, "Demo Caller");
  EXPECT_EQ(CallerLogLine(s),
            "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tDemo Caller\tMain Menu\tFile "
            "Area\tLogging off\n");
  // Texts from the BBS holding what would break the line are escaped and come back whole.
  s.User = "Tab\there\\back\nnew";
  // Covers an escape sequence, an empty text, a byte above ASCII and DEL. The empty action must
  // come back as an empty field in its place, not vanish.
  s.Actions = {"\x1b[2J", "", "caf\x82", std::string(1, '\x7f')};
  const std::string line = CallerLogLine(s);
  // The first line end found is also the last character, so nothing inside the texts can split the
  // record in two.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The backslash is escaped too; otherwise a name that itself holds \x41 would be read back as
  // the letter A.
  EXPECT_NE(line.find("Tab\\x09here\\x5Cback\\x0Anew"), std::string::npos) << line;
  CallerSession back;
  // The parser takes a line without its line end, so that character is cut off first.
  ASSERT_TRUE(ParseCallerLogLine(std::string_view(line).substr(0, line.size() - 1), back));
  EXPECT_EQ(back, s);
  // A session with no actions ends after the user field and must not come back with one empty
  // action.
  s.Actions.clear();
  ASSERT_TRUE(ParseCallerLogLine(CallerLogLine(s).substr(0, CallerLogLine(s).size() - 1), back));
  EXPECT_EQ(back, s);
}

TEST(CallerLogLine, DamagedLinesAreRefused) {
  const std::string good = "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tBob\tMain Menu";
  CallerSession s;
  ASSERT_TRUE(ParseCallerLogLine(good, s));
  // A carriage return at the end is tolerated, so a log with CRLF line ends still reads.
  ASSERT_TRUE(ParseCallerLogLine(good + "\r", s));
  // Builds 21 actions, one more than a line may hold.
  std::string tooMany = "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tBob";
  for (int i = 0; i < 21; ++i) tooMany += "\ta" + std::to_string(i);
  // From the third entry on, each line departs from a good one in a single place, so an accepted
  // line points to the one rule that failed. Nodes 0 and 256 lie just outside 1 to 255, the long
  // number exceeds 32 bits, and a user of 31 or an action of 51 characters is too long.
  const std::string bad[] = {
      "",
      "garbage",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3",
      "2027-01-02 18:00\t2027-01-02 18:05:30\t3\tBob",
      "2027-01-02 18:00:00\t2027-01-02x18:05:30\t3\tBob",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t0\tBob",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t256\tBob",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t-3\tBob",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t99999999999\tBob",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tB\\x4",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tB\\q41",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tB\\xZZ",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tB\x01raw",
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\t" + std::string(31, 'u'),
      "2027-01-02 18:00:00\t2027-01-02 18:05:30\t3\tBob\t" + std::string(51, 'a'),
      tooMany,
  };
  for (const std::string& line : bad) EXPECT_FALSE(ParseCallerLogLine(line, s)) << line;
}

TEST(ParseCallersLog, NewestFirstSkippingDamageAndCuttingAtTheLimit) {
  std::string text;
  for (int i = 1; i <= 10; ++i) {
    text += CallerLogLine(Sample(i % 8 + 1, "User " + std::to_string(i)));
    // Damage follows sessions 3, 6 and 9, with an empty line after it, so skipping has to work
    // between good lines and not just at the ends.
    if (i % 3 == 0) text += "damaged line\n\n";
  }
  const auto all = ParseCallersLog(text, true);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front().User, "User 10");
  EXPECT_EQ(all.back().User, "User 1");
  // The limit counts from the newest session, so 4 leaves users 10, 9, 8 and 7.
  const auto few = ParseCallersLog(text, true, 4);
  ASSERT_EQ(few.size(), 4u);
  EXPECT_EQ(few.back().User, "User 7");
  // A tail cut from a longer file: its first, partial line is not taken.
  const std::string line = CallerLogLine(Sample(2, "Whole"));
  // With false the first line is dropped even when it happens to be whole, because the parser
  // cannot tell that from a cut one.
  EXPECT_EQ(ParseCallersLog(line + line, false).size(), 1u);
  EXPECT_EQ(ParseCallersLog(line.substr(5) + line, false).size(), 1u);
  EXPECT_TRUE(ParseCallersLog(line.substr(5), false).empty());
  // The last line being written, without its end yet, counts as it stands.
  EXPECT_EQ(ParseCallersLog(line + line.substr(0, line.size() - 1), true).size(), 2u);
}

TEST(ReadCallersLog, AHugeLogIsReadFromItsLastMebibyteOnly) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir / "warden.log";
  {
    // The inner block closes the stream, which flushes the file before it is read.
    std::ofstream out(path, std::ios::binary);
    // 40 MiB of damage, then 600 good lines: only the last 500 are listed.
    const std::string junk(1 << 20, '\xff');
    // The junk has no line end until the 40 MiB are written, so the last MiB begins in the middle
    // of one huge damaged line.
    for (int i = 0; i < 40; ++i) out << junk;
    out << "\n";
    for (int i = 1; i <= 600; ++i) out << CallerLogLine(Sample(1, "User " + std::to_string(i)));
  }
  std::vector<CallerSession> sessions;
  ASSERT_EQ(ReadCallersLog(path, sessions), LogRead::Ok);
  // The 600 good lines take about 50 KB and lie well within the last MiB, so it is the list limit
  // that cuts here: 600 down to 101 makes 500.
  ASSERT_EQ(sessions.size(), CallersListSize);
  EXPECT_EQ(sessions.front().User, "User 600");
  EXPECT_EQ(sessions.back().User, "User 101");
}

TEST(ReadCallersLog, OnlyAPlainFileIsRead) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::vector<CallerSession> sessions;
  // Missing is told apart from Unreadable because the callers list shows a different message for
  // each.
  EXPECT_EQ(ReadCallersLog(dir / "warden.log", sessions), LogRead::Missing);
  // A FIFO would block the main screen for as long as no one writes it.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadCallersLog(dir / "fifo", sessions), LogRead::Unreadable);
  // This device opens and reads without error but has no end, so it has to be refused for what it
  // is.
  EXPECT_EQ(ReadCallersLog("/dev/zero", sessions), LogRead::Unreadable);
  EXPECT_EQ(ReadCallersLog(dir.Path(), sessions), LogRead::Unreadable);
  std::ofstream(dir / "real") << CallerLogLine(Sample(1, "Linked"));
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  // The link is refused although it leads to a good log; reading the target by its own name works
  // right after.
  EXPECT_EQ(ReadCallersLog(dir / "link", sessions), LogRead::Unreadable);
  EXPECT_EQ(ReadCallersLog(dir / "real", sessions), LogRead::Ok);
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(AppendCallerLog, AppendsAndNeverWritesThroughALink) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir / "warden.log";
  ASSERT_TRUE(AppendCallerLog(path, Sample(1, "One")));
  ASSERT_TRUE(AppendCallerLog(path, Sample(2, "Two")));
  EXPECT_EQ(test::FileText(path),
            CallerLogLine(Sample(1, "One")) + CallerLogLine(Sample(2, "Two")));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file was created by the first append. It must be open to its owner alone, whatever the
  // umask leaves of other modes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A log cut in the middle of a line: the next session still gets a line of its own.
  std::ofstream(path, std::ios::app) << "2027-01-02 18:00:00\t2027";
  // The append has to end the broken line first. Joined to it, the new session would be lost as
  // part of a damaged line.
  ASSERT_TRUE(AppendCallerLog(path, Sample(3, "Three")));
  std::vector<CallerSession> sessions;
  ASSERT_EQ(ReadCallersLog(path, sessions), LogRead::Ok);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].User, "Three");

  std::ofstream(dir / "victim") << "precious";
  const std::string viaSymlink = dir / "sym.log";
  ASSERT_EQ(symlink((dir / "victim").c_str(), viaSymlink.c_str()), 0);
  EXPECT_FALSE(AppendCallerLog(viaSymlink, Sample(1, "x")));
  const std::string viaHardLink = dir / "hard.log";
  // A hard link looks like any regular file when opened, so turning down symbolic links does not
  // cover it.
  ASSERT_EQ(link((dir / "victim").c_str(), viaHardLink.c_str()), 0);
  EXPECT_FALSE(AppendCallerLog(viaHardLink, Sample(1, "x")));
  EXPECT_EQ(test::FileText(dir / "victim"), "precious");
  ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  // Opening a FIFO for writing can wait until a reader comes, so this must fail at once instead of
  // hanging.
  EXPECT_FALSE(AppendCallerLog(dir / "fifo.log", Sample(1, "x")));
  EXPECT_FALSE(AppendCallerLog(dir / "no/such/warden.log", Sample(1, "x")));
}

TEST(CallersLogTracker, EachSessionIsOneLineWithItsActionsOnceInOrder) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  // The log writes local time, so the zone is fixed to make the expected texts hold on any
  // machine. The setting stays in force for later tests in the same process.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t t0 = 1798912800;  // 2027-01-02 18:00:00 UTC
  TCallersLog log(dir / "warden.log");
  log.Seen(3, 100, "Bob", "Main Menu", t0);
  log.Seen(3, 100, "Bob", "File Area", t0 + 5);
  // A repeated action is not listed again, but the report still moves the last-seen time on to
  // 18:00:10.
  log.Seen(3, 100, "Bob", "Main Menu", t0 + 10);
  log.Seen(1, 200, "Ann", "Reading mail", t0 + 10);
  // Nothing is written while sessions are open; a line appears once its session is over.
  EXPECT_EQ(test::FileText(log.FilePath()), "");
  log.Idle(3);
  // The second call finds no open session on the node and must not write Bob's line again.
  log.Idle(3);
  EXPECT_EQ(test::FileText(log.FilePath()),
            "2027-01-02 18:00:00\t2027-01-02 18:00:10\t3\tBob\tMain Menu\tFile Area\n");
  // A new session id or another user on the node is another session.
  log.Seen(1, 201, "Ann", "Main Menu", t0 + 20);
  // The id stays 201 and the user changes, which is enough to end Ann's second session.
  log.Seen(1, 201, "Cy", "Main Menu", t0 + 25);
  log.EndAll();
  std::vector<CallerSession> sessions;
  ASSERT_EQ(ReadCallersLog(log.FilePath(), sessions), LogRead::Ok);
  // Bob, Ann with id 200, Ann with id 201, and Cy, whose session EndAll closes.
  ASSERT_EQ(sessions.size(), 4u);
  EXPECT_EQ(sessions[0].User, "Cy");
  EXPECT_EQ(sessions[1].User, "Ann");
  EXPECT_EQ(sessions[1].Actions, (std::vector<std::string>{"Main Menu"}));
  EXPECT_EQ(sessions[2].User, "Ann");
  EXPECT_EQ(sessions[2].Actions, (std::vector<std::string>{"Reading mail"}));
  // The time is that of the session's own last report, not of the report 10 seconds later that
  // ended it.
  EXPECT_EQ(sessions[2].LastSeen, "2027-01-02 18:00:10");
  EXPECT_FALSE(log.WriteFailed);
}

TEST(CallersLogTracker, AtMostTwentyActionsAreKept) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  TCallersLog log(dir / "warden.log");
  for (int i = 0; i < 30; ++i) log.Seen(2, 7, "Busy", "Action " + std::to_string(i), 1000 + i);
  // The list is already full with actions 0 to 19, so this overlong text is dropped and "Action
  // 19" stays last.
  log.Seen(2, 7, "Busy", std::string(80, 'x'), 2000);
  log.Idle(2);
  std::vector<CallerSession> sessions;
  ASSERT_EQ(ReadCallersLog(log.FilePath(), sessions), LogRead::Ok);
  ASSERT_EQ(sessions.size(), 1u);
  // The tracker must keep to the parser's limit: a line with 21 actions would be refused when the
  // log is read back.
  ASSERT_EQ(sessions[0].Actions.size(), MaxLoggedActions);
  EXPECT_EQ(sessions[0].Actions.back(), "Action 19");
}

TEST(CallersLogTracker, AFailedAppendIsNotedAndNothingElseHappens) {
  TCallersLog log("/nonexistent-dir/warden.log");
  log.Seen(1, 1, "Bob", "Main Menu", 0);
  // Ending the session is what triggers the append. The directory does not exist, so the failure
  // shows in the flag.
  log.Idle(1);
  EXPECT_TRUE(log.WriteFailed);
}

}  // namespace
}  // namespace warden
