#include "zmodem/receive_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include "support/file_access.h"
#include "zmodem/protocol.h"
#include "zmodem/zmodem.h"
#include "zmodem/zmodem_crc.h"

namespace warden {
namespace {

constexpr uint8_t ZMCLOB = 4;
constexpr std::size_t NameMax = 255;
// Free new names tried beside an existing file before the offer is refused.
constexpr int MaxNewNames = 999;

// The files Warden reads or writes in its start directory, and the program itself.
constexpr const char* OwnNames[] = {"warden.ini", "warden.phn", "warden.hosts",
                                    "tarpon.dat", "warden",     "warden.log"};

uint16_t ErrnoStatus(int error) {
  return static_cast<uint16_t>(StatusOfErrno(error));
}

bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The length of a well-formed UTF-8 sequence starting at `at`, 0 when there is none.
std::size_t Utf8Length(const std::string& s, std::size_t at) {
  const auto b = static_cast<uint8_t>(s[at]);
  std::size_t n = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (!IsContinuation(static_cast<uint8_t>(s[at + i]))) return 0;
  }
  return n;
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string CutBytes(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && IsContinuation(static_cast<uint8_t>(text[end]))) --end;
  return text.substr(0, end);
}

// A file that may be continued or replaced: plain, one link.
ExistingKind KindOf(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 ? ExistingKind::PlainFile : ExistingKind::Other;
}

}  // namespace

TPlacementDecision DecidePlacement(const TPlacementCase& c) {
  const uint8_t option = c.Management & 7;
  switch (c.Existing) {
    case ExistingKind::Other:
      return {PlacementAction::Refuse, PsRefusedNotPlain};
    case ExistingKind::Absent:
      if ((c.Management & ZMSKNOLOC) != 0) return {PlacementAction::Skip, PsSkipAbsent};
      return {PlacementAction::Create, PsOk};
    case ExistingKind::PlainFile:
      break;
  }
  const bool mayKeep = c.ResumeAllowed && !c.OwnFile;
  // Warden's own files are never written over, appended to or continued, whatever either
  // side says.
  if (!c.OwnFile && c.OverwriteAllowed && option == ZMAPND) {
    return {PlacementAction::Append, PsOk};
  }
  // A shorter file is continued, whatever the sender's option, but only where it is
  // proven to be the start of the incoming one: a file that merely has the same name
  // would otherwise end up as its own bytes followed by the rest of another. Nothing of an
  // empty file can be lost or mixed: it is the start of anything.
  if (mayKeep && c.Length < c.IncomingSize) {
    if (c.Length == 0) return {PlacementAction::Continue, PsOk};
    if (c.Proof == PrefixProof::NotAsked) return {PlacementAction::AskProof, PsOk};
    if (c.Proof == PrefixProof::Matches) return {PlacementAction::Continue, PsOk};
  }
  // The sender's own rules for an existing file.
  if (option == ZMPROT) return {PlacementAction::Skip, PsSkipProtected};
  if (option == ZMDIFF && c.Length == c.IncomingSize) {
    return {PlacementAction::Skip, PsSkipProtected};
  }
  if (!c.OwnFile && c.OverwriteAllowed && option == ZMCLOB) {
    return {PlacementAction::Replace, PsOk};
  }
  // A file of the same length may be this very file: then there is nothing to receive.
  if (mayKeep && c.Length == c.IncomingSize) {
    if (c.Length == 0) return {PlacementAction::Skip, PsSkipIdentical};
    if (c.Proof == PrefixProof::NotAsked) return {PlacementAction::AskProof, PsOk};
    if (c.Proof == PrefixProof::Matches) return {PlacementAction::Skip, PsSkipIdentical};
  }
  // Anything else is kept as it is, and the incoming file stored beside it.
  return {PlacementAction::NewName, PsOk};
}

