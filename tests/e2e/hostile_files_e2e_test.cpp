// The real program in tmux with files that are not as they should be: phone books of
// 100 MB, of binary garbage and of 10,000 entries, and a disk that is full while the
// phone book is saved and while a download arrives. Warden keeps running, its screen
// stays its own, Escape works, it says what went wrong, and nothing of its own is lost.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "file_text.h"
#include "peers/deaf_host_peer.h"
#include "peers/hostile_host_peer.h"
#include "small_disk.h"
#include "terminal_e2e.h"

namespace warden::test {
namespace {

using Clock = std::chrono::steady_clock;

struct BookCase {
  const char* What;
  std::function<std::string()> Make;
  const char* Said;       // the message when the directory opens
  const char* FirstName;  // entry 1's name on the directory's first row ("" none)
};

void PrintTo(const BookCase& c, std::ostream* out) {
  *out << c.What;
}

class HostileBookE2E : public test::TerminalE2E, public ::testing::WithParamInterface<BookCase> {};

// The directory opens within a few seconds, says the file is kept as it is and why, and
// the file is byte for byte what it was when Warden ends.
TEST_P(HostileBookE2E, TheDirectoryOpensAndTheFileIsKept) {
  const BookCase& c = GetParam();
  const std::string book = c.Make();
  ASSERT_TRUE(WriteFileText(BookFile(), book));
  StartMain();
  TTmuxSession& s = *Session;
  const auto start = Clock::now();
  ASSERT_TRUE(s.SendKeys({"Space"}));
  ASSERT_TRUE(s.WaitForText(std::string("warden.phn is kept as it is: ") + c.Said, 10000))
      << s.Screen();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  if (*c.FirstName != '\0') {
    EXPECT_TRUE(WaitFor([&] { return s.Line(13).find(c.FirstName) != std::string::npos; }))
        << s.Screen();
  }
  LeaveDirectory();
  Quit();
  EXPECT_TRUE(test::FileText(BookFile()) == book) << "the phone book was changed";
}

std::string EntryBlock(int n, const std::string& name) {
  return "[" + std::to_string(n) + "]\n\tname=" + name + "\n\taddress=host" + std::to_string(n) +
         ".example\n\tport=23\n\tproto=1\n\tiptype=0\n\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=" +
         "00/00/00\n\tcalls=0\n\n";
}

INSTANTIATE_TEST_SUITE_P(
    Books, HostileBookE2E,
    ::testing::Values(BookCase{"OneHundredMegabytes",
                               [] {
                                 // A real entry, then 100 MB of comment lines, then one more entry.
                                 std::string text = EntryBlock(1, "First BBS");
                                 const std::string line = ";" + std::string(1023, 'c') + "\n";
                                 text.reserve(100u << 20);
                                 while (text.size() < (100u << 20)) text += line;
                                 return text + EntryBlock(2, "Last BBS");
                               },
                               "it holds more than Warden reads", "First BBS"},
                      BookCase{"BinaryGarbage",
                               [] {
                                 std::string bytes(1 << 20, '\0');
                                 uint32_t x = 2463534242u;
                                 for (char& b : bytes) {
                                   x ^= x << 13;
                                   x ^= x >> 17;
                                   x ^= x << 5;
                                   b = static_cast<char>(x);
                                 }
                                 // No line of it may open a block of the table.
                                 for (std::size_t i = 0; i < bytes.size(); ++i)
                                   if (bytes[i] == '[') bytes[i] = ']';
                                 return bytes;
                               },
                               "it is not a phone book", ""},
                      BookCase{"TenThousandEntries",
                               [] {
                                 std::string text;
                                 for (int n = 1; n <= 10000; ++n)
                                   text += EntryBlock(n, "Entry " + std::to_string(n));
                                 return text;
                               },
                               "it holds more than Warden reads", "Entry 1"}),
    [](const ::testing::TestParamInfo<BookCase>& info) { return std::string(info.param.What); });

class FullDiskE2E : public test::TerminalE2E {};

// Warden runs in a directory whose disk is full when a call is counted: the save says it
// could not be made, the old phone book stays whole, no file is left behind, and the call
// and Warden go on.
TEST_F(FullDiskE2E, APhoneBookSaveOnAFullDiskKeepsTheOldBook) {
  TSmallDisk disk(Dir / "disk", "512k");
  if (!disk.Ok()) GTEST_SKIP() << disk.Error();
  const std::string home = Dir / "disk";
  test::BbsSetup setup;
  setup.SystemPath = home + "/";
  setup.DataPath = home + "/data/";
  setup.NodeCount = 2;
  setup.Utf8Console = 1;
  ASSERT_TRUE(test::WriteBbsConfig(home + "/tarpon.dat", test::MakeBbsConfig(setup)));
  test::TDeafHostPeer host;
  ASSERT_TRUE(host.Ok()) << host.Problem();
  BookEntry e = test::LoopbackEntry("Deaf Host", host.Port());
  const std::string book = BookText({{1, e}});
  ASSERT_TRUE(WriteFileText(home + "/warden.phn", book));

  test::TmuxOptions options;
  options.Dir = home;
  Session = std::make_unique<TTmuxSession>(options);
  ASSERT_TRUE(Session->Start()) << Session->Error();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText("ESC/Quit")) << s.Screen();
  OpenDirectory();
  ASSERT_TRUE(disk.Fill("filler"));
  const auto before = test::FileListing(home);

  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Unable to save the phone book warden.phn", 10000)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("ALT-X/Quit")) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated")) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectoryAndQuit());
  EXPECT_TRUE(test::FileText(home + "/warden.phn") == book) << test::FileText(home + "/warden.phn");
  EXPECT_EQ(test::FileListing(home), before) << "files were created or changed on the full disk";
}

// The transfer directory's disk fills during a download: the summary says so, the part
// that arrived stays, and nothing outside the transfer directory is created or changed.
TEST_F(FullDiskE2E, ADownloadOntoAFullDiskSaysSoAndKeepsThePart) {
  const std::string files = Dir / "files";
  TSmallDisk disk(files, "256k");
  if (!disk.Ok()) GTEST_SKIP() << disk.Error();
  test::THostileHostPeer host("zm-big", {"--files", "1024"});
  ASSERT_TRUE(host.Ok()) << host.Problem();
  OpenDirectoryOnHost("Hostile host", host.Port(), files);
  const auto outside = FilesOutside(files);

  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("Zmodem Download ended", 60000)) << s.Screen() << host.Log();
  EXPECT_NE(s.Screen().find("disk full"), std::string::npos) << s.Screen();
  struct stat st {};
  ASSERT_EQ(stat((files + "/big.bin").c_str(), &st), 0) << "the part that arrived is gone";
  EXPECT_GT(st.st_size, 0);
  EXPECT_LT(st.st_size, 1024 * 1024);
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForTextGone("Zmodem Download", 20000)) << s.Screen();
  EXPECT_NE(s.Line(25).find("ALT-X/Quit"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated", 10000)) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectoryAndQuit());
  EXPECT_EQ(FilesOutside(files), outside)
      << "files outside the transfer directory were created or changed";
}

}  // namespace
}  // namespace warden::test
