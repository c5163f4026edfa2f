#pragma once
// Importing a SyncTERM dialing directory ("syncterm.lst") into the blank entries of the
// phone book. The file is INI text, one section per system: the section name is the
// system's name, and the keys Address, Port, ConnectionType, UserName and Password give
// the rest; every other key is ignored.
//
// TSyncTermReader is fed the file's bytes in blocks of any size and hands back each
// system once its section has ended; it keeps at most one line and one system, so a
// file of any size or content costs bounded memory. The import takes telnet, RLOGIN and
// SSH systems whose values fit the phone book's fields, skips those already in the book
// (same address and port) and never overwrites an entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/phone_book.h"

namespace warden {

inline constexpr char SyncTermDefaultPath[] = "~/.syncterm/syncterm.lst";
// Larger files are not read at all: no dialing directory is anywhere near this size.
inline constexpr std::size_t SyncTermMaxFileSize = 16 * 1024 * 1024;

struct SyncTermSystem {
  std::string Name;  // the section's name
  std::string Address;
  std::string Port;
  std::string ConnectionType;
  std::string UserName;
  std::string Password;
  bool HasPort = false;
  bool HasConnectionType = false;
  // A line of this section was longer than the reader keeps: its values are not whole.
  bool Overlong = false;
};

class TSyncTermReader {
 public:
  // Bytes kept of one line; the rest of a longer line is dropped and its section marked.
  static constexpr std::size_t MaxLine = 1024;

  void Feed(const uint8_t* data, std::size_t size);
  // The end of the file: the last line and the last section end here.
  void Finish();
  // The systems whose sections ended since the last call, in file order.
  std::vector<SyncTermSystem> TakeSystems();

 private:
  void EndLine();
  void EndSection();

  static constexpr std::size_t KeyCount = 5;
  std::string Line;
  bool LineOverlong = false;
  bool Seen[KeyCount] = {};  // which of the keys this section has had
  bool InSection = false;
  SyncTermSystem Current;
  std::vector<SyncTermSystem> Ended;
};

struct SyncTermImportReport {
  std::size_t Imported = 0;
  std::size_t Duplicates = 0;   // same address and port as an entry in the book
  std::size_t Unsupported = 0;  // another connection type, or values the book cannot hold
  std::size_t DidNotFit = 0;    // no blank entry was left
};

// Puts one system into the first blank entry of the book, or counts why not.
void ImportSyncTermSystem(PhoneBook& book, const SyncTermSystem& system,
                          SyncTermImportReport& report);

enum class SyncTermFileStatus { Read, CannotOpen, NotAFile, TooLarge, ReadError };

// Reads the file at `path` (a leading "~/" is the home directory) and imports each of
// its systems. Anything but Read leaves the book as it was.
SyncTermFileStatus ImportSyncTermFile(PhoneBook& book, const std::string& path,
                                      SyncTermImportReport& report);

// `path` with a leading "~/" replaced by the home directory ($HOME, else the account's).
std::string ExpandHomePath(const std::string& path);

}  // namespace warden
