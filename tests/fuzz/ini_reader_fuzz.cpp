// The INI reader on any file content, with section and key names taken from the input
// too, so lookups find what the fuzzer writes. The first byte gives the lengths less one
// of the section name (low four bits) and the key (high four bits); the names follow,
// and the rest is the file. Checked for both reading modes:
// - a lookup that finds nothing gives its default exactly; one that finds a value gives
//   a text of at most 255 bytes, without line ends or outer blanks, that stands in the
//   file as written;
// - lookups that rewind give the same answer every time, whatever came between, and
//   the first lookup of a forward pass agrees with them;
// - numbers, ranges and flags agree with the text they come from.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/ini_reader.h"
#include "support/text_utils.h"

namespace {

using warden::TIniReader;

void Check(bool ok) {
  if (!ok) abort();
}

// One in-memory file for the whole run, named through /proc so the reader opens it as
// it opens any file, without a disk write per input.
class TMemFile {
 public:
  TMemFile() : Fd(memfd_create("warden_ini_fuzz", 0)) {
    Name = "/proc/self/fd/" + std::to_string(Fd);
  }
  bool Fill(const uint8_t* data, size_t size) {
    if (Fd < 0 || ftruncate(Fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(Fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int Fd;
  std::string Name;
};

void CheckValue(const TIniReader& ini, const std::string& text, const std::string& fallback,
                const std::string& file) {
  if (!ini.WasFound()) {
    Check(text == fallback);
    return;
  }
  Check(text.size() <= 255);
  Check(text.find_first_of("\r\n") == std::string::npos);
  Check(text.empty() || (text.front() != ' ' && text.back() != ' '));
  Check(file.find(text) != std::string::npos);
}

std::string Lookup(TIniReader& ini, const std::string& section, const std::string& key,
                   const std::string& file) {
  const std::string fallback = "\001default";
  const std::string text = ini.GetText(section, key, fallback);
  CheckValue(ini, text, fallback, file);
  return ini.WasFound() ? text : std::string("\002absent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TMemFile file;
  if (size == 0) return 0;
  // Names of 1-16 bytes: the program never looks up an empty name.
  const size_t sectionLength = (data[0] & 15) + 1, keyLength = (data[0] >> 4) + 1;
  if (1 + sectionLength + keyLength > size) return 0;
  const auto* names = reinterpret_cast<const char*>(data + 1);
  const std::string section(names, sectionLength);
  const std::string key(names + sectionLength, keyLength);
  const uint8_t* content = data + 1 + sectionLength + keyLength;
  const size_t contentSize = size - 1 - sectionLength - keyLength;
  if (!file.Fill(content, contentSize)) return 0;
  const std::string text(reinterpret_cast<const char*>(content), contentSize);

  // Rewinding lookups: the same answer each time, in any order.
  TIniReader ini(file.Name);
  Check(ini.IsOpen());
  const std::string first = Lookup(ini, section, key, text);
  const std::string other = Lookup(ini, "General", "transfer_dir", text);
  Check(Lookup(ini, section, key, text) == first);
  Check(Lookup(ini, "general", "TRANSFER_DIR", text) == other);

  const int64_t number = ini.GetNumber(section, key, -7);
  Check(ini.WasFound() ? number == warden::TextToInt(first) : number == -7);
  const int64_t ranged = ini.GetNumberInRange(section, key, 50, 1, 10);
  Check(ranged >= 1 && ranged <= 10);
  const bool flag = ini.GetFlag(section, key, true);
  if (ini.WasFound()) {
    const std::string upper = warden::ToUpperText(first).substr(0, 6);
    Check(flag == (upper == "TRUE" || upper == "1"));
  } else {
    Check(flag);
  }

  // A forward pass: its first lookup is the rewinding one's answer; later ones may find
  // less (the pass does not go back) but never anything that is not in the file.
  TIniReader forward(file.Name);
  forward.ForwardOnly = true;
  Check(Lookup(forward, section, key, text) == first);
  (void)Lookup(forward, section, key, text);
  (void)Lookup(forward, "General", "transfer_dir", text);
  (void)Lookup(forward, "Other", "id", text);
  return 0;
}
