#include "support/text_utils.h"

#include <algorithm>
#include <limits>

namespace warden {
namespace {

std::string Cut(std::string text) {
  if (text.size() > MaxText) text.resize(MaxText);
  return text;
}

std::size_t Width(int width) {
  return static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(MaxText)));
}

}  // namespace

std::string PadRight(const std::string& text, int width, char fill) {
  std::size_t w = Width(width);
  if (text.size() >= w) return text.substr(0, w);
  return text + std::string(w - text.size(), fill);
}

std::string PadLeft(const std::string& text, int width, char fill) {
  std::size_t w = Width(width);
  if (text.size() >= w) return text.substr(0, w);
  return std::string(w - text.size(), fill) + text;
}

std::string PadCenter(const std::string& text, int width, char fill, bool bothSides) {
  std::size_t w = Width(width);
  if (text.size() >= w) return text.substr(0, w);
  std::size_t spare = w - text.size();
  std::string result(spare / 2, fill);
  result += text;
  if (bothSides) result.append(spare / 2 + spare % 2, fill);
  return result;
}

std::string RepeatChar(char c, int count) {
  return std::string(Width(count), c);
}

std::string ToUpperText(const std::string& text) {
  std::string result = Cut(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string ToLowerText(const std::string& text) {
  std::string result = Cut(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::string IntToText(int64_t value) {
  return std::to_string(value);
}

int64_t TextToInt(const std::string& text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return 0;
  std::size_t end = text.find_last_not_of(' ') + 1;
  std::size_t i = begin;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i == end) return 0;
  // Accumulate as a negative number so that the most negative value fits.
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    if (value < (lowest + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return 0;
  return -value;
}

std::string TwoDigits(int64_t value) {
  std::string text = IntToText(value);
  if (text.size() == 1) return "0" + text;
  return text.substr(0, 2);
}

std::string WithCommas(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string result;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
    result += digits[i];
  }
  return result;
}

std::string OctalText(uint32_t value) {
  std::string result;
  for (; value != 0; value >>= 3)
    result.insert(result.begin(), static_cast<char>('0' + (value & 7)));
  return result;
}

std::string StripControl(const std::string& text) {
  std::string result;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) result += c;
  return Cut(result);
}

std::string StripLeading(const std::string& text, char c) {
  std::size_t begin = text.find_first_not_of(c);
  if (begin == std::string::npos) return {};
  return Cut(text.substr(begin));
}

std::string StripTrailing(const std::string& text, char c) {
  std::size_t last = text.find_last_not_of(c);
  if (last == std::string::npos) return {};
  return Cut(text.substr(0, last + 1));
}

std::string StripBoth(const std::string& text, char c) {
  return StripTrailing(StripLeading(text, c), c);
}

int SplitAtWord(std::string& line, std::string& rest, int column) {
  rest.clear();
  if (line.find(' ') == std::string::npos) return 0;
  if (column < 1 || line.size() < static_cast<std::size_t>(column)) return 0;
  // 1-based position of the last space left of the column.
  int i = static_cast<int>(std::min(line.size(), static_cast<std::size_t>(column - 1)));
  while (i >= 1 && line[static_cast<std::size_t>(i - 1)] != ' ') --i;
  if (i < 1) return 0;
  rest = line.substr(static_cast<std::size_t>(i));
  line.resize(static_cast<std::size_t>(i - 1));
  return i;
}

}  // namespace warden
