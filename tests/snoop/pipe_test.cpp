#include "snoop/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/clock.h"
#include "support/termination.h"

namespace warden {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A private directory standing in for /tmp, so parallel tests never share a FIFO. Real
// time: FIFOs, some written by a thread playing the node, and Connect's time-out waited out.
class PipeTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/warden_pipe_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    Prefix = Dir + "/tarpon_";
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::string NameOf(int node) const { return Prefix + std::to_string(node); }
  void MakeFifo(int node) const { ASSERT_EQ(mkfifo(NameOf(node).c_str(), 0600), 0); }
  // The node's end: opened for writing once the monitor holds the pipe open.
  int OpenWriter(int node) const { return open(NameOf(node).c_str(), O_WRONLY | O_NONBLOCK); }

  std::string Dir;
  std::string Prefix;
};

TEST_F(PipeTimingTest, NameIsPrefixAndNodeNumber) {
  EXPECT_EQ(TPipe(3).PipeName(), "/tmp/tarpon_3");
  EXPECT_EQ(TPipe(250).PipeName(), "/tmp/tarpon_250");
  EXPECT_EQ(TPipe(7, Prefix).PipeName(), Dir + "/tarpon_7");
}

TEST_F(PipeTimingTest, ClosedPipeHasNoDataAndReadsNothing) {
  TPipe pipe(1, Prefix);
  EXPECT_FALSE(pipe.Connected);
  EXPECT_EQ(pipe.Handle, -1);
  EXPECT_FALSE(pipe.HasData());
  uint8_t buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(pipe.ReadSome(buf, 4), 0);
  EXPECT_EQ(buf[0], 9);
}

TEST_F(PipeTimingTest, ReadsWhatTheNodeWrites) {
  MakeFifo(2);
  TPipe pipe(2, Prefix);
  ASSERT_TRUE(pipe.Connect(100));
  EXPECT_TRUE(pipe.Client);
  EXPECT_GE(pipe.Handle, 0);
  EXPECT_FALSE(pipe.HasData());

  const int writer = OpenWriter(2);
  ASSERT_GE(writer, 0);
  const std::string screen = "\x1b[2J\x1b[1;33mHello\xb3";
  ASSERT_EQ(write(writer, screen.data(), screen.size()), static_cast<ssize_t>(screen.size()));
  EXPECT_TRUE(pipe.HasData());
  uint8_t buf[64];
  ASSERT_EQ(pipe.ReadSome(buf, sizeof buf), static_cast<int32_t>(screen.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), screen.size()), screen);
  EXPECT_FALSE(pipe.HasData());

  // The node closing its end is no end of data: the monitor still holds a writer.
  close(writer);
  EXPECT_FALSE(pipe.WaitForData(50));
  EXPECT_TRUE(pipe.Connected);

  // A node that comes back is read again on the same connection.
  const int again = OpenWriter(2);
  ASSERT_GE(again, 0);
  ASSERT_EQ(write(again, "x", 1), 1);
  EXPECT_TRUE(pipe.HasData());
  EXPECT_EQ(pipe.ReadSome(buf, sizeof buf), 1);
  close(again);
}

