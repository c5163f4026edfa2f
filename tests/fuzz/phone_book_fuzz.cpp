// The phone book reader on any file content: it must end, keep every field within its
// limits and number the entries 1..100, whatever the text holds; and what it read must
// come back unchanged through a save and a second reading, so that a hand-edited or
// damaged file loses nothing more on the next save.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "terminal/phone_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace warden;
  static PhoneBook book, again;
  PhoneBookFromText(book, std::string(reinterpret_cast<const char*>(data), size));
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
  // What was read saves as twelve lines per entry, and one more for each SSH entry that
  // allows older algorithms, and reads back the same.
  const std::string text = PhoneBookText(book);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (lines != 12 * PhoneBookSize + flagged) abort();
  // A book Warden wrote is one it holds whole.
  if (PhoneBookFromText(again, text) != BookRead::Whole) abort();
  if (!(again == book)) abort();
  return 0;
}
