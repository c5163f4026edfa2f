#include "app/node_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "bbs_fixture.h"
#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class NodeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    ASSERT_EQ(mkdir((Dir / "data").c_str(), 0777), 0);
    Files = TNodeFiles(Dir.Slash(), Dir / "data/");
  }

  void WriteStatus(int node, bool active, const std::string& user, std::size_t size = 131) {
    NodeStatus status;
    status.SetActive(active);
    status.SetUserName(user);
    status.SetAction("Reading messages");
    status.SetAvailable(true);
    WriteFileBytes(NodeStatusFile(Files.DataPath(), node), status.Bytes.data(), size);
  }

  void MakeQueueDir(int node) { ASSERT_TRUE(MakePath(NodeQueueDir(Files.SystemPath(), node))); }

  // Appends messages to the monitor's queue as the nodes do.
  void QueueForMonitor(const std::vector<std::pair<uint8_t, uint8_t>>& fromAndType) {
    std::vector<uint8_t> bytes = ReadFileBytes(NodeQueueFile(Files.SystemPath(), SysopNode));
    for (auto [from, type] : fromAndType) {
      NodeMessage message;
      message.SetFromNode(from);
      message.SetType(type);
      message.Bytes[100] = static_cast<uint8_t>(from + type);
      bytes.insert(bytes.end(), message.Bytes.begin(), message.Bytes.end());
    }
    WriteFileBytes(NodeQueueFile(Files.SystemPath(), SysopNode), bytes);
  }

  test::TTempDir Dir;
  TNodeFiles Files;
};

TEST_F(NodeFilesTest, PrepareSysopQueueMakesTheMonitorsDirectory) {
  Files.PrepareSysopQueue();
  EXPECT_TRUE(DirectoryIsPresent(Dir / "temp255"));
  Files.PrepareSysopQueue();  // already there: nothing changes, nothing fails
  EXPECT_TRUE(DirectoryIsPresent(Dir / "temp255"));
}

TEST_F(NodeFilesTest, ReadNodeStatusZeroFillsAndCutsAtTheFilesEnd) {
  WriteStatus(7, true, "Alice", 40);
  NodeStatus status;
  status.Bytes.fill(0xAB);
  ASSERT_TRUE(Files.ReadNodeStatus(7, status));
  EXPECT_TRUE(status.Active());
  EXPECT_EQ(status.UserName(), "Alice");
  // The action's length byte (16) says more than the 7 bytes that are in the file.
  EXPECT_EQ(status.Action(), std::string("Reading messages").substr(0, 7) + std::string(9, '\0'));
  EXPECT_FALSE(status.Available());
  EXPECT_FALSE(status.Busy());
  for (int i = 40; i < NodeStatus::Size; ++i) EXPECT_EQ(status.Bytes[i], 0) << i;

  status.Bytes.fill(0xAB);
  EXPECT_FALSE(Files.ReadNodeStatus(12, status)) << "no chat12.dat";
  for (uint8_t b : status.Bytes) EXPECT_EQ(b, 0);

  WriteStatus(12, true, "Bob");
  ASSERT_TRUE(Files.ReadNodeStatus(12, status));
  EXPECT_EQ(status.UserName(), "Bob");
  EXPECT_TRUE(status.Available());
}

TEST_F(NodeFilesTest, RegisterSysopWritesNode255FromTheStatusBuffer) {
  WriteStatus(3, true, "A user with a long name");
  Files.StatusBuffer.Bytes.fill(0x11);
  Files.RegisterSysop();
  std::vector<uint8_t> bytes = ReadFileBytes(Dir / "data/chat255.dat");
  ASSERT_EQ(bytes.size(), 131u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 5);
  EXPECT_EQ(std::string(bytes.begin() + 2, bytes.begin() + 7), "Sysop");
  EXPECT_EQ(bytes[113], 0);
  EXPECT_EQ(bytes[114], 1);
  // The rest carries what the buffer held.
  EXPECT_EQ(bytes[115], 0x11);
  EXPECT_EQ(bytes[40], 0x11);

  // An existing record is replaced whole, not appended to.
  Files.RegisterSysop();
  EXPECT_EQ(ReadFileBytes(Dir / "data/chat255.dat").size(), 131u);
}