TEST_F(PipeTimingTest, BurstArrivesInOrderInBoundedReads) {
  MakeFifo(4);
  TPipe pipe(4, Prefix);
  ASSERT_TRUE(pipe.Connect(100));
  std::string sent;
  for (int i = 0; i < 10000; ++i) sent.push_back(static_cast<char>(i * 7 % 251));

  std::thread node([&] {
    const int writer = open(NameOf(4).c_str(), O_WRONLY);
    size_t done = 0;
    while (writer >= 0 && done < sent.size()) {
      const ssize_t n =
          write(writer, sent.data() + done, std::min<size_t>(1500, sent.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (writer >= 0) close(writer);
  });
  std::string received;
  uint8_t buf[4096];
  while (received.size() < sent.size() && pipe.WaitForData(2000)) {
    const int32_t n = pipe.ReadSome(buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 4096);
    received.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  node.join();
  EXPECT_EQ(received, sent);
}

TEST_F(PipeTimingTest, MissingPipeFailsAfterTheTimeOutWithoutSpinning) {
  TPipe pipe(5, Prefix);
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds();
  EXPECT_FALSE(pipe.Connect(50));
  const double wall = SecondsSince(start);
  const double cpu = CpuSeconds() - cpuStart;
  EXPECT_GE(wall, 0.45);
  EXPECT_LT(wall, 3.0);
  EXPECT_LT(cpu, wall / 2) << "the retries must sleep between attempts";
  EXPECT_FALSE(pipe.Connected);
  EXPECT_EQ(pipe.Handle, -1);
  EXPECT_FALSE(pipe.HasData());

  // A failed connect leaves the object reusable.
  MakeFifo(5);
  EXPECT_TRUE(pipe.Connect(100));
}

// A wall clock that starts 0.3 seconds before a full hour and then runs in real time.
Clock::time_point hour_clock_start;
ClockReading ClockNearTheHour() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hour_clock_start);
  const int64_t hundredths = (12 * 3600 + 59 * 60 + 59) * 100 + 70 + elapsed.count() / 10;
  const int64_t seconds = hundredths / 100;
  return ClockReading{2015,
                      1,
                      1,
                      static_cast<int>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60),
                      static_cast<int>(hundredths % 100)};
}

TEST_F(PipeTimingTest, TimeOutRunsItsFullLengthAcrossTheHour) {
  TPipe pipe(12, Prefix);
  hour_clock_start = Clock::now();
  pipe.Clock = ClockNearTheHour;
  const bool connected = pipe.Connect(60);
  const double wall = SecondsSince(hour_clock_start);
  EXPECT_FALSE(connected);
  EXPECT_GE(wall, 0.55);
  EXPECT_LT(wall, 3.0);
}

// A termination signal that arrived just before a wait ends the program from inside it,
// through the exit handler, instead of after the wait's whole time-out.
// A pending termination ends the waits at once, without ending the process: the session
// around them ends itself.
TEST_F(PipeTimingTest, WaitsEndAtOnceOnATerminationSignal) {
  MakeFifo(13);
  const std::function<void()> waits[] = {
      [&] { (void)TPipe(14, Prefix).Connect(600); },
      [&] {
        TPipe pipe(13, Prefix);
        if (pipe.Connect(100)) (void)pipe.WaitForData(6000);
      },
  };
  for (const auto& wait : waits) {
    EXPECT_EXIT(
        {
          InstallSignalHandlers();
          raise(SIGTERM);
          const auto start = Clock::now();
          wait();
          std::exit(SecondsSince(start) < 0.5 && TerminationPending() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(PipeTimingTest, WaitsForTheNodeToCreateItsPipe) {
  TPipe pipe(6, Prefix);
  std::thread node([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    mkfifo(NameOf(6).c_str(), 0600);
  });
  const auto start = Clock::now();
  const bool connected = pipe.Connect(600);
  const double wall = SecondsSince(start);
  node.join();
  EXPECT_TRUE(connected);
  EXPECT_GE(wall, 0.35);
  EXPECT_LT(wall, 5.0) << "connect must end once the pipe is there, not at the time-out";
}

TEST_F(PipeTimingTest, RefusesWhatIsNoFifo) {
  const int fd = open(NameOf(8).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "secret", 6), 6);
  close(fd);
  ASSERT_EQ(symlink(NameOf(8).c_str(), NameOf(9).c_str()), 0);

  for (int node : {8, 9}) {
    SCOPED_TRACE(node);
    TPipe pipe(static_cast<uint16_t>(node), Prefix);
    EXPECT_FALSE(pipe.Connect(5));
    EXPECT_EQ(pipe.Handle, -1);
  }
}

TEST_F(PipeTimingTest, TakesOnlyFifosOfItsOwnOrTheBbsAccount) {
  // A link to a FIFO of the process's own is no FIFO of the node's.
  MakeFifo(10);
  ASSERT_EQ(symlink(NameOf(10).c_str(), NameOf(11).c_str()), 0);
  {
    TPipe own(10, Prefix), linked(11, Prefix);
    EXPECT_TRUE(own.Connect(5));
    EXPECT_FALSE(linked.Connect(5));
  }
  if (geteuid() != 0) GTEST_SKIP() << "giving a FIFO to another account needs root";
  const uid_t stranger = 54321, bbs = 54322;
  MakeFifo(12);
  ASSERT_EQ(chown(NameOf(12).c_str(), stranger, stranger), 0);
  struct Case {
    uid_t Trusted;
    bool Want;
  } cases[] = {{static_cast<uid_t>(-1), false}, {bbs, false}, {stranger, true}};
  for (const Case& c : cases) {
    TPipe pipe(12, Prefix);
    pipe.TrustedOwner = c.Trusted;
    EXPECT_EQ(pipe.Connect(5), c.Want) << c.Trusted;
    EXPECT_EQ(pipe.Handle >= 0, c.Want) << c.Trusted;
  }
}

TEST_F(PipeTimingTest, FailedReadClosesThePipe) {
  MakeFifo(10);
  TPipe pipe(10, Prefix);
  ASSERT_TRUE(pipe.Connect(100));
  // Put a write-only descriptor where the pipe's own one was: the next read fails.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_GE(dup2(ends[1], pipe.Handle), 0);
  close(ends[0]);
  close(ends[1]);
  uint8_t buf[8];
  EXPECT_LT(pipe.ReadSome(buf, sizeof buf), 0);
  EXPECT_FALSE(pipe.Connected);
  EXPECT_EQ(pipe.Handle, -1);
  EXPECT_EQ(pipe.ReadSome(buf, sizeof buf), 0);
}

TEST_F(PipeTimingTest, CloseAndReconnect) {
  MakeFifo(11);
  TPipe pipe(11, Prefix);
  ASSERT_TRUE(pipe.Connect(100));
  pipe.Close();
  EXPECT_FALSE(pipe.Connected);
  EXPECT_EQ(pipe.Handle, -1);
  EXPECT_FALSE(pipe.HasData());
  pipe.Close();  // closing twice is harmless
  ASSERT_TRUE(pipe.Connect(100));
  EXPECT_TRUE(pipe.Connected);
  // The monitor neither created nor removes the FIFO.
  EXPECT_TRUE(std::filesystem::is_fifo(NameOf(11)));
}

}  // namespace
}  // namespace warden
