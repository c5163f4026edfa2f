// The demo's phone book: the text of its 100 blocks, the private file that replaces an old
// one whole, and "tarpon_sim phonebook" writing it.
#include "tarpon_sim/phone_book_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.h"
#include "sim_fixture.h"
#include "temp_dir.h"
#include "terminal/phone_book.h"

namespace warden {
namespace {
using simtest::RunSim;
using warden::test::TTempDir;

std::string BlockText(int n, const std::string& name, const std::string& address, int port,
                      int proto, const std::string& user = "", const std::string& pass = "") {
  return "[" + std::to_string(n) + "]\n\tname=" + name + "\n\taddress=" + address +
         "\n\tport=" + std::to_string(port) + "\n\tproto=" + std::to_string(proto) +
         "\n\tiptype=0\n\tuser=" + user + "\n\tpass=" + pass +
         "\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n";
}

// The book as blocks of text, split at the section lines.
std::vector<std::string> Blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find("\n[", at);
    next = next == std::string::npos ? text.size() : next + 1;
    blocks.push_back(text.substr(at, next - at));
    at = next;
  }
  return blocks;
}

PhoneBookSystem Simulator() {
  PhoneBookSystem bbs;
  bbs.Name = "Tarpon BBS (simulator)";
  bbs.Address = "127.0.0.1";
  bbs.Port = 2323;
  bbs.User = "Demo Caller";
  bbs.Password = "f00d";
  return bbs;
}

TEST(PhoneBookWriterTest, LocalLoginsThenTheSystemsThenBlanks) {
  std::vector<std::string> blocks = Blocks(TPhoneBookWriter::Text({Simulator()}));
  ASSERT_EQ(blocks.size(), 100u);
  // Exactly what a new book starts with.
  EXPECT_EQ(blocks[0],
            "[1]\n\tname=Local Login TELNET\n\taddress=localhost\n\tport=0\n\tproto=1\n"
            "\tiptype=0\n\tuser=\n\tpass=\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");
  EXPECT_EQ(blocks[1], BlockText(2, "Local Login RLOGIN", "localhost", 0, 2));
  EXPECT_EQ(blocks[2], BlockText(3, "Local Login SSH", "localhost", 0, 3));
  EXPECT_EQ(blocks[3],
            BlockText(4, "Tarpon BBS (simulator)", "127.0.0.1", 2323, 1, "Demo Caller", "f00d"));
  for (int n = 5; n <= 100; ++n) EXPECT_EQ(blocks[n - 1], BlockText(n, "", "", 0, 1)) << n;
  // More systems than room: the book stays at 100.
  std::vector<PhoneBookSystem> many(120, Simulator());
  EXPECT_EQ(Blocks(TPhoneBookWriter::Text(many)).size(), 100u);
}

TEST(PhoneBookWriterTest, RefusesValuesThatDoNotFitTheFormat) {
  struct Case {
    const char* What;
    void (*Change)(PhoneBookSystem&);
    bool Ok;
  };
  const std::vector<Case> cases = {
      {"as it is", [](PhoneBookSystem&) {}, true},
      {"a name of 26", [](PhoneBookSystem& s) { s.Name = std::string(26, 'n'); }, true},
      {"a name of 27", [](PhoneBookSystem& s) { s.Name = std::string(27, 'n'); }, false},
      {"an address of 61", [](PhoneBookSystem& s) { s.Address = std::string(61, 'a'); }, false},
      {"a user of 31", [](PhoneBookSystem& s) { s.User = std::string(31, 'u'); }, false},
      {"a password of 21", [](PhoneBookSystem& s) { s.Password = std::string(21, 'p'); }, false},
      {"a line end in the name", [](PhoneBookSystem& s) { s.Name = "a\n[5]"; }, false},
      {"a tab in the password", [](PhoneBookSystem& s) { s.Password = "a\tb"; }, false},
      {"a blank at the end of the user", [](PhoneBookSystem& s) { s.User = "joe "; }, false},
      {"no name and no address",
       [](PhoneBookSystem& s) {
         s.Name.clear();
         s.Address.clear();
       },
       false},
      {"port 65536", [](PhoneBookSystem& s) { s.Port = 65536; }, false},
      {"protocol 4", [](PhoneBookSystem& s) { s.Protocol = 4; }, false},
      {"address family 4", [](PhoneBookSystem& s) { s.IPType = 4; }, false},
  };
  for (const Case& c : cases) {
    PhoneBookSystem s = Simulator();
    c.Change(s);
    std::string error;
    EXPECT_EQ(TPhoneBookWriter::Check(s, error), c.Ok) << c.What;
    EXPECT_EQ(error.empty(), c.Ok) << c.What;
  }
}

