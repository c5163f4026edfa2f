#pragma once
// Writes a Warden phone book ("warden.phn") for a demo: the three local logins a new book
// starts with, then the given systems, then blank entries up to the book's 100. The text
// is the one the client itself writes (its phone book's own writer makes it). The file is
// private to its owner from the moment it exists and replaces an old one whole, so a
// reader never sees half a book.
#include <string>
#include <vector>

namespace warden {

struct PhoneBookSystem {
  std::string Name;     // at most 26 characters
  std::string Address;  // at most 60
  int Port = 0;
  int Protocol = 1;      // 1 telnet, 2 RLOGIN, 3 SSH
  int IPType = 0;        // 0 IPv4, 1 IPv6, 2 IPv4 then IPv6, 3 IPv6 then IPv4
  std::string User;      // at most 30
  std::string Password;  // at most 20, kept in plain text as the book's format has it
};

class TPhoneBookWriter {
 public:
  // False with `error` when a value does not fit its field or would break the format.
  [[nodiscard]] static bool Check(const PhoneBookSystem& system, std::string& error);
  // The whole book: local logins, `systems`, blank entries.
  static std::string Text(const std::vector<PhoneBookSystem>& systems);
  // Writes `text` to `path` through a private temporary file in the same directory that
  // is flushed to disk and renamed over the old one; false with `error`, the old file kept.
  [[nodiscard]] static bool Write(const std::string& path, const std::string& text,
                                  std::string& error);
};

}  // namespace warden
