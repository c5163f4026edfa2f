/*
 * Exercises the file of recorded SSH host keys, from the text form of a fingerprint up to whole
 * lines on disk. The fingerprint tests call static functions and touch no file. The fixture tests
 * go through Record and Find on a file in a temporary directory of their own, and some write or
 * read that file directly to stand in for the sysop's editor. Find's result is checked together
 * with its outputs, since callers get the fingerprint and the line number through them.
 */
#include "net/host_key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

std::vector<uint8_t> Print(uint8_t seed) {
  std::vector<uint8_t> p(32);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed * 37 + i * 11);
  return p;
}

class HostKeyFileTest : public ::testing::Test {
 protected:
  // Dir must stay declared before Keys: members are initialized in this order, and the path in
  // Keys is built from Dir.
  test::TTempDir Dir;
  THostKeyFile Keys{Dir / "warden.hosts"};
};

TEST(FingerprintTextTest, WrittenAsSshKeygenPrintsIt) {
  // The SHA-256 of the empty string, as base64 without padding.
  const std::vector<uint8_t> emptyHash = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14,
                                          0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                          0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c,
                                          0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(THostKeyFile::FingerprintText(emptyHash),
            "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  std::vector<uint8_t> back;
  ASSERT_TRUE(
      THostKeyFile::ParseFingerprint("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU", back));
  EXPECT_EQ(back, emptyHash);
  // 32 bytes need 43 base64 characters, and one "=" fills the last group to 44. Both forms must be
  // read, though only the unpadded one is written.
  EXPECT_TRUE(
      THostKeyFile::ParseFingerprint("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", back));
}

TEST(FingerprintTextTest, RefusesWhatIsNotOneSha256) {
  std::vector<uint8_t> out;
  // Besides a missing or different prefix, the cases are 41 characters (too few for 32 bytes), 47
  // (35 bytes), a character outside the base64 alphabet, and padding before the end.
  for (const char* text : {"", "SHA256:", "MD5:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
                           "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSu",        // short
                           "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFUAAAA",  // long
                           "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSu!U",
                           "SHA256:47DEQpj8HBSa=/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"})
    EXPECT_FALSE(THostKeyFile::ParseFingerprint(text, out)) << text;
}

TEST(FingerprintTextTest, HostKeyIsLowerCaseAndOneWord) {
  EXPECT_EQ(THostKeyFile::HostKey("BBS.Example.ORG"), "bbs.example.org");
  EXPECT_EQ(THostKeyFile::HostKey("::1"), "::1");
  // A line separates its fields by spaces, so a host holding a blank or a line break would spill
  // into other fields or lines. The empty result marks such a name as unusable.
  EXPECT_EQ(THostKeyFile::HostKey("bad host"), "");
  EXPECT_EQ(THostKeyFile::HostKey("bad\nhost"), "");
  EXPECT_EQ(THostKeyFile::HostKey(""), "");
}

TEST_F(HostKeyFileTest, MissingFileRecordsNothing) {
  // Starts out filled, so the check for empty below shows that Find clears it and leaves no old
  // fingerprint for a caller to compare with.
  std::vector<uint8_t> found = Print(1);
  EXPECT_EQ(Keys.Find("localhost", 22, found), HostKeyLookup::NotRecorded);
  EXPECT_TRUE(found.empty());
}

TEST_F(HostKeyFileTest, RecordedKeyIsFoundByHostAndPortOnly) {
  ASSERT_TRUE(Keys.Record("BBS.example.org", 22, Print(1)));
  ASSERT_TRUE(Keys.Record("bbs.example.org", 2222, Print(2)));
  ASSERT_TRUE(Keys.Record("other.example.org", 22, Print(3)));
  struct Case {
    const char* Host;
    int32_t Port;
    HostKeyLookup Want;
    uint8_t Seed;
  } cases[] = {{"bbs.example.org", 22, HostKeyLookup::Recorded, 1},
               {"BBS.EXAMPLE.ORG", 22, HostKeyLookup::Recorded, 1},
               {"bbs.example.org", 2222, HostKeyLookup::Recorded, 2},
               {"other.example.org", 22, HostKeyLookup::Recorded, 3},
               {"other.example.org", 2222, HostKeyLookup::NotRecorded, 0},
               {"bbs.example", 22, HostKeyLookup::NotRecorded, 0}};
  // Host and port must both match, the host in full: "bbs.example" is a prefix of a recorded name
  // and still counts as not recorded.
  for (const Case& c : cases) {
    std::vector<uint8_t> found;
    EXPECT_EQ(Keys.Find(c.Host, c.Port, found), c.Want) << c.Host << " " << c.Port;
    if (c.Want == HostKeyLookup::Recorded) {
      EXPECT_EQ(found, Print(c.Seed)) << c.Host;
    }
  }
}

TEST_F(HostKeyFileTest, OneReadableLinePerHostOwnerOnly) {
  ASSERT_TRUE(Keys.Record("localhost", 22, Print(1)));
  ASSERT_TRUE(Keys.Record("bbs.example.org", 2323, Print(2)));
  const std::string text = test::FileText(Keys.Path);
  // The leading line break in the pattern proves the entry starts its line. It can match the first
  // entry only because a "#" line stands above it.
  EXPECT_NE(text.find("\nlocalhost 22 " + THostKeyFile::FingerprintText(Print(1)) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nbbs.example.org 2323 " + THostKeyFile::FingerprintText(Print(2)) + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text[0], '#');
  struct stat st {};
  ASSERT_EQ(stat(Keys.Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(HostKeyFileTest, DeletingALineForgetsThatKeyAndKeepsTheSysopsLines) {
  {
    // The inner block closes the stream, so the text is on disk before Find reads it. The last
    // line ends in CR LF, which must not spoil its fingerprint.
    std::ofstream out(Keys.Path);
    out << "# my servers\n"
        << "localhost 22 " << THostKeyFile::FingerprintText(Print(1)) << "\n"
        << "this line is not one Warden reads\n"
        << "bbs.example.org 23 " << THostKeyFile::FingerprintText(Print(2)) << "\r\n";
  }
  std::vector<uint8_t> found;
  // The line to delete is named by its number, counted as an editor counts.
  int lineNumber = -1;
  EXPECT_EQ(Keys.Find("bbs.example.org", 23, found, &lineNumber), HostKeyLookup::Recorded);
  EXPECT_EQ(found, Print(2));
  EXPECT_EQ(lineNumber, 4);
  EXPECT_EQ(Keys.Find("localhost", 22, found, &lineNumber), HostKeyLookup::Recorded);
  EXPECT_EQ(lineNumber, 2);
  EXPECT_EQ(Keys.Find("localhost", 23, found, &lineNumber), HostKeyLookup::NotRecorded);
  // The 2 from the previous lookup must be overwritten, or a caller would point the sysop at an
  // unrelated line.
  EXPECT_EQ(lineNumber, 0);
  ASSERT_TRUE(Keys.Record("new.example.org", 22, Print(3)));
  const std::string text = test::FileText(Keys.Path);
  EXPECT_EQ(text.rfind("# my servers\n", 0), 0u) << text;
  EXPECT_NE(text.find("this line is not one Warden reads\n"), std::string::npos);

  // The sysop deletes the localhost line.
  std::string edited = text;
  const std::string line = "localhost 22 " + THostKeyFile::FingerprintText(Print(1)) + "\n";
  // If the line were missing, find would give npos and erase would throw, so the test cannot pass
  // without having removed it.
  edited.erase(edited.find(line), line.size());
  {
    std::ofstream out(Keys.Path, std::ios::trunc);
    out << edited;
  }
  // The same Keys object is asked again after the edit, so an answer remembered from the earlier
  // lookups would fail here.
  EXPECT_EQ(Keys.Find("localhost", 22, found), HostKeyLookup::NotRecorded);
  EXPECT_EQ(Keys.Find("new.example.org", 22, found), HostKeyLookup::Recorded);
}

TEST_F(HostKeyFileTest, AFileThatCannotBeReadIsNotTakenForAnEmptyOne) {
  // A directory cannot be read as a file even by root, whereas removed permission bits would not
  // stop root.
  ASSERT_EQ(mkdir(Keys.Path.c_str(), 0700), 0);  // a directory in the file's place
  std::vector<uint8_t> found;
  EXPECT_EQ(Keys.Find("localhost", 22, found), HostKeyLookup::Unreadable);
  EXPECT_FALSE(Keys.Record("localhost", 22, Print(1)));
}

TEST_F(HostKeyFileTest, NothingIsRecordedThatCouldNotBeReadBack) {
  EXPECT_FALSE(Keys.Record("bad host", 22, Print(1)));
  EXPECT_FALSE(Keys.Record("localhost", 0, Print(1)));
  EXPECT_FALSE(Keys.Record("localhost", 70000, Print(1)));
  // 20 bytes is not the length of a SHA-256, so the line written from it would not parse.
  EXPECT_FALSE(Keys.Record("localhost", 22, std::vector<uint8_t>(20, 1)));
  std::vector<uint8_t> found;
  EXPECT_EQ(Keys.Find("localhost", 22, found), HostKeyLookup::NotRecorded);
}

}  // namespace
}  // namespace warden