TEST(PhoneBookWriterTest, WritesAPrivateFileThatReplacesTheOldOneWhole) {
  TTempDir dir;
  std::string path = dir.Path() + "/warden.phn";
  std::string error;
  // Even a process that would make files readable by all gets a private book.
  mode_t saved = ::umask(0);
  bool written = TPhoneBookWriter::Write(path, "old", error);
  ::umask(saved);
  ASSERT_TRUE(written) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = TPhoneBookWriter::Text({Simulator()});
  ASSERT_TRUE(TPhoneBookWriter::Write(path, text, error)) << error;
  EXPECT_EQ(test::FileText(path), text);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);

  // A directory the writer cannot create in keeps the old book as it was. Root writes
  // anywhere, so there the attempt is made by a child that has become an ordinary user.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(TPhoneBookWriter::Write(path, "new", error));
    EXPECT_FALSE(error.empty());
  } else {
    pid_t child = ::fork();
    if (child == 0) {
      bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      std::string childError;
      ::_exit(dropped && !TPhoneBookWriter::Write(path, "new", childError) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an ordinary user wrote it";
  }
  EXPECT_EQ(test::FileText(path), text);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
  EXPECT_FALSE(TPhoneBookWriter::Write(dir.Path() + "/missing/warden.phn", "new", error));

  // A rename that fails (a directory in the book's place) leaves no temporary file behind.
  TTempDir other;
  std::string taken = other.Path() + "/warden.phn";
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  simtest::AppendFile(taken + "/inside", "x");
  EXPECT_FALSE(TPhoneBookWriter::Write(taken, text, error));
  EXPECT_EQ(test::FileText(taken + "/inside"), "x");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PhoneBookWriterTest, TheSubcommandWritesTheDemoBook) {
  TTempDir dir;
  std::string path = dir.Path() + "/warden.phn";
  ASSERT_EQ(
      RunSim({"phonebook", path, "--port", "2323", "--user", "Demo Caller", "--password", "f00d"}),
      0);
  EXPECT_EQ(test::FileText(path), TPhoneBookWriter::Text({Simulator()}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RunSim({"phonebook", path}), 1);  // no port
  EXPECT_EQ(RunSim({"phonebook", path, "--port", "0"}), 1);
  EXPECT_EQ(RunSim({"phonebook", path, "--port", "23", "--name", std::string(27, 'n')}), 1);
  // A refused call leaves the book as it was.
  EXPECT_EQ(test::FileText(path), TPhoneBookWriter::Text({Simulator()}));
}

TEST(PhoneBookWriterTest, TheDemoBookLoadsAsWrittenWithTheClientsLoader) {
  TTempDir dir;
  std::string path = dir.Path() + "/warden.phn";
  ASSERT_EQ(
      RunSim({"phonebook", path, "--port", "2323", "--user", "Demo Caller", "--password", "f00d"}),
      0);
  PhoneBook loaded;
  LoadPhoneBook(loaded, path);

  PhoneBook expected;
  InitPhoneBook(expected);
  PhoneEntry& bbs = expected[4];
  bbs.Name = "Tarpon BBS (simulator)";
  bbs.Address = "127.0.0.1";
  bbs.Port = 2323;
  bbs.Protocol = Protocol::Telnet;
  bbs.IPType = IPType::V4;
  bbs.User = "Demo Caller";
  bbs.Password = "f00d";
  for (int n = 1; n <= PhoneBookSize; ++n) {
    EXPECT_EQ(loaded[n], expected[n]) << n;
    EXPECT_EQ(IsBlankEntry(loaded[n]), n > 4) << n;
  }
  // The client writes the same book back byte for byte, and would have written it so.
  EXPECT_EQ(PhoneBookText(loaded), test::FileText(path));
  EXPECT_EQ(PhoneBookText(expected), test::FileText(path));
}

}  // namespace
}  // namespace warden
