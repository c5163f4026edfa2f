#include "terminal/phone_book.h"

#include "support/file_replace.h"
#include "support/ini_reader.h"
#include "support/text_utils.h"

namespace warden {

namespace {

bool KeepGoing(const std::string&) {
  return true;
}

std::string Cut(const std::string& text, std::size_t limit) {
  return text.substr(0, limit);
}

}  // namespace

bool (*PhoneBookBeforeRename)(const std::string& tempName) = KeepGoing;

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
  text.reserve(PhoneBookSize * 160);
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const PhoneEntry& e = book[i];
    text += "[" + IntToText(i) + "]\n";
    text += "\tname=" + e.Name + "\n";
    text += "\taddress=" + e.Address + "\n";
    text += "\tport=" + IntToText(e.Port) + "\n";
    text += "\tproto=" + IntToText(e.Protocol) + "\n";
    text += "\tiptype=" + IntToText(e.IPType) + "\n";
    text += "\tuser=" + e.User + "\n";
    text += "\tpass=" + e.Password + "\n";
    text += std::string("\tstatusbar=") + (e.StatusBar ? "1" : "0") + "\n";
    text += "\tlast=" + e.LastCall + "\n";
    text += "\tcalls=" + e.Calls + "\n";
    if (e.OlderSsh && e.Protocol == Protocol::Ssh) text += std::string("\t") + OlderSshKey + "=1\n";
    text += "\n";
  }
  return text;
}

bool SavePhoneBook(const PhoneBook& book, const std::string& fileName) {
  // The book holds passwords: no one else may read even the temporary, and a crash or a
  // full disk at any point leaves the previous file whole.
  return ReplaceFileContent(fileName, PhoneBookText(book), PhoneBookBeforeRename);
}

void LoadPhoneBook(PhoneBook& book, const std::string& fileName) {
  TIniReader ini(fileName);
  ini.ForwardOnly = true;
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const std::string section = IntToText(i);
    PhoneEntry& e = book[i];
    e.Name = Cut(ini.GetText(section, "name", ""), MaxEntryName);
    e.Address = Cut(ini.GetText(section, "address", ""), MaxEntryAddress);
    e.Port = static_cast<uint16_t>(ini.GetNumberInRange(section, "port", 0, 0, 65535));
    e.Protocol = static_cast<uint8_t>(ini.GetNumberInRange(section, "proto", 1, 1, 3));
    e.IPType = static_cast<uint8_t>(ini.GetNumberInRange(section, "iptype", 2, 0, 3));
    e.User = Cut(ini.GetText(section, "user", ""), MaxEntryUser);
    e.Password = Cut(ini.GetText(section, "pass", ""), MaxEntryPassword);
    e.StatusBar = ini.GetText(section, "statusbar", "1") == "1";
    e.LastCall = Cut(ini.GetText(section, "last", ""), MaxEntryLastCall);
    e.Calls = Cut(ini.GetText(section, "calls", ""), MaxEntryCalls);
    e.Index = i;
  }
  // The forward pass above cannot look for a key that may be missing (a miss reads on
  // into the next block), so the flag is looked up by itself, for SSH entries only.
  TIniReader flags(fileName);
  for (int i = 1; i <= PhoneBookSize; ++i) {
    PhoneEntry& e = book[i];
    e.OlderSsh = e.Protocol == Protocol::Ssh && flags.IsOpen() &&
                 flags.GetText(IntToText(i), OlderSshKey, "0") == "1";
  }
}

}  // namespace warden
