/*
 * Checks the upload file browser from its mask matching and directory listing up to whole sessions
 * of typed keys on the console mirror. The fixture builds a small tree in a temporary directory;
 * tests then either call SelectUploadFile through Browse, or drive a TFileBrowser by Open, Run and
 * Close to look at the screen in between. An open browser moves the working directory of the whole
 * process, so the tests also check that it is given back.
 */
#include "terminal/file_browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "console/key_feed.h"
#include "console/test_console.h"
#include "support/text_utils.h"
#include "temp_dir.h"

namespace warden {
namespace {

using Names = std::vector<std::string>;

const std::string Enter = "\r", Esc = "\x1b", Tab = "\t", Down = Ext(Key::Down),
                  Right = Ext(Key::Right), Left = Ext(Key::Left);

void Touch(const std::string& path) {
  std::ofstream(path) << "x";
}

std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST(MaskMatches, StarAndQuestionMarkWithNoSpecialDot) {
  struct Case {
    const char* Mask;
    const char* Name;
    bool Match;
  };
  // A dot is an ordinary character: "*.*" needs one in the name, so "README" fails, while "a."
  // passes because a star may stand for nothing. Letters match by exact case, and "a*b*c" on
  // "abbbc" needs a star to take in further b's after the first one found.
  const Case cases[] = {
      {"*.*", "file.txt", true}, {"*.*", "README", false},  {"*.*", ".profile", true},
      {"*.*", "a.", true},       {"*", "README", true},     {"*", "", true},
      {"?", "", false},          {"?", "a", true},          {"?", "ab", false},
      {"*.zip", "x.zip", true},  {"*.zip", "x.ZIP", false}, {"*.zip", "x.zip.txt", false},
      {"a*b*c", "aXbYc", true},  {"a*b*c", "abcb", false},  {"a*b*c", "abbbc", true},
      {"*a", "bbba", true},      {"*a", "aab", false},      {"f??e.*", "file.c", true},
      {"f??e.*", "fine", false}, {"**x**", "abxcd", true},  {"", "", true},
      {"", "a", false},          {"a*", "a", true},         {"*?*", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskMatches(c.Mask, c.Name), c.Match) << c.Mask << " on " << c.Name;
}

TEST(MaskMatches, LongStarRunsDoNotBlowUp) {
  // A matcher that tries every split for every star would practically never finish on the failing
  // name. There is no time check, so such a change shows up as a hanging test.
  const std::string mask = std::string(200, '*') + "b";
  EXPECT_FALSE(MaskMatches(mask, std::string(250, 'a')));
  EXPECT_TRUE(MaskMatches(mask, std::string(250, 'a') + "b"));
}

class FileBrowserTest : public ::testing::Test {
 protected:
  // The names are picked for their order and kind: a leading dot, two names differing in case, one
  // without a dot, and a link to a directory. The directories must be made before the files inside
  // them.
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    Home = Cwd();
    for (const char* name : {"beta.txt", "Alpha.bin", "alpha.bin", "NODOT", ".hidden.cfg"})
      Touch(Dir / name);
    ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Dir / "Zdir").c_str(), 0700), 0);
    Touch(Dir / "sub/inner.dat");
    Touch(Dir / "sub/plain");
    ASSERT_EQ(symlink((Dir / "sub").c_str(), (Dir / "linkdir").c_str()), 0);
  }
  // Runs before Dir is destroyed, so the tree still exists here. A test that changes the working
  // directory itself must return to Home before it ends.
  void TearDown() override { EXPECT_EQ(Cwd(), Home) << "working directory not given back"; }

  // Runs the browser on the directory with these keys (input ends after them).
  std::string Browse(const std::string& keys, const std::string& start = "") {
    KeyFeed feed(Tc.Con, keys);
    return SelectUploadFile(Tc.Con, start.empty() ? Dir.Slash() : start);
  }

  test::TTempDir Dir;
  std::string Home;
  TestConsole Tc;
};

