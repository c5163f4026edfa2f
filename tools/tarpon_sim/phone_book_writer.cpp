#include "tarpon_sim/phone_book_writer.h"

#include <cerrno>
#include <cstring>

#include "support/file_replace.h"
#include "support/text_utils.h"
#include "terminal/phone_book.h"

namespace warden {

namespace {

struct Field {
  const char* What;
  const std::string& Value;
  std::size_t Room;
};

}  // namespace

bool TPhoneBookWriter::Check(const PhoneBookSystem& system, std::string& error) {
  const Field fields[] = {{"name", system.Name, MaxEntryName},
                          {"address", system.Address, MaxEntryAddress},
                          {"user", system.User, MaxEntryUser},
                          {"password", system.Password, MaxEntryPassword}};
  for (const Field& f : fields) {
    if (f.Value.size() > f.Room) {
      error = std::string(f.What) + " longer than " + IntToText(static_cast<int64_t>(f.Room));
      return false;
    }
    // The reader trims blanks at either end and a line end would start a new key.
    for (char c : f.Value) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) {
        error = std::string(f.What) + " holds a control character";
        return false;
      }
    }
    if (!f.Value.empty() && (f.Value.front() == ' ' || f.Value.back() == ' ')) {
      error = std::string(f.What) + " begins or ends with a blank";
      return false;
    }
  }
  if (system.Name.empty() && system.Address.empty()) {
    error = "an entry needs a name or an address";
    return false;
  }
  if (system.Port < 0 || system.Port > 65535 || system.Protocol < 1 || system.Protocol > 3 ||
      system.IPType < 0 || system.IPType > 3) {
    error = "port, protocol or address family out of range";
    return false;
  }
  return true;
}

std::string TPhoneBookWriter::Text(const std::vector<PhoneBookSystem>& systems) {
  // The client's own new book and its own writer, so the demo's book is one the client
  // would have written: the systems fill the blank entries after the local logins.
  PhoneBook book;
  InitPhoneBook(book);
  int position = 1;
  for (const PhoneBookSystem& s : systems) {
    while (position <= PhoneBookSize && !IsBlankEntry(book[position])) ++position;
    if (position > PhoneBookSize) break;
    PhoneEntry& entry = book[position++];
    entry.Name = s.Name;
    entry.Address = s.Address;
    entry.Port = static_cast<uint16_t>(s.Port);
    entry.Protocol = static_cast<uint8_t>(s.Protocol);
    entry.IPType = static_cast<uint8_t>(s.IPType);
    entry.User = s.User;
    entry.Password = s.Password;
  }
  return PhoneBookText(book);
}

bool TPhoneBookWriter::Write(const std::string& path, const std::string& text, std::string& error) {
  // The book holds passwords: never readable by others, not even briefly.
  if (ReplaceFileContent(path, text)) return true;
  error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace warden
