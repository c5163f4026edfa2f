#include "terminal/syncterm_import.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/text_utils.h"
#include "terminal/session.h"

namespace warden {

namespace {

// Values longer than this are not kept whole; no field of the book is near it.
constexpr std::size_t MaxValue = 255;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text) {
  std::size_t from = 0, to = text.size();
  while (from < to && IsBlank(text[from])) ++from;
  while (to > from && IsBlank(text[to - 1])) --to;
  return text.substr(from, to - from);
}

bool SameLetters(const std::string& a, const char* b) {
  return ToLowerText(a) == b;
}

bool HasControlOrBlank(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127) return true;
  }
  return false;
}

bool HasControl(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;
  }
  return false;
}

// The value's first MaxValue bytes; a longer one marks the system as not whole.
void Keep(std::string& field, const std::string& value, SyncTermSystem& system) {
  if (value.size() > MaxValue) system.Overlong = true;
  field = value.substr(0, MaxValue);
}

// The phone book's protocol for a connection type, 0 for those it has not.
uint8_t ProtocolOf(const std::string& type) {
  const std::string t = Trimmed(type);
  if (SameLetters(t, "telnet")) return Protocol::Telnet;
  if (SameLetters(t, "rlogin")) return Protocol::Rlogin;
  if (SameLetters(t, "ssh")) return Protocol::Ssh;
  return 0;
}

// The port as the book keeps it (0 for none given); false when it is not one.
bool PortOf(const SyncTermSystem& system, uint16_t& port) {
  port = 0;
  if (!system.HasPort || system.Port.empty()) return true;
  if (system.Port.size() > 5) return false;
  uint32_t value = 0;
  for (const char c : system.Port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool SameHost(const std::string& a, const std::string& b) {
  return ToLowerText(a) == ToLowerText(b);
}

}  // namespace

void TSyncTermReader::Feed(const uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      EndLine();
    } else if (Line.size() < MaxLine) {
      Line += c;
    } else {
      LineOverlong = true;
    }
  }
}

void TSyncTermReader::Finish() {
  if (!Line.empty() || LineOverlong) EndLine();
  EndSection();
}

std::vector<SyncTermSystem> TSyncTermReader::TakeSystems() {
  std::vector<SyncTermSystem> taken;
  taken.swap(Ended);
  return taken;
}

void TSyncTermReader::EndLine() {
  std::string line = Line;
  const bool overlong = LineOverlong;
  Line.clear();
  LineOverlong = false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = Trimmed(line);
  if (line.empty() || line[0] == ';' || line[0] == '#') return;
  if (line[0] == '[') {
    EndSection();
    InSection = true;
    const std::size_t close = line.rfind(']');
    Current.Name = Trimmed(
        line.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1));
    return;
  }
  // Keys before the first section belong to no system.
  if (!InSection) return;
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  const std::string key = ToLowerText(Trimmed(line.substr(0, equals)));
  const std::string value = Trimmed(line.substr(equals + 1));
  // The first of a repeated key counts, as INI readers take it.
  static const char* const keys[] = {"address", "port", "connectiontype", "username", "password"};
  std::string* const fields[] = {&Current.Address, &Current.Port, &Current.ConnectionType,
                                 &Current.UserName, &Current.Password};
  for (std::size_t k = 0; k < KeyCount; ++k) {
    if (key != keys[k]) continue;
    if (Seen[k]) return;
    Seen[k] = true;
    if (overlong) Current.Overlong = true;
    Keep(*fields[k], value, Current);
    if (k == 1) Current.HasPort = true;
    if (k == 2) Current.HasConnectionType = true;
    return;
  }
}

void TSyncTermReader::EndSection() {
  if (InSection) Ended.push_back(Current);
  Current = SyncTermSystem{};
  for (bool& seen : Seen) seen = false;
  InSection = false;
}

void ImportSyncTermSystem(PhoneBook& book, const SyncTermSystem& system,
                          SyncTermImportReport& report) {
  PhoneEntry entry;
  InitPhoneEntry(entry);
  entry.Protocol = ProtocolOf(system.ConnectionType);
  // What the book cannot hold as it is (a cut address, user name or password would call
  // the wrong host or send the wrong login) is not taken.
  if (system.Overlong || entry.Protocol == 0 || system.Address.empty() ||
      system.Address.size() > MaxEntryAddress || HasControlOrBlank(system.Address) ||
      system.UserName.size() > MaxEntryUser || system.Password.size() > MaxEntryPassword ||
      HasControl(system.UserName) || HasControl(system.Password) || !PortOf(system, entry.Port)) {
    ++report.Unsupported;
    return;
  }
  entry.Address = system.Address;
  entry.User = system.UserName;
  entry.Password = system.Password;
  entry.IPType = IPType::V4ThenV6;
  std::string name = system.Name.empty() ? system.Address : system.Name;
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  entry.Name = name.substr(0, MaxEntryName);

  const uint16_t port = CallPort(entry);
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const PhoneEntry& e = book[i];
    if (!e.Address.empty() && SameHost(e.Address, entry.Address) && CallPort(e) == port) {
      ++report.Duplicates;
      return;
    }
  }
  for (int i = 1; i <= PhoneBookSize; ++i) {
    if (!IsBlankEntry(book[i])) continue;
    entry.Index = i;
    book[i] = entry;
    ++report.Imported;
    return;
  }
  ++report.DidNotFit;
}

std::string ExpandHomePath(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return path;
  return home + path.substr(1);
}

SyncTermFileStatus ImportSyncTermFile(PhoneBook& book, const std::string& path,
                                      SyncTermImportReport& report) {
  report = SyncTermImportReport{};
  // Not blocking on a FIFO or a device someone named; only a plain file is read.
  const int fd = open(ExpandHomePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return SyncTermFileStatus::CannotOpen;
  struct stat st {};
  SyncTermFileStatus status = SyncTermFileStatus::Read;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = SyncTermFileStatus::NotAFile;
  } else if (static_cast<uint64_t>(st.st_size) > SyncTermMaxFileSize) {
    status = SyncTermFileStatus::TooLarge;
  }
  PhoneBook work = book;
  TSyncTermReader reader;
  uint8_t block[65536];
  std::size_t total = 0;
  while (status == SyncTermFileStatus::Read) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = SyncTermFileStatus::ReadError;
      break;
    }
    if (n == 0) {
      reader.Finish();
    } else {
      // A file that grows while it is read still stops at the limit.
      total += static_cast<std::size_t>(n);
      if (total > SyncTermMaxFileSize) {
        status = SyncTermFileStatus::TooLarge;
        break;
      }
      reader.Feed(block, static_cast<std::size_t>(n));
    }
    for (const SyncTermSystem& system : reader.TakeSystems())
      ImportSyncTermSystem(work, system, report);
    if (n == 0) break;
  }
  close(fd);
  if (status != SyncTermFileStatus::Read) {
    report = SyncTermImportReport{};
    return status;
  }
  book = work;
  return status;
}

}  // namespace warden
