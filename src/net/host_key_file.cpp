/*
 * Keeps known SSH host keys in a plain text file, one line per host and port. Both lookup and
 * recording read the file afresh on each call, so hand edits count from the next call and no state
 * but the path is held between calls. A lookup passes the text to a line-by-line search; recording
 * appends one line to the text and replaces the file. Both sides bring host names to the same key
 * form first, which is what makes them comparable.
 */
#include "net/host_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "support/file_replace.h"

namespace warden {

namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* FingerprintPrefix = "SHA256:";
// The length of a SHA-256 digest; in unpadded base64 it takes 43 digits.
constexpr size_t FingerprintBytes = 32;
// The sysop's file, not outside input; a size far beyond any real list is refused rather
// than read into memory.
constexpr off_t MaxFileSize = off_t{4} * 1024 * 1024;
constexpr const char* FileHeader =
    "# SSH host keys Warden has seen: host, port, key fingerprint. Delete a line to forget "
    "that key.\n";

int Base64Value(char c) {
  // strchr also finds the terminating zero, so without the test for c != 0 a NUL byte would count
  // as digit 64.
  const char* p = std::strchr(Base64Digits, c);
  return (c != 0 && p != nullptr) ? static_cast<int>(p - Base64Digits) : -1;
}

// Reads the whole file; false when it exists and cannot be read (missing is an empty file).
bool ReadAll(const std::string& path, std::string& content) {
  content.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the S_ISREG test then refuses
  // anything but a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxFileSize;
  char block[8192];
  while (ok) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(block, static_cast<size_t>(n));
    // Checked again while reading, because the file may grow after fstat.
    if (content.size() > static_cast<size_t>(MaxFileSize)) ok = false;
  }
  close(fd);
  return ok;
}

// The host, port and fingerprint of one line; false for comments and unreadable lines.
bool ParseLine(const std::string& line, std::string& host, int32_t& port,
               std::vector<uint8_t>& fingerprint) {
  if (line.empty() || line[0] == '#') return false;
  std::istringstream in(line);
  std::string portText, print, extra;
  // Exactly three fields: a fourth word makes the whole line unreadable.
  if (!(in >> host >> portText >> print) || (in >> extra)) return false;
  // At most five digits, so stoi can neither throw nor overflow; "00022" still reads as 22.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(portText);
  if (port < 1 || port > 65535) return false;
  host = THostKeyFile::HostKey(host);
  return !host.empty() && THostKeyFile::ParseFingerprint(print, fingerprint);
}

}  // namespace

std::string THostKeyFile::HostKey(const std::string& host) {
  std::string key;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    // A blank or control character would break the line into other fields, so the whole name is
    // refused. Bytes above 127 pass unchanged.
    if (u <= 32 || u == 127) return "";
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::string THostKeyFile::FingerprintText(const std::vector<uint8_t>& fingerprint) {
  std::string text = FingerprintPrefix;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : fingerprint) {
    bits = (bits << 8) | b;
    count += 8;
    // Emits six bits at a time from the top; bits already emitted stay in the word but are masked
    // off by 63. The single byte 255 gives digit 63 "/", then the two bits left over become 48,
    // "w".
    while (count >= 6) {
      count -= 6;
      text += Base64Digits[(bits >> count) & 63];
    }
  }
  if (count > 0) text += Base64Digits[(bits << (6 - count)) & 63];
  return text;
}

bool THostKeyFile::ParseFingerprint(const std::string& text, std::vector<uint8_t>& fingerprint) {
  fingerprint.clear();
  const size_t prefix = std::strlen(FingerprintPrefix);
  if (text.compare(0, prefix, FingerprintPrefix) != 0) return false;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = prefix; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding only at the very end.
      if (text.find_first_not_of('=', i) != std::string::npos) return false;
      break;
    }
    int v = Base64Value(text[i]);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      fingerprint.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  // Left-over bits are dropped: 43 digits carry 258 bits, giving 32 bytes and 2 spare bits, while
  // 42 digits give only 31 bytes and fail. On false the output may hold a partial result.
  return fingerprint.size() == FingerprintBytes;
}

bool THostKeyFile::FindInText(const std::string& content, const std::string& host, int32_t port,
                              std::vector<uint8_t>& fingerprint, int* lineNumber) {
  fingerprint.clear();
  if (lineNumber != nullptr) *lineNumber = 0;
  const std::string wanted = HostKey(host);
  if (wanted.empty()) return false;
  std::istringstream lines(content);
  std::string line, lineHost;
  int32_t linePort = 0;
  std::vector<uint8_t> print;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first matching line wins. Comments and unreadable lines are skipped but still counted,
    // so the number fits what an editor shows.
    if (ParseLine(line, lineHost, linePort, print) && lineHost == wanted && linePort == port) {
      fingerprint = print;
      if (lineNumber != nullptr) *lineNumber = number;
      return true;
    }
  }
  return false;
}

HostKeyLookup THostKeyFile::Find(const std::string& host, int32_t port,
                                 std::vector<uint8_t>& fingerprint, int* lineNumber) const {
  fingerprint.clear();
  if (lineNumber != nullptr) *lineNumber = 0;
  std::string content;
  if (!ReadAll(Path, content)) return HostKeyLookup::Unreadable;
  return FindInText(content, host, port, fingerprint, lineNumber) ? HostKeyLookup::Recorded
                                                                  : HostKeyLookup::NotRecorded;
}

bool THostKeyFile::Record(const std::string& host, int32_t port,
                          const std::vector<uint8_t>& fingerprint) const {
  const std::string key = HostKey(host);
  // The same port range and fingerprint length that reading a line demands.
  if (key.empty() || port < 1 || port > 65535 || fingerprint.size() != FingerprintBytes)
    return false;
  std::string content;
  if (!ReadAll(Path, content)) return false;
  if (content.empty()) content = FileHeader;
  // The header above ensures back() has a character to look at. Without this newline, a
  // hand-edited last line would run into the new entry.
  if (content.back() != '\n') content += '\n';
  content += key + " " + std::to_string(port) + " " + FingerprintText(fingerprint) + "\n";
  // The key list is never readable by others, not even for a moment, and a crash while
  // adding a key never loses the keys already learnt.
  return ReplaceFileContent(Path, content);
}

}  // namespace warden
