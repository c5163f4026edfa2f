#pragma once
// Lays out a BBS directory as the BBS's set-up would: the configuration record, the data
// directory, one message directory per node and a call history.
#include <cstdint>
#include <ctime>
#include <string>

#include "bbs/records.h"
#include "tarpon_sim/history_maker.h"

namespace warden {

struct CreateOptions {
  std::string Directory;
  int Nodes = 8;
  int HistoryDays = 365;
  uint64_t Seed = 1;
  bool Utf8 = false;
  bool HaveToday = false;  // else the local date
  CivilDate Today{};
};

class TBbsCreator {
 public:
  // Room the BBS gives DataPath in its configuration record.
  static constexpr int RoomDataPath = 80;
  static constexpr uint8_t DefaultStatusBarColor = 0x1F;    // white on blue
  static constexpr uint8_t DefaultStatusBarHiColor = 0x1E;  // yellow on blue
  static constexpr uint8_t DefaultStatusBarColor2 = 0x30;   // black on cyan

  explicit TBbsCreator(CreateOptions options) : Options(std::move(options)) {}

  // Builds everything; on failure `Error` says what went wrong.
  [[nodiscard]] bool Create();
  // The record as it is written, from absolute directory names ending in "/".
  static BbsConfig MakeConfig(const std::string& systemPath, const std::string& dataPath, int nodes,
                              bool utf8);

  std::string Error;

 private:
  bool WriteConfig(const std::string& systemPath, const std::string& dataPath);
  bool WriteHistory(const std::string& dataPath);
  bool HistoryFitsDates();
  CivilDate Today() const;
  static std::tm LocalNow();

  CreateOptions Options;
};

// Writes all of `data` to a new (or emptied) file.
[[nodiscard]] bool WriteWholeFile(const std::string& name, const void* data, std::size_t size);
bool DirectoryExists(const std::string& name);
// mkdir that accepts an existing directory.
[[nodiscard]] bool EnsureDirectory(const std::string& name);

}  // namespace warden
