#include "terminal/phone_book.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "support/file_access.h"
#include "support/file_replace.h"
#include "support/text_utils.h"

namespace warden {

namespace {

std::string Cut(const std::string& text, std::size_t limit) {
  return text.substr(0, limit);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int64_t NumberInRange(const std::string& value, int64_t lowest, int64_t highest) {
  const int64_t n = TextToInt(std::string(Trimmed(value)));
  return n < lowest ? lowest : n > highest ? highest : n;
}

// A line's value can hold neither line end: a name typed or imported with one would
// start a line of its own in the file.
std::string OneLine(const std::string& text) {
  std::string kept;
  for (char c : text)
    if (c != '\r' && c != '\n') kept += c;
  return kept;
}

// The keys of a block and the fields they fill. Keys are matched whole, in any letter
// case; blanks around a key do not count, the value is taken as it stands.
struct FieldKey {
  const char* Key;
  void (*Read)(PhoneEntry& e, const std::string& value);
};

const FieldKey FieldKeys[] = {
    {"NAME", [](PhoneEntry& e, const std::string& v) { e.Name = Cut(v, MaxEntryName); }},
    {"ADDRESS", [](PhoneEntry& e, const std::string& v) { e.Address = Cut(v, MaxEntryAddress); }},
    {"PORT",
     [](PhoneEntry& e, const std::string& v) {
       e.Port = static_cast<uint16_t>(NumberInRange(v, 0, 65535));
     }},
    {"PROTO",
     [](PhoneEntry& e, const std::string& v) {
       e.Protocol = static_cast<uint8_t>(NumberInRange(v, 1, 3));
     }},
    {"IPTYPE",
     [](PhoneEntry& e, const std::string& v) {
       e.IPType = static_cast<uint8_t>(NumberInRange(v, 0, 3));
     }},
    {"USER", [](PhoneEntry& e, const std::string& v) { e.User = Cut(v, MaxEntryUser); }},
    {"PASS", [](PhoneEntry& e, const std::string& v) { e.Password = Cut(v, MaxEntryPassword); }},
    {"STATUSBAR", [](PhoneEntry& e, const std::string& v) { e.StatusBar = Trimmed(v) == "1"; }},
    {"LAST", [](PhoneEntry& e, const std::string& v) { e.LastCall = Cut(v, MaxEntryLastCall); }},
    {"CALLS", [](PhoneEntry& e, const std::string& v) { e.Calls = Cut(v, MaxEntryCalls); }},
    {"OLDSSH", [](PhoneEntry& e, const std::string& v) { e.OlderSsh = Trimmed(v) == "1"; }},
};
constexpr std::size_t FieldCount = sizeof FieldKeys / sizeof FieldKeys[0];

// The number a section line names: 0 for a name that is no number as the file writes one
// ("[07]" is not "[7]"), and PhoneBookSize + 1 for any number past the table ("[101]",
// "[9999]").
int SectionNumber(std::string_view line) {
  line.remove_prefix(1);
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return 0;
  const std::string_view name = Trimmed(line.substr(0, close));
  if (name.empty() || name[0] == '0' || name.find_first_not_of("0123456789") != name.npos) return 0;
  if (name.size() > 3) return PhoneBookSize + 1;
  int n = 0;
  for (char c : name) n = n * 10 + (c - '0');
  return std::min(n, PhoneBookSize + 1);
}

}  // namespace

std::string ProtocolName(uint8_t protocol) {
  switch (protocol) {
    case Protocol::Rlogin:
      return "RLOGIN";
    case Protocol::Ssh:
      return "SSH";
    default:
      return "TELNET";
  }
}

void InitPhoneEntry(PhoneEntry& entry) {
  entry = PhoneEntry{};
  entry.Port = 0;
  entry.IPType = 0;
  entry.StatusBar = true;
  entry.LastCall = NeverCalled;
  entry.Calls = "0";
  entry.Protocol = Protocol::Telnet;
}

void InitPhoneBook(PhoneBook& book) {
  for (int i = 1; i <= PhoneBookSize; ++i) {
    InitPhoneEntry(book[i]);
    book[i].Index = i;
  }
  const char* names[] = {"Local Login TELNET", "Local Login RLOGIN", "Local Login SSH"};
  for (int i = 1; i <= 3; ++i) {
    book[i].Name = names[i - 1];
    book[i].Address = "localhost";
    book[i].Protocol = static_cast<uint8_t>(i);
  }
}

bool IsBlankEntry(const PhoneEntry& entry) {
  return entry.Name.empty() && entry.Address.empty() && entry.Calls == "0";
}

std::string PhoneBookText(const PhoneBook& book) {
  std::string text;
  text.reserve(static_cast<size_t>(PhoneBookSize) * 160);
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const PhoneEntry& e = book[i];
    text += "[" + IntToText(i) + "]\n";
    text += "\tname=" + OneLine(e.Name) + "\n";
    text += "\taddress=" + OneLine(e.Address) + "\n";
    text += "\tport=" + IntToText(e.Port) + "\n";
    text += "\tproto=" + IntToText(e.Protocol) + "\n";
    text += "\tiptype=" + IntToText(e.IPType) + "\n";
    text += "\tuser=" + OneLine(e.User) + "\n";
    text += "\tpass=" + OneLine(e.Password) + "\n";
    text += std::string("\tstatusbar=") + (e.StatusBar ? "1" : "0") + "\n";
    text += "\tlast=" + OneLine(e.LastCall) + "\n";
    text += "\tcalls=" + OneLine(e.Calls) + "\n";
    if (e.OlderSsh && e.Protocol == Protocol::Ssh) text += std::string("\t") + OlderSshKey + "=1\n";
    text += "\n";
  }
  return text;
}

bool PhoneBookReadOnly(const std::string& fileName) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) return false;
  // Root may write anything, so the permission bits say what the sysop meant.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(fileName.c_str(), W_OK) != 0;
}

