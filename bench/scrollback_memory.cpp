// Memory of the terminal's scrollback at its largest size: a console keeping 100000
// lines, filled by a session's worth of text drawn through the ANSI emulator (every line
// scrolled off the top into the history), and the process's resident memory measured
// before and after. Also the time to search the full history for a text it does not
// hold, which is the longest search the viewer can make. The goal: under 40 MB.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console/console_scrollback.h"
#include "console/term_ansi.h"
#include "terminal/scrollback_viewer.h"

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace warden;
  const int lines = argc > 1 ? std::atoi(argv[1]) : MaxScrollLines;
  const long before = ResidentKiB();
  auto console = std::make_unique<TConsoleScrollback>(false, -1);
  console->SetHistorySize(lines);
  console->ScrollEnabled = true;
  TTermAnsi emulator(*console);
  // Coloured BBS-like lines, 1.5 times the history, so the ring has gone round.
  std::string block;
  const int total = lines + lines / 2;
  for (int i = 0; i < total; ++i) {
    block += "\x1b[1;3" + std::to_string(i % 8) + "mLine " + std::to_string(i) + " \x1b[0;37m" +
             std::string(40 + i % 30, static_cast<char>(0xB0 + i % 3)) + "\r\n";
    if (block.size() > 60000) {
      emulator.ProcessBuf(reinterpret_cast<const uint8_t*>(block.data()),
                          static_cast<int32_t>(block.size()));
      block.clear();
    }
  }
  emulator.ProcessBuf(reinterpret_cast<const uint8_t*>(block.data()),
                      static_cast<int32_t>(block.size()));
  const long after = ResidentKiB();

  std::vector<double> searchMs;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    int found = 0;
    for (int n = 1; n <= console->ScrollCount; ++n)
      if (FindInLine(console->ScrollLine(n), "no such text") >= 0) ++found;
    searchMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (found != 0) return 1;
  }
  std::sort(searchMs.begin(), searchMs.end());

  std::printf("history lines kept        %d (of %d drawn)\n", console->ScrollCount, total);
  std::printf("resident before           %.1f MB\n", before / 1024.0);
  std::printf("resident with history     %.1f MB\n", after / 1024.0);
  std::printf("history's share           %.1f MB (goal: under 40 MB)\n", (after - before) / 1024.0);
  std::printf("full search, no match     %.1f ms (median of 5)\n", searchMs[2]);
  return after - before < 40 * 1024 ? 0 : 2;
}