TEST_F(FileBrowserTest, ListingHasMatchingFilesAndDirectoriesInByteOrder) {
  // The mask filters files alone: "Zdir" and "sub" have no dot and are still listed under "*.*".
  // The link counts as a directory because its target is one, and ".." is listed while "." is not.
  const TDirectoryListing all = ListDirectory(Dir.Path(), "*.*");
  EXPECT_EQ(all.Files, (Names{".hidden.cfg", "Alpha.bin", "alpha.bin", "beta.txt"}));
  EXPECT_EQ(all.Directories, (Names{"..", "Zdir", "linkdir", "sub"}));
  EXPECT_EQ(ListDirectory(Dir.Slash(), "*").Files,
            (Names{".hidden.cfg", "Alpha.bin", "NODOT", "alpha.bin", "beta.txt"}));
  EXPECT_EQ(ListDirectory(Dir.Path(), "?lpha.*").Files, (Names{"Alpha.bin", "alpha.bin"}));
  // Not even ".." is listed, which sets a directory that cannot be read apart from an empty one.
  EXPECT_TRUE(ListDirectory(Dir / "missing", "*").Directories.empty());
}

// Columns x..x+n-1 of mirror line y.
std::string At(const TestConsole& tc, int x, int y, int n) {
  return tc.Line(y).substr(static_cast<size_t>(x - 1), static_cast<size_t>(n));
}

// A list row as the list draws it: the name between blanks, 31 columns.
std::string Row(const std::string& name) {
  return PadRight(" " + name + " ", 31);
}

