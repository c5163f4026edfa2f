// The demo BBS's file area on disk: upload names made safe, uploads stored without
// replacing anything, and the text-mode telnet form of a protocol's output.
#include "tarpon_sim/file_area.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "file_text.h"
#include "temp_dir.h"

namespace warden {
namespace {

using namespace std::string_literals;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. Binary mode keeps line ends as given.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileAreaTest, UploadNamesAreMadeSafe) {
  // Only the part after the last slash counts, and if that is empty the name becomes "upload".
  // Each control byte, C1 bytes such as \x9b included, turns into one underscore, as does a
  // leading dot. Long names are cut to 64 bytes but keep their last extension: 61 + ".gz" is 64.
  // The "del" literal is split because "c1" would otherwise be read as part of the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"dir/sub/name.zip", "name.zip"},
      {"../../etc/passwd", "passwd"},
      {"ansi\x1b[2J.ans", "ansi_[2J.ans"},
      {"line\nend\r.txt", "line_end_.txt"},
      {"del\x7f"
       "c1\x9b.bin",
       "del_c1_.bin"},
      {".profile", "_profile"},
      {"", "upload"},
      {"dir/", "upload"},
      {std::string(100, 'a') + ".tar.gz", std::string(61, 'a') + ".gz"},
      {std::string(100, 'b'), std::string(64, 'b')},
  };
  for (const auto& [received, stored] : cases) {
    EXPECT_EQ(FileArea::SafeName(received), stored) << received;
    EXPECT_LE(FileArea::SafeName(received).size(), FileArea::MaxName);
  }
  // UTF-8 beyond C1 stays as it is.
  EXPECT_EQ(FileArea::SafeName("caf\xc3\xa9.txt"), "caf\xc3\xa9.txt");
}

TEST(FileAreaTest, UploadsAreStoredBesideWhatIsThereNeverOverIt) {
  test::TTempDir dir;
  const std::string staging = dir / "staging/", uploads = dir / "uploads/";
  ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((staging + "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(uploads.c_str(), 0700), 0);
  Write(uploads + "game.zip", "the old one");
  Write(uploads + "game.zip.1", "an older one");
  Write(staging + "game.zip", "new");
  Write(staging + "sub/.hidden", "dot");
  Write(staging +
            "bad\x1b"
            "name",
        "esc");
  const std::vector<std::string> stored = FileArea::StoreUploads(staging, uploads);
  // The order follows the staged paths, not the stored names: "sub/.hidden" comes last although
  // "_hidden" would sort first. Both game.zip and game.zip.1 are taken, so the new file gets the
  // next free number, 2.
  EXPECT_EQ(stored, (std::vector<std::string>{"bad_name", "game.zip.2", "_hidden"}));
  EXPECT_EQ(test::FileText(uploads + "game.zip"), "the old one");
  EXPECT_EQ(test::FileText(uploads + "game.zip.1"), "an older one");
  EXPECT_EQ(test::FileText(uploads + "game.zip.2"), "new");
  EXPECT_EQ(test::FileText(uploads + "_hidden"), "dot");
  EXPECT_EQ(test::FileText(uploads + "bad_name"), "esc");
  struct stat st {};
  EXPECT_NE(stat(staging.c_str(), &st), 0) << "the staging directory is removed";
}

TEST(FileAreaTest, ProtocolOutputInTextModeTelnet) {
  // Telnet needs a data byte \xff doubled and a CR that no LF follows completed with a NUL. A NUL
  // already in the data is sent as well, so CR NUL becomes CR NUL NUL. The s suffix keeps the NULs
  // that a plain literal would end at.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xff"s, "\xff\xff"s},
      {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\r\0b"s},
      {"\r\0"s, "\r\0\0"s},
      {"\r", "\r\0"s},  // a CR at the end of a block: its LF may not follow
      {"\r\r\n\xff\r"s, "\r\0\r\n\xff\xff\r\0"s},
  };
  for (const auto& [data, wire] : cases)
    EXPECT_EQ(FileArea::TextModeWire(data.data(), data.size()), wire);
}

TEST(FileAreaTest, DemoFilesAreTextAndBinaryAndTheBatchIsWhatIsThere) {
  test::TTempDir dir;
  const std::string files = dir / "files/";
  std::string error;
  ASSERT_TRUE(FileArea::WriteDemoFiles(files, 1, error)) << error;
  // A directory among the files must not get into the batch, which holds the full paths of files
  // only, in name order.
  mkdir((files + "subdir").c_str(), 0700);
  const std::vector<std::string> batch = FileArea::DownloadBatch(files);
  ASSERT_EQ(batch, (std::vector<std::string>{files + "FONTPAK.ZIP", files + "MODEMFAQ.TXT",
                                             files + "ZIPUTIL2.ZIP"}));
  const std::string text = test::FileText(files + "MODEMFAQ.TXT");
  EXPECT_NE(text.find("ATZ resets the modem"), std::string::npos);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  const std::string binary = test::FileText(files + "ZIPUTIL2.ZIP");
  // With all 256 byte values and a CR NUL pair, the binary file meets each case that text-mode
  // telnet has to escape.
  for (int b = 0; b < 256; ++b)
    EXPECT_NE(binary.find(static_cast<char>(b)), std::string::npos) << b;
  EXPECT_NE(binary.find("\r\0"s), std::string::npos);
  EXPECT_TRUE(FileArea::DownloadBatch(dir / "missing/").empty());
}

}  // namespace
}  // namespace warden
