// Time to compute the main screen's call statistics over a long history: 100 years of
// days (36,525 records of 64 bytes) written to a file of its own, then summed the way
// every full redraw of the main screen sums it. Next to it, the time merely to read the
// same file through 16 KiB reads, the floor any computation over it stands on.
//
//   stats_time [runs]     (31 by default)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/call_stats.h"
#include "bbs/records.h"
#include "console/console_scrollback.h"
#include "support/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int HistoryDays = 36525;

// Deterministic, so every run sums the same history.
class TRandom {
 public:
  uint32_t Next() {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(State >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t State = 0x4a11;
};

// What the history should add up to, counted while it is written, so the figures the
// program computes can be checked and the timing is known to cover real work.
struct TExpected {
  int64_t Calls = 0, NewUsers = 0, MsgPosts = 0, Emails = 0, Downloads = 0, Uploads = 0;
  int64_t Hourly[24] = {};
};

// Packed dates cannot go below 1980, so the hundred years run from 1980-01-01 on.
std::vector<warden::HistoryDay> MakeHistory(TExpected& expected) {
  using namespace std::chrono;
  std::vector<warden::HistoryDay> days(HistoryDays);
  TRandom r;
  const sys_days first = sys_days{year{1980} / January / 1};
  for (int i = 0; i < HistoryDays; ++i) {
    const year_month_day date{first + std::chrono::days{i}};
    uint8_t* b = days[static_cast<size_t>(i)].Bytes.data();
    warden::PutU32(b + warden::HistoryDay::OffDate,
                   warden::PackDate(warden::PackedDate{
                       static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                       static_cast<int>(unsigned(date.day())), 23, 59, 58}));
    int32_t calls = 0;
    for (int h = 0; h < 24; ++h) {
      // Quiet nights, busy evenings.
      const uint32_t most = h < 7 ? 3 : h < 17 ? 8 : 20;
      const uint8_t c = static_cast<uint8_t>(r.Below(most + 1));
      b[warden::HistoryDay::OffHourCalls + h] = c;
      calls += c;
      expected.Hourly[h] += c;
    }
    warden::PutU32(b + warden::HistoryDay::OffCalls, static_cast<uint32_t>(calls));
    const uint16_t fields[5] = {
        static_cast<uint16_t>(r.Below(30)), static_cast<uint16_t>(r.Below(60)),
        static_cast<uint16_t>(r.Below(40)), static_cast<uint16_t>(r.Below(10)),
        static_cast<uint16_t>(r.Below(8))};
    warden::PutU16(b + warden::HistoryDay::OffEmails, fields[0]);
    warden::PutU16(b + warden::HistoryDay::OffMsgPosts, fields[1]);
    warden::PutU16(b + warden::HistoryDay::OffDownloads, fields[2]);
    warden::PutU16(b + warden::HistoryDay::OffUploads, fields[3]);
    warden::PutU16(b + warden::HistoryDay::OffNewUsers, fields[4]);
    expected.Calls += calls;
    expected.Emails += fields[0];
    expected.MsgPosts += fields[1];
    expected.Downloads += fields[2];
    expected.Uploads += fields[3];
    expected.NewUsers += fields[4];
  }
  return days;
}

bool WriteFile(const std::string& name, const std::vector<warden::HistoryDay>& days) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static_assert(sizeof(warden::HistoryDay) == warden::HistoryDay::Size);
  const auto* data = reinterpret_cast<const uint8_t*>(days.data());
  size_t left = days.size() * sizeof(warden::HistoryDay);
  bool ok = true;
  while (left > 0 && ok) {
    const ssize_t n = write(fd, data, left);
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  return close(fd) == 0 && ok;
}

bool Matches(const warden::CallStats& s, const TExpected& e) {
  const warden::CallFigures& t = s.Total;
  if (t.Calls != e.Calls || t.NewUsers != e.NewUsers || t.MsgPosts != e.MsgPosts ||
      t.Emails != e.Emails || t.Downloads != e.Downloads || t.Uploads != e.Uploads)
    return false;
  for (int h = 0; h < 24; ++h)
    if (s.Hourly[h] != e.Hourly[h]) return false;
  int64_t weekly = 0, monthly = 0;
  for (int64_t w : s.Weekly) weekly += w;
  for (int m = 1; m <= 12; ++m) monthly += s.Monthly[m];
  return weekly == e.Calls && monthly == e.Calls;
}

// Reads the file through the same buffer size the statistics use, doing nothing else.
int64_t ReadOnly(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  uint8_t buffer[16384];
  int64_t total = 0;
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) total += n;
  close(fd);
  return n < 0 ? -1 : total;
}

template <typename Work>
std::vector<double> TimesMs(int runs, Work work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

double Median(const std::vector<double>& sorted) {
  return sorted[sorted.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;

  char dirTemplate[] = "/tmp/warden-stats-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;
  const std::string dataPath = dir + "/";
  const std::string history = warden::HistoryFile(dataPath);

  TExpected expected;
  const std::vector<warden::HistoryDay> days = MakeHistory(expected);
  int status = 0;
  if (!WriteFile(history, days)) {
    std::fprintf(stderr, "cannot write %s\n", history.c_str());
    status = 1;
  }

  warden::CallStats stats;
  const uint32_t now = warden::PackedNow();
  if (status == 0 && (!warden::ReadHistory(stats, history, now) || !Matches(stats, expected))) {
    std::fprintf(stderr, "the computed figures do not match the history written\n");
    status = 1;
  }

  if (status == 0) {
    // A warm-up read puts the file in the page cache, where it is at every redraw but
    // the first.
    (void)ReadOnly(history);
    const std::vector<double> sums =
        TimesMs(runs, [&] { return warden::ReadHistory(stats, history, now); });
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<double> screen;
    {
      // The whole step of a redraw: the notice, the sums and the figures and graphs
      // drawn through a console whose terminal is /dev/null.
      auto console = std::make_unique<warden::TConsoleScrollback>(true, sink);
      screen = TimesMs(runs, [&] {
        const bool ok = warden::ComputeStats(*console, stats, dataPath);
        warden::DrawStats(*console, stats);
        return ok;
      });
    }
    if (sink >= 0) close(sink);
    const std::vector<double> raw = TimesMs(runs, [&] { return ReadOnly(history) > 0; });

    if (sums.empty() || screen.empty() || raw.empty()) {
      std::fprintf(stderr, "a timed run failed\n");
      status = 1;
    } else {
      const double records = HistoryDays;
      std::printf("History: %d days (%.0f KiB), file in the page cache, median of %d runs\n",
                  HistoryDays, records * warden::HistoryDay::Size / 1024.0, runs);
      std::printf(
          "  statistics computed (ReadHistory):       %8.3f ms  (%.0f ns per day, "
          "best %.3f ms)\n",
          Median(sums), Median(sums) * 1e6 / records, sums.front());
      std::printf("  with notice and drawing (Compute+Draw):  %8.3f ms\n", Median(screen));
      std::printf("  plain read of the file, 16 KiB reads:    %8.3f ms\n", Median(raw));
      std::printf("  ratio statistics / plain read:           %8.1f\n",
                  Median(sums) / std::max(Median(raw), 1e-6));
      std::printf("  totals checked: %lld calls over the hundred years\n",
                  static_cast<long long>(expected.Calls));
    }
  }

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
