/*
 * Builds a BBS directory tree on disk from a set of options. Create checks the options and the
 * path lengths first, then makes the directories, and only then writes the configuration record,
 * the call history and the demo files into them. The steps stop at the first failure, with the
 * reason in Error, and what was made up to then stays on disk. Existing directories are accepted,
 * so it can run again over an earlier tree.
 */
#include "tarpon_sim/bbs_creator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "support/file_access.h"
#include "support/text_utils.h"
#include "support/unique_fd.h"
#include "tarpon_sim/file_area.h"

namespace warden {

bool WriteWholeFile(const std::string& name, const void* data, std::size_t size) {
  TUniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.IsOpen()) return false;
  return WriteAllBytes(fd.Get(), data, size);
}

bool DirectoryExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsureDirectory(const std::string& name) {
  // EEXIST also comes back when a plain file has the name, so the second test decides whether it
  // really is a directory.
  return ::mkdir(name.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(name));
}

BbsConfig TBbsCreator::MakeConfig(const std::string& systemPath, const std::string& dataPath,
                                  int nodes, bool utf8) {
  BbsConfig config;
  uint8_t* b = config.Bytes.data();
  PutText(b + BbsConfig::OffVersionText, BbsConfig::RoomVersionText, BbsVersion);
  PutText(b + BbsConfig::OffSystemPath, BbsConfig::RoomSystemPath, systemPath);
  PutText(b + BbsConfig::OffDataPath, RoomDataPath, dataPath);
  b[BbsConfig::OffStatusBarOn] = 1;
  b[BbsConfig::OffStatusBarColor] = DefaultStatusBarColor;
  b[BbsConfig::OffStatusBarHiColor] = DefaultStatusBarHiColor;
  b[BbsConfig::OffStatusBarColor2] = DefaultStatusBarColor2;
  b[BbsConfig::OffNodeCount] = static_cast<uint8_t>(nodes);
  // The node count above is stored in one byte: the cast keeps the low eight bits, so 256 would
  // become 0. MakeConfig checks no range itself; Create does that before it gets here.
  b[BbsConfig::OffUtf8Console] = utf8 ? 1 : 0;
  return config;
}

bool TBbsCreator::Create() {
  // Zero nodes is allowed and simply makes no node directories.
  if (Options.Nodes < 0 || Options.Nodes >= SysopNode) {
    Error = "node count must be 0 to " + IntToText(SysopNode - 1);
    return false;
  }
  if (Options.HistoryDays < 0) {
    Error = "history days must not be negative";
    return false;
  }
  std::error_code failed;
  std::filesystem::path absolute;
  if (!Options.Directory.empty()) absolute = std::filesystem::absolute(Options.Directory, failed);
  // weakly_canonical resolves the part of the path that exists and normalizes the rest, so the
  // directory need not exist yet. It runs only if the step before succeeded, because it would
  // overwrite that step's error code. An empty option leaves the path empty and is refused below.
  if (!failed && !absolute.empty()) absolute = std::filesystem::weakly_canonical(absolute, failed);
  if (failed || absolute.empty()) {
    Error = "cannot resolve " + Options.Directory;
    return false;
  }
  std::string systemPath = absolute.string();
  // The root directory already ends in a slash and must not get a second one.
  if (systemPath.back() != '/') systemPath += '/';
  std::string dataPath = systemPath + "data/";
  // The paths must fit their fields whole: a cut path would name another directory.
  if (static_cast<int>(systemPath.size()) > BbsConfig::RoomSystemPath ||
      static_cast<int>(dataPath.size()) > RoomDataPath) {
    Error = "directory name too long for the configuration record: " + systemPath;
    return false;
  }
  // This is the last check that needs nothing on disk; it stands before the first directory is
  // made, so a refused request leaves no trace.
  if (!HistoryFitsDates()) return false;
  std::filesystem::create_directories(systemPath, failed);
  // The result is judged by what is there now, since create_directories also returns false when
  // the directory already existed.
  if (!DirectoryExists(systemPath)) {
    Error = "cannot create " + systemPath + ": " + failed.message();
    return false;
  }
  if (!EnsureDirectory(dataPath)) {
    Error = "cannot create " + dataPath;
    return false;
  }
  for (int n = 1; n <= Options.Nodes; ++n) {
    if (!EnsureDirectory(NodeQueueDir(systemPath, n))) {
      Error = "cannot create " + NodeQueueDir(systemPath, n);
      return false;
    }
  }
  if (!WriteConfig(systemPath, dataPath) || !WriteHistory(dataPath)) return false;
  // The file area: a batch to download and a place for uploads.
  if (!FileArea::WriteDemoFiles(FileArea::FilesDir(systemPath), static_cast<uint32_t>(Options.Seed),
                                Error))
    return false;
  if (!EnsureDirectory(FileArea::UploadsDir(systemPath))) {
    Error = "cannot create " + FileArea::UploadsDir(systemPath);
    return false;
  }
  return true;
}

bool TBbsCreator::WriteConfig(const std::string& systemPath, const std::string& dataPath) {
  BbsConfig config = MakeConfig(systemPath, dataPath, Options.Nodes, Options.Utf8);
  if (!WriteWholeFile(systemPath + "tarpon.dat", config.Bytes.data(), config.Bytes.size())) {
    Error = "cannot write " + systemPath + "tarpon.dat";
    return false;
  }
  return true;
}

std::tm TBbsCreator::LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

CivilDate TBbsCreator::Today() const {
  if (Options.HaveToday) return Options.Today;
  std::tm local = LocalNow();
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Today counts as the last day of the history, hence the + 1: on 10 January 1980, 10 days start on
// 1 January and pass, while 11 are refused.
bool TBbsCreator::HistoryFitsDates() {
  // Packed dates start in 1980.
  if (CivilToDayNumber(Today()) - Options.HistoryDays + 1 < CivilToDayNumber({1980, 1, 1})) {
    Error = "history would start before 1980";
    return false;
  }
  return true;
}

bool TBbsCreator::WriteHistory(const std::string& dataPath) {
  // The clock gives the hour and minute even when the options fix the date.
  std::tm local = LocalNow();
  THistoryMaker maker(Options.Seed);
  std::vector<HistoryDay> days =
      maker.MakeHistory(Today(), Options.HistoryDays, local.tm_hour, local.tm_min);
  // The records go into the file back to back, with no header or separator, and replace any
  // earlier history.
  std::string bytes;
  bytes.reserve(days.size() * HistoryDay::Size);
  for (const HistoryDay& day : days)
    bytes.append(reinterpret_cast<const char*>(day.Bytes.data()), day.Bytes.size());
  if (!WriteWholeFile(HistoryFile(dataPath), bytes.data(), bytes.size())) {
    Error = "cannot write " + HistoryFile(dataPath);
    return false;
  }
  return true;
}

}  // namespace warden
