#include "support/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace warden {

std::string FileStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) == 0) return "00000000-000000";
  return text;
}

std::string FileNamePart(const std::string& text) {
  constexpr size_t MaxPart = 40;
  std::string part;
  for (char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (kept)
      part += c;
    else if (part.empty() || part.back() != '_')
      part += '_';
    if (part.size() >= MaxPart) break;
  }
  while (!part.empty() && part.back() == '_') part.pop_back();
  // A leading dot would hide the file; "." and ".." name directories.
  while (!part.empty() && part.front() == '.') part.erase(0, 1);
  return part.empty() ? "session" : part;
}

bool PrepareTransferDir(const std::string& dir) {
  std::string name = dir;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) name = ".";
  if (DirectoryIsPresent(name)) return true;
  if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return DirectoryIsPresent(name);
}

bool CreateNewFile(TFile& file, const std::string& dir, const std::string& stem,
                   const std::string& ext, std::string& path) {
  constexpr int MaxTries = 99;
  file.Close();
  for (int n = 1; n <= MaxTries; ++n) {
    path = dir + stem;
    if (n > 1) path += "-" + std::to_string(n);
    path += ext;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      file.Fd = fd;
      file.Name = path;
      file.RecordSize = 1;
      file.OpenStatus = StatusOk;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

std::string MessageWithPath(const std::string& before, const std::string& path,
                            const std::string& after) {
  constexpr size_t MaxMessage = 74;
  const size_t room =
      before.size() + after.size() + 3 < MaxMessage ? MaxMessage - before.size() - after.size() : 3;
  if (path.size() <= room) return before + path + after;
  return before + "..." + path.substr(path.size() - (room - 3)) + after;
}

}  // namespace warden
