// The whole ZModem receiver fed by a hostile sender from an in-memory connection: the
// input is the sender's side of the conversation, in segments separated by "~~", each
// given when the receiver waits for the peer. Files go to a private temporary
// directory, emptied after every input. The receiver must end, must never write outside
// its directory, and must never report a file complete that differs in length from the
// position the sender ended it at.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/clock.h"
#include "zmodem/memory_socket.h"  // tests/zmodem
#include "zmodem/zmodem.h"

namespace {

using namespace warden;

void Check(bool ok) {
  if (!ok) abort();
}

// The run's one receiving directory, removed when the run ends, so that runs do not leave
// their directories behind on the RAM disk.
struct TScratch {
  TScratch() {
    // In memory when the system has it: every input creates and removes files.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "warden-zmodem-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    Path = pattern + "/";
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::string Path;
};

const std::string& Dir() {
  static const TScratch scratch;
  return scratch.Path;
}

void Empty(const std::string& dir) {
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(dir, ignored)) {
    std::filesystem::remove_all(e.path(), ignored);
  }
}

// Time passes only while the receiver waits for a peer that says nothing (the memory
// socket's clock), so its time-outs take no real time; the wall clock follows it.
int64_t FakeHundredths = 0;

ClockReading FakeClock() {
  const int64_t t = FakeHundredths % (24ll * 360000);
  return ClockReading{2026,
                      1,
                      1,
                      static_cast<int>(t / 360000),
                      static_cast<int>(t / 6000 % 60),
                      static_cast<int>(t / 100 % 60),
                      static_cast<int>(t % 100)};
}

class TTimedSocket : public test::TMemorySocket {
 public:
  bool WaitForData(int ms) override {
    const bool ready = TMemorySocket::WaitForData(ms);
    FakeHundredths = Clock / 10;
    return ready;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> segments;
  for (std::size_t at = 0;;) {
    const std::size_t next = input.find("~~", at);
    segments.push_back(input.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 2;
  }
  TTimedSocket sock;
  std::size_t given = 0;
  sock.OnIdle = [&](test::TMemorySocket& s) {
    if (given < segments.size()) s.Feed(segments[given++]);
  };
  TZModem z(sock, ZVariant::Download);
  test::UseSocketClock(z, sock);
  z.WallClock = FakeClock;
  z.AnnounceDelayMs = 0;
  z.AttentionPauseMs = 0;
  z.SetDestDir(Dir());
  // An existing file to be continued, appended to or refused.
  FILE* f = fopen((Dir() + "old").c_str(), "wb");
  if (f != nullptr) {
    fputs("old contents", f);
    fclose(f);
  }
  z.FileEventProc = [](TProtocol& p, uint8_t event) {
    auto& zm = static_cast<TZModem&>(p);
    if (event == FeReceiveOffered) Check(p.FileName.rfind(Dir(), 0) == 0);
    if (event == FeReceiveComplete) {
      Check(p.FileName.rfind(Dir(), 0) == 0);
      Check(static_cast<int64_t>(zm.RxPosition) == zm.FilePosition);
    }
  };
  z.Receive();
  // Nothing but plain files directly in the directory.
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(Dir(), ignored)) {
    Check(e.is_regular_file() && !e.is_symlink());
  }
  Empty(Dir());
  return 0;
}
