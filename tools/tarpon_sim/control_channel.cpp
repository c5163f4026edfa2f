/*
 * Turns bytes from a descriptor into lines, and lines into words. Open picks the source; ReadLines
 * is then called repeatedly and carries an unfinished line in Partial from one call to the next;
 * SplitWords takes a finished line and touches none of that state. Newlines are cut before quotes
 * are looked at, so a quoted word cannot span two lines.
 */
#include "tarpon_sim/control_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace warden {

// Owned stays empty for standard input, so descriptor 0 is left open. A FIFO that existed before
// Open stays too, since CreatedFifo is set only after a successful mkfifo.
TControlChannel::~TControlChannel() {
  Owned.Reset();
  if (!CreatedFifo.empty()) ::unlink(CreatedFifo.c_str());
}

bool TControlChannel::Open(const std::string& path, std::string& error) {
  if (path.empty() || path == "-") {
    Descriptor = 0;
    return true;
  }
  if (::mkfifo(path.c_str(), 0600) == 0) {
    CreatedFifo = path;
  } else if (errno != EEXIST) {
    error = "cannot create control FIFO " + path + ": " + std::strerror(errno);
    return false;
  }
  // Read-write: the FIFO then never reports end of data when a writer closes.
  Owned.Reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!Owned.IsOpen()) {
    error = "cannot open control channel " + path + ": " + std::strerror(errno);
    return false;
  }
  Descriptor = Owned.Get();
  return true;
}

void TControlChannel::ReadLines(std::vector<std::string>& lines) {
  if (Descriptor < 0 || Ended) return;
  std::array<char, 4096> chunk{};
  ssize_t n = ::read(Descriptor, chunk.data(), chunk.size());
  if (n < 0) {
    // An empty FIFO gives EAGAIN because it is opened non-blocking: a pause, not the end.
    if (errno == EINTR || errno == EAGAIN) return;
    Ended = true;
    return;
  }
  if (n == 0) {
    // A last line without its newline still counts.
    if (!Skipping && !Partial.empty()) lines.push_back(Partial);
    Partial.clear();
    Ended = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    char c = chunk[static_cast<std::size_t>(i)];
    if (c == '\n') {
      // The marker goes out at the newline, so an overlong line yields one entry and keeps its
      // place in the order.
      if (Skipping)
        lines.emplace_back(TooLong);
      else
        lines.push_back(Partial);
      Partial.clear();
      Skipping = false;
    } else if (!Skipping) {
      if (c == '\r') continue;
      // Tested before the append: a line of 4096 bytes passes, byte 4097 drops it. Carriage
      // returns are not counted.
      if (Partial.size() >= MaxLine) {
        Skipping = true;
        Partial.clear();
      } else {
        Partial += c;
      }
    }
  }
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Quotes are special at the start of a word: a"b c gives a"b and c, while "" gives an empty word.
// On failure the words found so far stay in the list.
bool TControlChannel::SplitWords(const std::string& line, std::vector<std::string>& words,
                                 std::string& error) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
      words.push_back(word);
      continue;
    }
    ++i;
    bool closed = false;
    while (i < line.size()) {
      char c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        word += c;
        continue;
      }
      // A backslash at the very end leaves closed false and is reported as an unterminated quote.
      if (i >= line.size()) break;
      char e = line[i++];
      switch (e) {
        case 'e':
          word += '\x1b';
          break;
        case 'r':
          word += '\r';
          break;
        case 'n':
          word += '\n';
          break;
        case 't':
          word += '\t';
          break;
        case 'b':
          word += '\b';
          break;
        case '\\':
          word += '\\';
          break;
        case '"':
          word += '"';
          break;
        case 'x': {
          int hi = i < line.size() ? HexValue(line[i]) : -1;
          int lo = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
          if (hi < 0 || lo < 0) {
            error = "bad \\x escape";
            return false;
          }
          // \x41 gives 4 * 16 + 1 = 65, the letter A.
          word += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        default:
          error = std::string("unknown escape \\") + e;
          return false;
      }
    }
    if (!closed) {
      error = "unterminated quote";
      return false;
    }
    words.push_back(word);
  }
  return true;
}

}  // namespace warden
