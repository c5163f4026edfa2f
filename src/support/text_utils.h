#pragma once
// Short byte-string helpers used for screen layout, file names and numbers.
// Texts are byte strings of at most 255 bytes; results longer than that are cut.
#include <cstdint>
#include <string>

namespace warden {

inline constexpr std::size_t MaxText = 255;

std::string PadRight(const std::string& text, int width, char fill = ' ');
std::string PadLeft(const std::string& text, int width, char fill = ' ');
std::string PadCenter(const std::string& text, int width, char fill, bool bothSides);
std::string RepeatChar(char c, int count);
std::string ToUpperText(const std::string& text);
std::string ToLowerText(const std::string& text);
std::string IntToText(int64_t value);
int64_t TextToInt(const std::string& text);
std::string TwoDigits(int64_t value);
std::string WithCommas(uint64_t value);
std::string OctalText(uint32_t value);
std::string StripControl(const std::string& text);
std::string StripLeading(const std::string& text, char c);
std::string StripTrailing(const std::string& text, char c);
std::string StripBoth(const std::string& text, char c);
// Word wrap: cuts `line` at the last space before `column` (1-based positions) and puts
// the text after it into `rest`. Returns the space's position, or 0 when nothing was cut.
int SplitAtWord(std::string& line, std::string& rest, int column);

}  // namespace warden
