// The callers list: its rows, the keys that move through it, the details of a session, and
// what a missing, empty or unreadable log says.
#include "app/callers_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "support/text_utils.h"
#include "temp_dir.h"

namespace warden {
namespace {

// The number goes into both name and node, so a row tells which session it shows: 5 gives "Caller
// 5" on node 6.
CallerSession Session(int i) {
  CallerSession s;
  s.Node = i % 8 + 1;
  s.User = "Caller " + std::to_string(i);
  s.FirstSeen = "2027-01-02 18:00:00";
  s.LastSeen = "2027-01-02 18:15:30";
  s.Actions = {"Main Menu", "File Area"};
  return s;
}

TEST(CallerRowText, ShowsTheSessionInItsColumns) {
  CallerSession s = Session(2);
  const std::string row = CallerRowText(s, false);
  ASSERT_EQ(row.size(), 79u);
  EXPECT_EQ(row.substr(0, 6), "     3");
  EXPECT_EQ(row.substr(8, 8), "Caller 2");
  EXPECT_EQ(row.substr(31, 16), "2027-01-02 18:00");
  // The last-seen field is cut to hours and minutes, without the date that the first-seen field
  // has.
  EXPECT_EQ(row.substr(49, 5), "18:15");
  EXPECT_EQ(row.substr(56, 20), "Main Menu, File Area");
  // A hostile name cannot reach the terminal, and long texts are cut to the row.
  s.User = "Evil\x1b[2J" + std::string(40, 'x');
  s.Actions = {std::string(50, 'a'), std::string(50, 'b')};
  const std::string hostile = CallerRowText(s, false);
  ASSERT_EQ(hostile.size(), 79u);
  EXPECT_EQ(hostile.find('\x1b'), std::string::npos);
  // The user field is 22 wide. The escape byte turns into one visible character, so the columns
  // stay aligned: 8 characters up to the J leave room for 14 of the 40 x.
  EXPECT_EQ(hostile.substr(8, 22), "Evil\xfa[2J" + std::string(14, 'x'));
}

TEST(CallersList, KeysMoveTheBarAndThePage) {
  std::vector<CallerSession> sessions;
  for (int i = 0; i < 50; ++i) sessions.push_back(Session(i));
  TestConsole tc;
  TInput keyboard{-1, -1};
  TCallersList list(tc.Con, keyboard, sessions);
  list.Draw();
  EXPECT_NE(tc.Line(1).find("the last 50 sessions, newest first"), std::string::npos);
  EXPECT_NE(tc.Line(3).find("Caller 0"), std::string::npos);
  EXPECT_EQ(tc.AttrAt(10, 3), 0x1F);
  EXPECT_EQ(tc.AttrAt(10, 4), 0x07);
  struct Step {
    uint8_t Scan;
    int Top, Selected;
  } const steps[] = {{Key::Up, 0, 0},     {Key::Down, 0, 1},   {Key::PgDn, 2, 22},
                     {Key::PgDn, 23, 43}, {Key::PgDn, 29, 49}, {Key::Down, 29, 49},
                     {Key::Home, 0, 0},   {Key::End, 29, 49},  {Key::PgUp, 28, 28}};
  for (const Step& s : steps) {
    // Keys without a character arrive as 0 and a scan code. True means the list stays open;
    // Escape, character 27, gives false below.
    EXPECT_TRUE(list.HandleKey(0, s.Scan));
    EXPECT_EQ(list.Top, s.Top) << int(s.Scan);
    EXPECT_EQ(list.Selected, s.Selected) << int(s.Scan);
  }
  EXPECT_NE(tc.Line(3).find("Caller 28"), std::string::npos);
  EXPECT_NE(tc.Line(23).find("Caller 48"), std::string::npos);
  EXPECT_FALSE(list.HandleKey(27, 0));
}

TEST(CallersList, EnterShowsEveryActionOfTheSession) {
  CallerSession s = Session(5);
  // Together with the two from Session this makes 20 actions, as many as a log line may hold.
  for (int i = 0; i < 18; ++i) s.Actions.push_back("Action " + std::to_string(i));
  TestConsole tc;
  // The details wait for a key before the list comes back; this one answers them.
  KeyFeed keys(tc.Con, "x");
  TInput& keyboard = keys.Keyboard();
  TCallersList list(tc.Con, keyboard, {s});
  list.Draw();
  // Drops the output of the first draw, so the texts found below come from the Enter key.
  tc.ClearOutput();
  EXPECT_TRUE(list.HandleKey(13, 0));
  const std::string out = tc.Output();
  EXPECT_NE(out.find("Node 6: Caller 5"), std::string::npos);
  EXPECT_NE(out.find("First seen 2027-01-02 18:00:00, last seen 2027-01-02 18:15:30"),
            std::string::npos);
  EXPECT_NE(out.find("Action 17"), std::string::npos);
  // Back on the list afterwards.
  EXPECT_NE(tc.Line(3).find("Caller 5"), std::string::npos);
}

TEST(ShowCallersList, AMissingEmptyOrUnreadableLogSaysSo) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  struct Case {
    const char* Name;
    std::string Path, Says;
  } const cases[] = {
      {"missing", dir / "warden.log", "No callers logged yet"},
      {"only damage", dir / "damaged.log", "No callers logged yet"},
      {"a directory", dir.Path(), "Unable to read the callers log"},
  };
  // The file has content but no valid line, which counts as an empty log and not as a read error.
  std::ofstream(dir / "damaged.log") << "\x01\x02garbage\n\n\t\t\t\n";
  for (const Case& c : cases) {
    // A new console for each case keeps one case's message from satisfying the next.
    TestConsole tc;
    KeyFeed keys(tc.Con, "\r");
    TInput& keyboard = keys.Keyboard();
    tc.ClearOutput();
    ShowCallersList(tc.Con, keyboard, c.Path);
    EXPECT_NE(tc.Output().find(c.Says), std::string::npos) << c.Name;
  }
}

}  // namespace
}  // namespace warden
