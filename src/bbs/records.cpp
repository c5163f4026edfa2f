#include "bbs/records.h"

#include <algorithm>

#include "support/text_utils.h"

namespace warden {

uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(GetU32(p));
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string GetText(const uint8_t* p, int room) {
  int length = std::min<int>(p[0], room);
  return std::string(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(length));
}

void PutText(uint8_t* p, int room, const std::string& text) {
  int length = std::min<int>(static_cast<int>(text.size()), std::min(room, 255));
  p[0] = static_cast<uint8_t>(length);
  std::copy_n(text.begin(), length, p + 1);
}

std::string NodeStatusFile(const std::string& dataPath, int node) {
  return dataPath + "chat" + IntToText(node) + ".dat";
}
std::string NodeQueueDir(const std::string& systemPath, int node) {
  return systemPath + "temp" + IntToText(node) + "/";
}
std::string NodeQueueFile(const std::string& systemPath, int node) {
  return NodeQueueDir(systemPath, node) + "chat.tmp";
}
std::string ChatStreamFile(const std::string& dataPath, int node) {
  return dataPath + "userchat." + IntToText(node);
}
std::string HistoryFile(const std::string& dataPath) {
  return dataPath + "history.dat";
}
std::string SnoopPipeName(int node) {
  return "/tmp/tarpon_" + IntToText(node);
}

}  // namespace warden
