#include "support/ini_reader.h"

#include "support/text_utils.h"

namespace warden {
namespace {

bool IsComment(const std::string& line) {
  return line.empty() || line[0] == ';';
}

// The copy lines are matched on: control characters dropped, a-z upper-cased.
std::string MatchCopy(const std::string& line) {
  return ToUpperText(StripControl(line));
}

}  // namespace

TIniReader::TIniReader(const std::string& fileName) : Name(fileName) {
  // The reader never writes, so a settings file the process may only read must still open.
  Opened = RetryOpen(File, Name, 1, ModeSharedRead);
}

void TIniReader::Rewind() {
  BufferFill = 0;
  BufferPos = 0;
  if (!RetrySeek(File, 0)) File.Close();
}

int TIniReader::PeekByte() {
  if (BufferPos >= BufferFill) {
    BufferPos = 0;
    BufferFill = 0;
    int got = 0;
    if (!File.IsOpen() || !RetryRead(File, Buffer, ReadBufferSize, got)) got = 0;
    BufferFill = got;
    if (BufferFill == 0) return -1;
  }
  return static_cast<unsigned char>(Buffer[BufferPos]);
}

int TIniReader::NextByte() {
  int c = PeekByte();
  if (c >= 0) ++BufferPos;
  return c;
}

bool TIniReader::NextLine(std::string& line) {
  line.clear();
  int c = NextByte();
  if (c < 0) return false;
  for (; c >= 0 && c != '\n' && c != '\r'; c = NextByte())
    if (line.size() < MaxText) line += static_cast<char>(c);
  if (c == '\r' && PeekByte() == '\n') NextByte();
  line = StripBoth(line, ' ');
  return true;
}

std::string TIniReader::GetText(const std::string& section, const std::string& key,
                                const std::string& defaultText) {
  Found = false;
  if (!Opened) return defaultText;
  const std::string wantedSection = ToUpperText(section);
  const std::string wantedKey = ToUpperText(key);
  bool continueSection = false;
  if (!ForwardOnly)
    Rewind();
  else
    continueSection = wantedSection == LastSection;

  std::string line;
  if (!continueSection) {
    const std::string marker = "[" + wantedSection + "]";
    bool opened = false;
    while (!opened && NextLine(line))
      opened = !IsComment(line) && MatchCopy(line).find(marker) != std::string::npos;
    if (!opened) return defaultText;
    LastSection = wantedSection;
  }

  while (NextLine(line)) {
    if (IsComment(line)) continue;
    if (line[0] == '[') return defaultText;
    std::string upper = MatchCopy(line);
    if (upper.compare(0, wantedKey.size(), wantedKey) == 0 &&
        upper.find('=') != std::string::npos) {
      Found = true;
      return StripBoth(line.substr(line.find('=') + 1, MaxText), ' ');
    }
  }
  return defaultText;
}

int64_t TIniReader::GetNumber(const std::string& section, const std::string& key,
                              int64_t defaultNumber) {
  return TextToInt(GetText(section, key, IntToText(defaultNumber)));
}

int64_t TIniReader::GetNumberInRange(const std::string& section, const std::string& key,
                                     int64_t defaultNumber, int64_t lowest, int64_t highest) {
  int64_t value = GetNumber(section, key, defaultNumber);
  if (value < lowest) value = lowest;
  if (value > highest) value = highest;
  return value;
}

bool TIniReader::GetFlag(const std::string& section, const std::string& key, bool defaultFlag) {
  std::string value =
      ToUpperText(GetText(section, key, defaultFlag ? "TRUE" : "FALSE")).substr(0, 6);
  return value == "TRUE" || value == "1";
}

}  // namespace warden
