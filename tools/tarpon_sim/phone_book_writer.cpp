#include "tarpon_sim/phone_book_writer.h"

#include <cerrno>
#include <cstring>

#include "support/file_replace.h"
#include "support/text_utils.h"

namespace warden {

namespace {

struct Field {
  const char* What;
  const std::string& Value;
  std::size_t Room;
};

std::string Block(int position, const PhoneBookSystem& e) {
  std::string out = "[" + IntToText(position) + "]\n";
  out += "\tname=" + e.Name + "\n";
  out += "\taddress=" + e.Address + "\n";
  out += "\tport=" + IntToText(e.Port) + "\n";
  out += "\tproto=" + IntToText(e.Protocol) + "\n";
  out += "\tiptype=" + IntToText(e.IPType) + "\n";
  out += "\tuser=" + e.User + "\n";
  out += "\tpass=" + e.Password + "\n";
  // A new entry shows the status bar and has never been called.
  out += "\tstatusbar=1\n";
  out += "\tlast=00/00/00\n";
  out += "\tcalls=0\n";
  out += "\n";
  return out;
}

}  // namespace

bool TPhoneBookWriter::Check(const PhoneBookSystem& system, std::string& error) {
  const Field fields[] = {{"name", system.Name, 26},
                          {"address", system.Address, 60},
                          {"user", system.User, 30},
                          {"password", system.Password, 20}};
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
  static const char* const local[LocalLogins] = {"Local Login TELNET", "Local Login RLOGIN",
                                                 "Local Login SSH"};
  std::string out;
  int position = 1;
  for (int i = 0; i < LocalLogins; ++i, ++position) {
    PhoneBookSystem login;
    login.Name = local[i];
    login.Address = "localhost";
    login.Protocol = i + 1;
    out += Block(position, login);
  }
  for (const PhoneBookSystem& s : systems) {
    if (position > Entries) break;
    out += Block(position++, s);
  }
  for (; position <= Entries; ++position) out += Block(position, PhoneBookSystem{});
  return out;
}

bool TPhoneBookWriter::Write(const std::string& path, const std::string& text, std::string& error) {
  // The book holds passwords: never readable by others, not even briefly.
  if (ReplaceFileContent(path, text)) return true;
  error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace warden
