#include "support/file_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

int read_calls = 0;
int CountedRead(int fd, void* buffer, std::size_t bytes, std::size_t& done) {
  ++read_calls;
  return SystemRead(fd, buffer, bytes, done);
}

class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.Ok()); }
  test::TTempDir dir;
};

TEST_F(FileBufferTest, RecordsComeOutWholeAcrossRefills) {
  struct Case {
    int fileSize, bufferSize, recordSize;
    int wantRecords, wantTail;
    int wantReads;  // one per buffer load, never one per record
  };
  const Case cases[] = {
      {0, 16384, 64, 0, 0, 1},    {16384, 16384, 64, 256, 0, 1}, {20000, 16384, 64, 312, 32, 2},
      {100, 16384, 64, 1, 36, 1}, {1000, 100, 64, 15, 40, 16},   {131 * 5, 200, 131, 5, 0, 5},
      {64 * 3, 64, 64, 3, 0, 3},
  };
  FileOps counted;
  counted.Read = CountedRead;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.fileSize << " bytes, buffer " << c.bufferSize << ", record " << c.recordSize);
    const std::string name = dir / "history.dat";
    const std::string content = Pattern(static_cast<std::size_t>(c.fileSize));
    WriteFile(name, content);
    TFileBuffer reader(c.bufferSize, counted);
    read_calls = 0;
    ASSERT_TRUE(reader.Open(name, c.recordSize, OpenKind::Existing, ModeShared));
    EXPECT_FALSE(reader.Created());
    EXPECT_EQ(reader.AtEnd(), c.fileSize == 0);

    std::vector<char> record(static_cast<std::size_t>(c.recordSize));
    int records = 0;
    std::size_t offset = 0;
    for (int guard = 0; guard < 10000 && !reader.AtEnd(); ++guard) {
      std::fill(record.begin(), record.end(), '\xEE');
      if (!reader.ReadRecord(record.data())) {
        std::size_t tail = content.size() - offset;
        EXPECT_EQ(tail, static_cast<std::size_t>(c.wantTail));
        EXPECT_EQ(std::string(record.data(), tail), content.substr(offset));
        EXPECT_EQ(std::string(record.data() + tail, record.size() - tail),
                  std::string(record.size() - tail, '\xEE'));
        break;
      }
      ASSERT_EQ(std::string(record.data(), record.size()), content.substr(offset, record.size()))
          << "record " << records + 1;
      offset += record.size();
      ++records;
    }
    EXPECT_EQ(records, c.wantRecords);
    EXPECT_EQ(read_calls, c.wantReads);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_FALSE(reader.ReadRecord(record.data()));
    EXPECT_FALSE(reader.ReadFailed());
  }
}

TEST_F(FileBufferTest, OpenKinds) {
  struct Case {
    const char* what;
    OpenKind kind;
    bool exists;
    bool wantOpen, wantCreated, wantPresent, wantAtEnd;
    std::string wantContent;
  };
  const Case cases[] = {
      {"existing", OpenKind::Existing, true, true, false, true, false, "abcdef"},
      {"existing, missing", OpenKind::Existing, false, false, false, false, true, ""},
      {"or create, missing", OpenKind::ExistingOrCreate, false, true, true, true, true, ""},
      {"or create, present", OpenKind::ExistingOrCreate, true, true, false, true, false, "abcdef"},
      {"at end, present", OpenKind::ExistingOrCreateAtEnd, true, true, false, true, true, "abcdef"},
      {"at end, missing", OpenKind::ExistingOrCreateAtEnd, false, true, true, true, true, ""},
      {"create, present", OpenKind::Create, true, true, true, true, true, ""},
      {"create, missing", OpenKind::Create, false, true, true, true, true, ""},
      {"unknown kind", static_cast<OpenKind>(9), true, false, false, true, true, "abcdef"},
  };
  for (const Case& c : cases) {
    const std::string name = dir / "f.dat";
    std::remove(name.c_str());
    if (c.exists) WriteFile(name, "abcdef");
    TFileBuffer reader(16);
    EXPECT_EQ(reader.Open(name, 2, c.kind, ModeShared), c.wantOpen) << c.what;
    EXPECT_EQ(reader.IsOpen(), c.wantOpen) << c.what;
    EXPECT_EQ(reader.Created(), c.wantCreated) << c.what;
    EXPECT_EQ(reader.AtEnd(), c.wantAtEnd) << c.what;
    EXPECT_EQ(FileIsPresent(name), c.wantPresent) << c.what;
    if (c.wantPresent) {
      EXPECT_EQ(test::FileText(name), c.wantContent) << c.what;
    }
  }

  // A name that exists but cannot be opened as a file is not replaced.
  TFileBuffer reader(16);
  EXPECT_FALSE(reader.Open(dir.Path(), 1, OpenKind::ExistingOrCreate, ModeShared));
  EXPECT_TRUE(DirectoryIsPresent(dir.Path()));
  EXPECT_FALSE(reader.Open(dir / "f.dat", 0, OpenKind::Existing, ModeShared));
}

TEST_F(FileBufferTest, StartOffsetAndReopening) {
  const std::string name = dir / "h.dat";
  WriteFile(name, "AAAABBBBCCCCDDDD");
  TFileBuffer reader(6);
  ASSERT_TRUE(reader.Open(name, 4, OpenKind::Existing, ModeShared, 8));
  char record[4];
  ASSERT_TRUE(reader.ReadRecord(record));
  EXPECT_EQ(std::string(record, 4), "CCCC");

  // Opening again closes the first file and starts over.
  ASSERT_TRUE(reader.Open(name, 4, OpenKind::Existing, ModeShared));
  char bytes[16] = {};
  EXPECT_EQ(reader.ReadBytes(bytes, 3), 3);
  EXPECT_EQ(reader.ReadBytes(bytes + 3, 100), 6);  // no more than a buffer at a time
  EXPECT_EQ(std::string(bytes, 9), "AAAABBBBC");
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.ReadBytes(bytes, 4), 0);
  EXPECT_TRUE(reader.AtEnd());
}

int FailAfterFirstRead(int fd, void* buffer, std::size_t bytes, std::size_t& done) {
  if (++read_calls > 1) {
    done = 0;
    return StatusFailed + 5;
  }
  return SystemRead(fd, buffer, bytes, done);
}
int FailEveryRead(int, void*, std::size_t, std::size_t& done) {
  done = 0;
  return StatusFailed + 5;
}

TEST_F(FileBufferTest, AFailedRefillEndsTheReading) {
  const std::string name = dir / "h.dat";
  WriteFile(name, Pattern(300));

  FileOps failing;
  failing.Read = FailEveryRead;
  TFileBuffer first(128, failing);
  EXPECT_FALSE(first.Open(name, 64, OpenKind::Existing, ModeShared));
  EXPECT_FALSE(first.IsOpen());

  read_calls = 0;
  failing.Read = FailAfterFirstRead;
  TFileBuffer reader(128, failing);
  ASSERT_TRUE(reader.Open(name, 64, OpenKind::Existing, ModeShared));
  char record[64];
  int whole = 0;
  int loops = 0;
  while (!reader.AtEnd() && loops++ < 100)
    if (reader.ReadRecord(record)) ++whole;
  EXPECT_EQ(whole, 2);
  EXPECT_TRUE(reader.ReadFailed());
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_LT(loops, 100);
}

}  // namespace
}  // namespace warden