TEST_F(NodeFilesTest, SendNodeMessageAppendsOnlyToActiveNodes) {
  MakeQueueDir(3);
  MakeQueueDir(4);
  WriteStatus(3, true, "Carol");
  WriteStatus(4, false, "Gone");
  const std::string queue3 = NodeQueueFile(Files.SystemPath(), 3);
  const std::string queue4 = NodeQueueFile(Files.SystemPath(), 4);

  Files.MessageBuffer.Bytes[200] = 0x5A;  // left from an earlier message
  EXPECT_EQ(Files.SendNodeMessage(3, SnoopStart), SendResult::Sent);
  EXPECT_EQ(Files.SendNodeMessage(3, KickUser), SendResult::Sent);
  EXPECT_EQ(Files.SendNodeMessage(4, KickUser), SendResult::NodeIdle);
  EXPECT_EQ(Files.SendNodeMessage(5, KickUser), SendResult::NodeIdle);  // no status file

  std::vector<uint8_t> bytes = ReadFileBytes(queue3);
  ASSERT_EQ(bytes.size(), 2u * 316u);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[314], SnoopStart);
  EXPECT_EQ(bytes[200], 0x5A);
  EXPECT_EQ(bytes[316], 255);
  EXPECT_EQ(bytes[316 + 314], KickUser);
  EXPECT_FALSE(FileIsPresent(queue4));
  EXPECT_FALSE(FileIsPresent(NodeQueueFile(Files.SystemPath(), 5)));
  EXPECT_FALSE(DirectoryIsPresent(NodeQueueDir(Files.SystemPath(), 5)));
}

TEST_F(NodeFilesTest, SendNodeMessageWithoutQueueDirectoryDropsTheMessage) {
  WriteStatus(6, true, "Dave");
  EXPECT_EQ(Files.SendNodeMessage(6, KickUser), SendResult::QueueUnwritable);
  EXPECT_FALSE(FileIsPresent(NodeQueueFile(Files.SystemPath(), 6)));
}

// A write that stops part-way (a full disk) writes half a record.
int WriteHalfThenFail(int fd, const void* buffer, std::size_t bytes, std::size_t& done) {
  const int status = SystemWrite(fd, buffer, bytes / 2, done);
  return status == StatusOk ? StatusFailed + ENOSPC : status;
}

// Half a record left at the end of a queue would shift every message appended after it:
// the queue keeps only whole records, and the failure is reported.
TEST_F(NodeFilesTest, AFailedWriteLeavesNoPartOfARecordInTheQueue) {
  MakeQueueDir(3);
  WriteStatus(3, true, "Carol");
  ASSERT_EQ(Files.SendNodeMessage(3, SnoopStart), SendResult::Sent);
  Files.Ops.Write = WriteHalfThenFail;
  Files.Ops.Wait = [](int) {};
  const SendResult result = Files.SendNodeMessage(3, KickUser);
  Files.Ops = FileOps{};
  EXPECT_EQ(result, SendResult::QueueUnwritable);
  const std::vector<uint8_t> bytes = ReadFileBytes(NodeQueueFile(Files.SystemPath(), 3));
  ASSERT_EQ(bytes.size(), 316u);
  EXPECT_EQ(bytes[314], SnoopStart);
}

TEST_F(NodeFilesTest, FetchMessageHandsOutEveryQueuedRecordInOrder) {
  Files.PrepareSysopQueue();
  const std::string queue = NodeQueueFile(Files.SystemPath(), SysopNode);
  EXPECT_FALSE(Files.FetchMessage()) << "no queue file";
  WriteFileBytes(queue, std::vector<uint8_t>(315, 1));
  EXPECT_FALSE(Files.FetchMessage()) << "no complete record";

  WriteFileBytes(queue, std::vector<uint8_t>{});
  QueueForMonitor({{1, ChatAnswer}, {2, ChatAnswer}, {3, 7}});
  ASSERT_TRUE(Files.FetchMessage());
  EXPECT_EQ(Files.MessageBuffer.FromNode(), 1);
  EXPECT_EQ(Files.MessageBuffer.Type(), ChatAnswer);
  EXPECT_EQ(Files.MessageBuffer.Bytes[100], 1 + ChatAnswer);
  EXPECT_TRUE(ReadFileBytes(queue).empty()) << "the queue is emptied for the nodes";

  // A node adds one more while two are still waiting: they come first.
  QueueForMonitor({{4, ChatAnswer}});
  ASSERT_TRUE(Files.FetchMessage());
  EXPECT_EQ(Files.MessageBuffer.FromNode(), 2);
  ASSERT_TRUE(Files.FetchMessage());
  EXPECT_EQ(Files.MessageBuffer.FromNode(), 3);
  EXPECT_EQ(Files.MessageBuffer.Type(), 7);
  EXPECT_EQ(ReadFileBytes(queue).size(), 316u) << "untouched while the earlier ones last";
  ASSERT_TRUE(Files.FetchMessage());
  EXPECT_EQ(Files.MessageBuffer.FromNode(), 4);
  EXPECT_TRUE(ReadFileBytes(queue).empty());
  EXPECT_FALSE(Files.FetchMessage());
}

TEST_F(NodeFilesTest, FetchMessageDropsOnlyAPartialTail) {
  Files.PrepareSysopQueue();
  const std::string queue = NodeQueueFile(Files.SystemPath(), SysopNode);
  QueueForMonitor({{8, ChatAnswer}, {9, ChatAnswer}});
  std::vector<uint8_t> bytes = ReadFileBytes(queue);
  bytes.resize(bytes.size() + 100, 0xEE);
  WriteFileBytes(queue, bytes);
  ASSERT_TRUE(Files.FetchMessage());
  EXPECT_EQ(Files.MessageBuffer.FromNode(), 8);
  ASSERT_TRUE(Files.FetchMessage());
  EXPECT_EQ(Files.MessageBuffer.FromNode(), 9);
  EXPECT_FALSE(Files.FetchMessage());
}