bool SavePhoneBook(const PhoneBook& book, const std::string& fileName, BeforeReplace beforeRename) {
  // The book holds passwords: no one else may read even the temporary, and a crash or a
  // full disk at any point leaves the previous file whole.
  if (PhoneBookReadOnly(fileName)) return false;
  return ReplaceFileContent(fileName, PhoneBookText(book), beforeRename);
}

BookRead PhoneBookFromText(PhoneBook& book, const std::string& text) {
  for (int i = 1; i <= PhoneBookSize; ++i) {
    InitPhoneEntry(book[i]);
    book[i].Index = i;
  }
  bool blockRead[PhoneBookSize + 1] = {};
  bool keyRead[FieldCount] = {};
  int position = 0;  // the block being read; 0 outside one (or in one read before)
  bool anyBlock = false, anyText = false, beyond = false;
  std::size_t at = 0;
  while (at < text.size()) {
    // Lines end in LF, CR LF or CR.
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);

    const std::string_view shown = Trimmed(line);
    if (shown.empty()) continue;
    anyText = true;
    if (shown[0] == ';') continue;
    if (shown[0] == '[') {
      // The first block of a position counts; a repeated one is not read over it.
      const int number = SectionNumber(shown);
      position = number <= PhoneBookSize ? number : 0;
      anyBlock |= position != 0;
      beyond |= number > PhoneBookSize;
      if (position != 0 && blockRead[position]) position = 0;
      if (position != 0) blockRead[position] = true;
      for (bool& k : keyRead) k = false;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (position == 0 || equals == std::string_view::npos) continue;
    const std::string key = ToUpperText(std::string(Trimmed(line.substr(0, equals))));
    for (std::size_t k = 0; k < FieldCount; ++k) {
      if (keyRead[k] || key != FieldKeys[k].Key) continue;
      keyRead[k] = true;
      FieldKeys[k].Read(book[position], std::string(line.substr(equals + 1)));
      break;
    }
  }
  // Older algorithms are something only an SSH entry can allow, whichever key came first.
  for (int i = 1; i <= PhoneBookSize; ++i)
    if (book[i].Protocol != Protocol::Ssh) book[i].OlderSsh = false;
  if (anyText && !anyBlock) return BookRead::NotABook;
  return beyond ? BookRead::Partial : BookRead::Whole;
}

BookRead LoadPhoneBook(PhoneBook& book, const std::string& fileName) {
  std::string text;
  TFile file;
  bool cut = false;
  if (RetryOpen(file, fileName, 1, ModeSharedRead)) {
    char chunk[8192];
    int got = 0;
    while (text.size() <= MaxPhoneBookFile && RetryRead(file, chunk, sizeof chunk, got) && got > 0)
      text.append(chunk, static_cast<std::size_t>(got));
    cut = text.size() > MaxPhoneBookFile;
    if (cut) text.resize(MaxPhoneBookFile);
  }
  const BookRead read = PhoneBookFromText(book, text);
  return cut && read == BookRead::Whole ? BookRead::Partial : read;
}

}  // namespace warden