TEST_F(FileBrowserTest, OfAHugeDirectoryTheFirst10000NamesInByteOrderAreListed) {
  test::TTempDir big;
  // Created last-first, so the directory's own order is unlikely to be byte order.
  for (int n = 10004; n >= 0; --n) {
    const int fd = open((big / ("f" + std::to_string(100000 + n) + ".x")).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const TDirectoryListing listing = ListDirectory(big.Path(), "*.*");
  ASSERT_EQ(listing.Files.size(), 10000u);
  EXPECT_EQ(listing.Files.front(), "f100000.x");
  EXPECT_EQ(listing.Files.back(), "f109999.x");
  EXPECT_TRUE(std::is_sorted(listing.Files.begin(), listing.Files.end()));
}

TEST_F(FileBrowserTest, BoxShowsLabelsCountsListsAndFields) {
  KeyFeed feed(Tc.Con, "");
  TFileBrowser browser(Tc.Con, Dir.Slash());
  browser.Open();
  EXPECT_EQ(At(Tc, 8, 6, 9), "Directory");
  EXPECT_EQ(At(Tc, 8, 7, 40), PadRight(Dir.Slash(), 40));
  // The directory heading begins at column 8 + 9 + 24 = 41, in line with its list. Its count
  // includes "..", and NODOT is missing from the file count because of the mask "*.*".
  EXPECT_EQ(At(Tc, 8, 9, 64),
            "Files (4)" + std::string(24, ' ') + "Directories (4)" + std::string(16, ' '));
  EXPECT_EQ(At(Tc, 8, 20, 9), "File Mask");
  EXPECT_EQ(At(Tc, 8, 21, 40), PadRight("*.*", 40));
  const Names files = {".hidden.cfg", "Alpha.bin", "alpha.bin", "beta.txt", "", "", "", "", ""};
  const Names dirs = {"..", "Zdir", "linkdir", "sub", "", "", "", "", ""};
  for (int row = 0; row < 9; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(At(Tc, 8, 10 + row, 31), files[row].empty() ? std::string(31, ' ') : Row(files[row]));
    EXPECT_EQ(At(Tc, 41, 10 + row, 31), dirs[row].empty() ? std::string(31, ' ') : Row(dirs[row]));
  }
  // The file list has the focus: its bar stands out, the directory list's does not.
  EXPECT_EQ(Tc.AttrAt(8, 10), 0x07);
  // An ordinary row and the bar of the list without focus share this attribute, so only the
  // focused bar differs.
  EXPECT_EQ(Tc.AttrAt(8, 11), 0x1F);
  EXPECT_EQ(Tc.AttrAt(41, 10), 0x1F);
  EXPECT_EQ(Tc.AttrAt(8, 6), 0x71);
  EXPECT_EQ(Tc.AttrAt(8, 21), 0x1F);
  EXPECT_EQ(Cwd(), Dir.Path());
  EXPECT_EQ(browser.Run(), "");  // input ends: as Escape
  browser.Close();
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(Tc.Trimmed(y), "") << "line " << y;
}

TEST_F(FileBrowserTest, KeysChooseAFileOrNothing) {
  struct Case {
    const char* What;
    std::string Keys;
    std::string Chosen;  // relative to the directory; "" for nothing
  };
  // Tab goes from files to directories, mask, directory field and back to files. Entering a
  // directory puts the bar on its first row again, so three Downs reach "sub" from "..". Fields
  // are edited at their end: two Backspaces turn "*.*" into "*", and the typed star makes it "**".
  // A refused directory stays in its field, hence seven Backspaces to remove "nowhere".
  const Case cases[] = {
      {"Enter on the first", Enter, ".hidden.cfg"},
      {"Down twice", Down + Down + Enter, "alpha.bin"},
      {"Escape in the file list", Down + Esc, ""},
      {"Escape in the directory list", Tab + Esc, ""},
      {"Escape in the mask field", Tab + Tab + Esc, ""},
      {"Escape in the directory field", Tab + Tab + Tab + Esc, ""},
      {"Right then Left back", Right + Left + Down + Enter, "Alpha.bin"},
      {"Tab cycles back to the files", Tab + Tab + Tab + Tab + Down + Down + Down + Enter,
       "beta.txt"},
      {"into a subdirectory", Tab + Down + Down + Down + Enter + Left + Enter, "sub/inner.dat"},
      {"through a link and up again",
       Tab + Down + Down + Enter + Down + Down + Down + Enter + Down + Down + Down + Enter + Left +
           Enter,
       "sub/inner.dat"},
      {"mask * shows the dotless", Tab + Tab + "\b\b*" + Enter + Tab + Tab + Down + Down + Enter,
       "NODOT"},
      {"directory typed, relative", Tab + Tab + Tab + "sub" + Enter + Tab + Enter, "sub/inner.dat"},
      {"directory that cannot be entered, then a good one",
       Tab + Tab + Tab + "nowhere" + Enter + "\b\b\b\b\b\b\bsub" + Enter + Tab + Enter,
       "sub/inner.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string chosen = Browse(c.Keys);
    if (c.Chosen.empty()) {
      EXPECT_EQ(chosen, "");
    } else {
      char real[4096];
      // The browser returns a path with links resolved, so a file reached through "linkdir" is
      // reported under "sub". The assertion also keeps an unfilled buffer from being compared.
      ASSERT_NE(realpath((Dir / c.Chosen).c_str(), real), nullptr);
      EXPECT_EQ(chosen, real);
    }
    EXPECT_EQ(Cwd(), Home);
  }
}

TEST_F(FileBrowserTest, EnterOnAnEmptyFileListWaitsForAnotherKey) {
  test::TTempDir empty;
  ASSERT_EQ(mkdir((empty / "only").c_str(), 0700), 0);
  Touch(empty / "only/file.txt");
  char real[4096];
  ASSERT_NE(realpath((empty / "only/file.txt").c_str(), real), nullptr);
  // Both Enters on the empty list must leave the browser open; the remaining keys then go into
  // "only" and choose its file.
  EXPECT_EQ(Browse(Enter + Enter + Tab + Down + Enter + Left + Enter, empty.Slash()), real);
}

TEST_F(FileBrowserTest, MissingStartDirectoryGivesEmptyListsAndAFieldToTypeInto) {
  const std::string start = Dir / "gone/";
  // The field still holds the missing path, so one Backspace for each of its characters empties it
  // before the good path is typed.
  KeyFeed feed(
      Tc.Con, Tab + Tab + Tab + std::string(start.size(), '\b') + Dir.Path() + Enter + Tab + Enter);
  TFileBrowser browser(Tc.Con, start);
  browser.Open();
  EXPECT_EQ(At(Tc, 8, 9, 64),
            "Files (0)" + std::string(24, ' ') + "Directories (0)" + std::string(16, ' '));
  EXPECT_EQ(At(Tc, 8, 10, 31), std::string(31, ' '));
  const std::string chosen = browser.Run();
  browser.Close();
  EXPECT_EQ(chosen, Dir / ".hidden.cfg");
}

// A relative transfer directory ("files", as warden.ini may say) counts from where the
// program runs, however often the browser moves: into a subdirectory, and Enter in the
// mask, which lists the same directory again.
TEST_F(FileBrowserTest, RelativeStartDirectoryCanBeBrowsed) {
  ASSERT_EQ(mkdir((Dir / "files").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((Dir / "files/inner").c_str(), 0700), 0);
  Touch(Dir / "files/a.txt");
  Touch(Dir / "files/inner/b.txt");
  char real[4096];
  ASSERT_NE(realpath(Dir.Path().c_str(), real), nullptr);
  const std::string root = real;
  // Enter in the mask lists the directory again from inside it. Resolving "files" a second time
  // there would look for "files/files", which does not exist.
  const std::pair<std::string, std::string> cases[] = {
      {Enter, "files/a.txt"},
      {Tab + Down + Enter + Left + Enter, "files/inner/b.txt"},  // ".." comes first
      {Tab + Tab + Enter + Tab + Tab + Enter, "files/a.txt"},
      {Tab + Tab + Enter + Tab + Tab + Tab + Down + Enter + Left + Enter, "files/inner/b.txt"},
  };
  for (const std::string start : {"files", "files/", "./files/"}) {
    for (const auto& [keys, chosen] : cases) {
      SCOPED_TRACE(start + " " + chosen);
      // Needed in each round, since the relative start counts from here and the round ends back in
      // Home.
      ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
      const std::string got = Browse(keys, start);
      EXPECT_EQ(Cwd(), root) << "working directory not given back";
      ASSERT_EQ(chdir(Home.c_str()), 0);
      EXPECT_EQ(got, root + "/" + chosen);
    }
  }
  // The field shows where the browser is, whole.
  ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  KeyFeed feed(Tc.Con, Esc);
  TFileBrowser browser(Tc.Con, "files");
  browser.Open();
  EXPECT_EQ(At(Tc, 8, 7, 40), PadRight(root + "/files/", 40));
  browser.Close();
  ASSERT_EQ(chdir(Home.c_str()), 0);
}

TEST_F(FileBrowserTest, ControlBytesInNamesAreShownHarmlessAndTheRealNameIsChosen) {
  test::TTempDir dir;
  const std::string name = "a\x1b]0;owned\x07.zip";
  Touch(dir / name);
  KeyFeed feed(Tc.Con, "\r");
  TFileBrowser browser(Tc.Con, dir.Slash());
  Tc.ClearOutput();
  browser.Open();
  // Each control byte is replaced by one 0xFA byte, so the name keeps its width in the row.
  EXPECT_EQ(At(Tc, 8, 10, 31), Row("a\xfa]0;owned\xfa.zip"));
  EXPECT_EQ(Tc.Output().find("\x1b]0;"), std::string::npos) << "the name reached the terminal";
  // The replacement is for display; the returned path must carry the original bytes, or the file
  // could not be opened.
  EXPECT_EQ(browser.Run(), dir / name);
  browser.Close();
}

}  // namespace
}  // namespace warden