TEST_F(NodeFilesTest, AStatusFileThatCannotBeReadIsNotAnIdleNode) {
  NodeStatus buffer;
  EXPECT_EQ(Files.ReadNodeStatusFile(1, buffer), StatusRead::Missing);
  WriteStatus(2, true, "Alice");
  EXPECT_EQ(Files.ReadNodeStatusFile(2, buffer), StatusRead::Ok);
  EXPECT_TRUE(buffer.Active());
  // A directory where the record belongs is there but holds no record (root reads any
  // file, so a mode cannot stand for the unreadable file here).
  ASSERT_EQ(mkdir(NodeStatusFile(Files.DataPath(), 3).c_str(), 0777), 0);
  EXPECT_EQ(Files.ReadNodeStatusFile(3, buffer), StatusRead::Unreadable);
  EXPECT_FALSE(Files.ReadNodeStatus(3, buffer));
  EXPECT_FALSE(buffer.Active());
}

int OpenFlagsSeen = -1;
int SpyOpen(const std::string& name, int flags, int perms, int& fd) {
  OpenFlagsSeen = flags;
  return SystemOpen(name, flags, perms, fd);
}

TEST_F(NodeFilesTest, StatusFilesAreOpenedForReadingOnly) {
  WriteStatus(1, true, "Alice");
  Files.Ops.Open = SpyOpen;
  NodeStatus buffer;
  const StatusRead read = Files.ReadNodeStatusFile(1, buffer);
  EXPECT_EQ(read, StatusRead::Ok);
  EXPECT_EQ(OpenFlagsSeen & O_ACCMODE, O_RDONLY);
}

// Links planted by whoever can write the BBS's directories: none of Warden's writes may
// go through them, whether they point at a file or at a name that does not exist.
TEST_F(NodeFilesTest, NoWriteGoesThroughAPlantedLink) {
  const std::string target = Dir / "precious";
  const std::string missing = Dir / "not-there";
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  for (const std::string& pointsAt : {target, missing}) {
    SCOPED_TRACE(pointsAt);
    ASSERT_TRUE(WriteFileBytes(target, precious));
    ::unlink(missing.c_str());
    MakeQueueDir(2);
    WriteStatus(2, true, "Bob");
    const std::string nodeQueue = NodeQueueFile(Files.SystemPath(), 2);
    const std::string sysopRecord = NodeStatusFile(Files.DataPath(), SysopNode);
    ::unlink(nodeQueue.c_str());
    ::unlink(sysopRecord.c_str());
    ASSERT_EQ(symlink(pointsAt.c_str(), nodeQueue.c_str()), 0);
    ASSERT_EQ(symlink(pointsAt.c_str(), sysopRecord.c_str()), 0);

    Files.SendNodeMessage(2, KickUser);
    EXPECT_EQ(ReadFileBytes(target), precious);
    EXPECT_FALSE(FileIsPresent(missing));

    // The monitor's own record is made anew: the link goes, a plain file takes its place.
    Files.RegisterSysop();
    EXPECT_EQ(ReadFileBytes(target), precious);
    EXPECT_FALSE(FileIsPresent(missing));
    struct stat info {};
    ASSERT_EQ(lstat(sysopRecord.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFileBytes(sysopRecord).size(), NodeStatus::Size);

    // The monitor's queue is read and emptied: through a link it is neither.
    MakeQueueDir(SysopNode);
    const std::string ownQueue = NodeQueueFile(Files.SystemPath(), SysopNode);
    ::unlink(ownQueue.c_str());
    ASSERT_EQ(symlink(pointsAt.c_str(), ownQueue.c_str()), 0);
    EXPECT_FALSE(Files.FetchMessage());
    EXPECT_EQ(ReadFileBytes(target), precious);
    EXPECT_FALSE(FileIsPresent(missing));
    ::unlink(ownQueue.c_str());
  }
}

TEST_F(NodeFilesTest, AMonitorDirectoryThatIsALinkIsNotUsed) {
  // temp255 pointing at a directory of someone else's, holding a queue-sized file.
  ASSERT_TRUE(MakePath(Dir / "elsewhere"));
  NodeMessage message;
  message.SetType(ChatAnswer);
  ASSERT_TRUE(WriteFileBytes(Dir / "elsewhere/chat.tmp", message.Bytes.data(), NodeMessage::Size));
  ASSERT_EQ(symlink((Dir / "elsewhere").c_str(), (Dir / "temp255").c_str()), 0);
  EXPECT_FALSE(Files.FetchMessage());
  EXPECT_EQ(ReadFileBytes(Dir / "elsewhere/chat.tmp").size(), NodeMessage::Size);
}

}  // namespace
}  // namespace warden
