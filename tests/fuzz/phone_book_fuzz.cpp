// The phone book loader on any file content: it must end, keep every field within its
// limits and number the entries 1..100, whatever the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/phone_book.h"

namespace {

std::string ScratchFile() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/warden_phn_fuzz." +
         std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace warden;
  static const std::string name = ScratchFile();
  FILE* out = fopen(name.c_str(), "wb");
  if (out == nullptr) return 0;
  fwrite(data, 1, size, out);
  fclose(out);
  static PhoneBook book;
  InitPhoneBook(book);
  LoadPhoneBook(book, name);
  size_t flagged = 0;
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const PhoneEntry& e = book[i];
    if (e.Index != i || e.Name.size() > MaxEntryName || e.Address.size() > MaxEntryAddress ||
        e.User.size() > MaxEntryUser || e.Password.size() > MaxEntryPassword ||
        e.LastCall.size() > MaxEntryLastCall || e.Calls.size() > MaxEntryCalls || e.Protocol < 1 ||
        e.Protocol > 3 || e.IPType > 3 || (e.OlderSsh && e.Protocol != Protocol::Ssh))
      abort();
    flagged += e.OlderSsh;
  }
  // What was loaded saves as twelve lines per entry, and one more for each SSH entry that
  // allows older algorithms.
  const std::string text = PhoneBookText(book);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (lines != 12 * PhoneBookSize + flagged) abort();
  unlink(name.c_str());
  return 0;
}