std::string SafeReceivedName(const std::string& offered) {
  std::string name = offered;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string safe;
  safe.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (b < 0x20 || b == 0x7F) {
      safe += '_';
      ++i;
      continue;
    }
    if (b < 0x80) {
      safe += name[i++];
      continue;
    }
    const std::size_t n = Utf8Length(name, i);
    if (n == 2 && b == 0xC2 && static_cast<uint8_t>(name[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls as a UTF-8 terminal takes them.
      safe += '_';
      i += 2;
    } else if (n > 0) {
      safe.append(name, i, n);
      i += n;
    } else {
      // A byte of some 8-bit character set: 0x80 to 0x9F are C1 controls on an 8-bit
      // terminal (0x9B starts a control sequence there); the others are characters.
      safe += b <= 0x9F ? '_' : name[i];
      ++i;
    }
  }
  return safe;
}

std::string FitReceivedName(const std::string& dir, const std::string& name,
                            const std::string& suffix, std::size_t maxPath) {
  if (dir.size() + suffix.size() >= maxPath) return "";
  const std::size_t budget = std::min(maxPath - dir.size(), NameMax) - suffix.size();
  if (budget == 0) return "";
  if (name.size() <= budget) return name + suffix;
  // The extension is what follows the last dot, unless the dot starts the name or the
  // extension would take most of the room.
  const std::size_t dot = name.find_last_of('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= budget / 2) {
    extension = name.substr(dot);
  }
  const std::string stem = name.substr(0, name.size() - extension.size());
  const std::string cut = CutBytes(stem, budget - extension.size());
  if (cut.empty()) return "";
  return cut + extension + suffix;
}

bool IsOwnFileName(const std::string& dir, const std::string& name) {
  for (const char* own : OwnNames) {
    if (name == own) return true;
  }
  // The directory of the SSH library the program loads.
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const std::size_t slash = d.find_last_of('/');
  const std::string last = slash == std::string::npos ? d : d.substr(slash + 1);
  return last == "libs";
}

TExistingFile ProbeExisting(const std::string& path) {
  TExistingFile found;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) found.Error = errno;
    return found;
  }
  found.Kind = KindOf(st);
  found.Length = st.st_size;
  return found;
}

int64_t Crc32OfFile(int fd, int64_t limit, uint32_t& reg) {
  uint8_t buffer[16384];
  int64_t at = 0;
  while (at < limit) {
    const auto want = static_cast<std::size_t>(std::min<int64_t>(limit - at, sizeof buffer));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    reg = Crc32Block(reg, buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return at;
}

bool PrefixCrc32(const std::string& path, int64_t length, uint32_t& crc) {
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || KindOf(st) != ExistingKind::PlainFile || st.st_size < length) {
    return false;
  }
  uint32_t reg = 0xFFFFFFFFu;
  if (Crc32OfFile(fd.Get(), length, reg) != length) return false;
  crc = ~reg;
  return true;
}

uint32_t SenderFileCrc32(int fd, int64_t length) {
  uint32_t reg = 0xFFFFFFFFu;
  const int64_t limit = length > 0 ? length : std::numeric_limits<int64_t>::max();
  if (Crc32OfFile(fd, limit, reg) < 0) return 0xFFFFFFFFu;
  return ~reg;
}

TUniqueFd OpenPlaced(PlacementAction action, const std::string& dir, const std::string& name,
                     int64_t length, std::size_t maxPath, std::string& stored, int64_t& start,
                     FilePlacement& placement, uint16_t& status) {
  status = PsOk;
  start = 0;
  constexpr int create = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (action == PlacementAction::Create) {
    stored = dir + name;
    placement = FilePlacement::New;
    TUniqueFd fd(::open(stored.c_str(), create, 0644));
    if (fd.IsOpen()) return fd;
    if (errno != EEXIST) {
      status = ErrnoStatus(errno);
      return fd;
    }
    // Something came under the name since it was looked at: it is kept.
    action = PlacementAction::NewName;
  }
  if (action == PlacementAction::NewName) {
    placement = FilePlacement::Renamed;
    for (int n = 1; n <= MaxNewNames; ++n) {
      const std::string fitted = FitReceivedName(dir, name, "." + std::to_string(n), maxPath);
      if (fitted.empty()) break;
      stored = dir + fitted;
      TUniqueFd fd(::open(stored.c_str(), create, 0644));
      if (fd.IsOpen()) return fd;
      if (errno != EEXIST) {
        status = ErrnoStatus(errno);
        return fd;
      }
    }
    status = PsNoFreeName;
    return TUniqueFd();
  }
  // The three that keep the existing file: it must still be the plain file of one link
  // and of the length the decision was made on.
  stored = dir + name;
  TUniqueFd fd(::open(stored.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) {
    const bool notPlain = errno == ELOOP || errno == ENXIO || errno == EISDIR;
    status = notPlain ? static_cast<uint16_t>(PsRefusedNotPlain) : ErrnoStatus(errno);
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || KindOf(st) != ExistingKind::PlainFile ||
      (action == PlacementAction::Continue && st.st_size != length)) {
    status = PsRefusedNotPlain;
    return TUniqueFd();
  }
  (void)::fcntl(fd.Get(), F_SETFL, 0);
  off_t seekTo = 0;
  int whence = SEEK_SET;
  switch (action) {
    case PlacementAction::Continue:
      placement = FilePlacement::Continued;
      seekTo = static_cast<off_t>(length);
      start = length;
      break;
    case PlacementAction::Append:
      placement = FilePlacement::Appended;
      whence = SEEK_END;
      break;
    default:
      placement = FilePlacement::Replaced;
      if (::ftruncate(fd.Get(), 0) != 0) {
        status = ErrnoStatus(errno);
        return TUniqueFd();
      }
      break;
  }
  if (::lseek(fd.Get(), seekTo, whence) < 0) {
    status = ErrnoStatus(errno);
    return TUniqueFd();
  }
  return fd;
}

}  // namespace warden
