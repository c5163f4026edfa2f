#pragma once
// The terminal client's phone book: a fixed table of 100 remote systems, kept on disk as
// the text file "warden.phn" in the working directory and read back with the INI reader.
#include <array>
#include <cstdint>
#include <string>

#include "support/file_replace.h"

namespace warden {

inline constexpr int PhoneBookSize = 100;
inline constexpr char PhoneBookFileName[] = "warden.phn";

inline constexpr std::size_t MaxEntryName = 26;
inline constexpr std::size_t MaxEntryAddress = 60;
inline constexpr std::size_t MaxEntryUser = 30;
inline constexpr std::size_t MaxEntryPassword = 20;
inline constexpr std::size_t MaxEntryLastCall = 8;
inline constexpr std::size_t MaxEntryCalls = 5;

namespace Protocol {
inline constexpr uint8_t Telnet = 1, Rlogin = 2, Ssh = 3;
}

// Address family order of a call.
namespace IPType {
inline constexpr uint8_t V4 = 0, V6 = 1, V4ThenV6 = 2, V6ThenV4 = 3;
}

inline constexpr char NeverCalled[] = "00/00/00";
inline constexpr char OlderSshKey[] = "oldssh";

struct PhoneEntry {
  int32_t Index = 0;  // position 1..100 in the table
  std::string Name;
  std::string Address;
  uint16_t Port = 0;  // 0: the protocol's default port
  std::string User;
  std::string Password;
  bool StatusBar = true;
  std::string LastCall;  // MM/DD/YY
  std::string Calls;     // decimal digits
  uint8_t Protocol = Protocol::Telnet;
  uint8_t IPType = 0;
  // SSH only: the call may also use the older algorithms (SHA-1 key exchange, "ssh-rsa"
  // host keys, CBC ciphers) that some servers still offer alone. Kept under its own key,
  // "oldssh", written only when set, so readers that do not know it load the file as
  // before.
  bool OlderSsh = false;

  bool operator==(const PhoneEntry&) const = default;
};

// Entry n (1..100) at n; the table never holds more or fewer.
struct PhoneBook {
  std::array<PhoneEntry, PhoneBookSize> Entries;

  PhoneEntry& operator[](int n) { return Entries[static_cast<std::size_t>(n - 1)]; }
  const PhoneEntry& operator[](int n) const { return Entries[static_cast<std::size_t>(n - 1)]; }
  bool operator==(const PhoneBook&) const = default;
};

// The display word of a protocol ("TELNET", "RLOGIN", "SSH"); "TELNET" for anything else.
std::string ProtocolName(uint8_t protocol);
inline constexpr char ProtocolChoices[] = "TELNET RLOGIN SSH";
inline constexpr char IPTypeChoices[] = "IPV4 IPV6 IPV4+IPV6 IPV6+IPV4";

// Every field cleared, then a telnet entry with a status bar that was never called.
void InitPhoneEntry(PhoneEntry& entry);
// 100 fresh entries numbered 1..100, the first three the local logins.
void InitPhoneBook(PhoneBook& book);
// Nothing in name or address and a call count of exactly "0": room for a new entry.
bool IsBlankEntry(const PhoneEntry& entry);

// The whole table as the file holds it.
std::string PhoneBookText(const PhoneBook& book);

// True when `fileName` exists and the sysop has taken away its write permission: such a
// book is his to keep as it is, and a save must not rename a new file over it.
bool PhoneBookReadOnly(const std::string& fileName = PhoneBookFileName);

// Writes the table to `fileName` so that the file is never seen half written: a private
// (0600) temporary file beside it is written, flushed to disk and renamed over the old
// one. False, with the old file untouched, when any step fails or the file is read-only.
// `beforeRename` is called once the temporary is complete and on disk, just before it
// replaces the old file; its false abandons the save there (tests stand in for a crash).
bool SavePhoneBook(const PhoneBook& book, const std::string& fileName = PhoneBookFileName,
                   BeforeReplace beforeRename = nullptr);

// How much of a file the table holds. A save of a table read from a file it does not hold
// whole would silently drop the rest, or replace a file that was never a phone book.
enum class BookRead {
  Whole,     // everything the file says is in the table (also: no file, an empty one)
  Partial,   // the file goes on past what is read, or has blocks beyond entry 100
  NotABook,  // text without a single block of the table: some other file
};

// Fills the table from the text of a phone book file. Each "[n]" block (n 1..100) is
// read by its keys in any order; a key or block the text lacks keeps the value of a
// blank entry, so that nothing present is lost on the next save. A text value is every
// byte between the "=" and the line's end, blanks included.
BookRead PhoneBookFromText(PhoneBook& book, const std::string& text);

// Reads the table from `fileName` (its first MaxPhoneBookFile bytes); a missing or
// unreadable file gives every entry the values of a blank entry.
BookRead LoadPhoneBook(PhoneBook& book, const std::string& fileName = PhoneBookFileName);
inline constexpr std::size_t MaxPhoneBookFile = 1 << 20;

}  // namespace warden
