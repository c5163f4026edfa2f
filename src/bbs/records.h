#pragma once
// Records shared with the BBS, kept as their raw bytes and read or written at fixed
// little-endian offsets, so a record on disk and in memory are always the same bytes.
#include <array>
#include <cstdint>
#include <string>

namespace warden {

inline constexpr uint8_t SysopNode = 255;

// Message codes exchanged through the node queues.
inline constexpr uint8_t ChatRequest = 9;
inline constexpr uint8_t ChatAnswer = 10;
inline constexpr uint8_t SnoopStart = 11;
inline constexpr uint8_t SnoopEnd = 12;
inline constexpr uint8_t KickUser = 13;

inline constexpr char BbsVersion[] = "1.12 A46";

// Little-endian field access and length-prefixed texts inside a byte record.
uint16_t GetU16(const uint8_t* p);
int32_t GetI32(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);
// A text of `room` bytes at p: length byte then room bytes. Reads at most `room` bytes
// (a length byte above room is taken as room).
std::string GetText(const uint8_t* p, int room);
// Stores the text cut to `room` bytes.
void PutText(uint8_t* p, int room, const std::string& text);

struct BbsConfig {
  static constexpr int Size = 5282;
  static constexpr int OffVersionText = 0, RoomVersionText = 16;
  static constexpr int OffSystemPath = 17, RoomSystemPath = 80;
  static constexpr int OffDataPath = 98;
  static constexpr int OffStatusBarOn = 1873, OffStatusBarColor = 1874, OffStatusBarHiColor = 1875,
                       OffStatusBarColor2 = 1876;
  static constexpr int OffNodeCount = 4413, OffUtf8Console = 4732;

  std::array<uint8_t, Size> Bytes{};

  std::string VersionText() const { return GetText(&Bytes[OffVersionText], RoomVersionText); }
  std::string SystemPath() const { return GetText(&Bytes[OffSystemPath], RoomSystemPath); }
  // Room of DataPath is the BBS's choice; read by its length byte.
  std::string DataPath() const { return GetText(&Bytes[OffDataPath], 255); }
  bool StatusBarOn() const { return Bytes[OffStatusBarOn] != 0; }
  uint8_t StatusBarColor() const { return Bytes[OffStatusBarColor]; }
  uint8_t StatusBarHiColor() const { return Bytes[OffStatusBarHiColor]; }
  uint8_t StatusBarColor2() const { return Bytes[OffStatusBarColor2]; }
  uint8_t NodeCount() const { return Bytes[OffNodeCount]; }
  uint8_t Utf8Console() const { return Bytes[OffUtf8Console]; }
};

struct NodeStatus {
  static constexpr int Size = 131;
  static constexpr int OffActive = 0, OffUserName = 1, RoomUserName = 30;
  static constexpr int OffAction = 32, RoomAction = 50;
  static constexpr int OffSysopZero = 113, OffAvailable = 114, OffBusy = 115;

  std::array<uint8_t, Size> Bytes{};

  bool Active() const { return Bytes[OffActive] != 0; }
  std::string UserName() const { return GetText(&Bytes[OffUserName], RoomUserName); }
  std::string Action() const { return GetText(&Bytes[OffAction], RoomAction); }
  bool Available() const { return Bytes[OffAvailable] != 0; }
  bool Busy() const { return Bytes[OffBusy] != 0; }

  void SetActive(bool on) { Bytes[OffActive] = on ? 1 : 0; }
  void SetUserName(const std::string& name) { PutText(&Bytes[OffUserName], RoomUserName, name); }
  void SetAction(const std::string& action) { PutText(&Bytes[OffAction], RoomAction, action); }
  void SetAvailable(bool on) { Bytes[OffAvailable] = on ? 1 : 0; }
  void SetBusy(bool on) { Bytes[OffBusy] = on ? 1 : 0; }
};

struct NodeMessage {
  static constexpr int Size = 316;
  static constexpr int OffFromNode = 0, OffType = 314;

  std::array<uint8_t, Size> Bytes{};

  uint8_t FromNode() const { return Bytes[OffFromNode]; }
  uint8_t Type() const { return Bytes[OffType]; }
  void SetFromNode(uint8_t node) { Bytes[OffFromNode] = node; }
  void SetType(uint8_t code) { Bytes[OffType] = code; }
};

struct HistoryDay {
  static constexpr int Size = 64;
  static constexpr int OffDate = 0, OffEmails = 4, OffMsgPosts = 6, OffDownloads = 8,
                       OffUploads = 10, OffCalls = 20, OffNewUsers = 24, OffHourCalls = 38;

  std::array<uint8_t, Size> Bytes{};

  uint32_t Date() const { return GetU32(&Bytes[OffDate]); }
  uint16_t Emails() const { return GetU16(&Bytes[OffEmails]); }
  uint16_t MsgPosts() const { return GetU16(&Bytes[OffMsgPosts]); }
  uint16_t Downloads() const { return GetU16(&Bytes[OffDownloads]); }
  uint16_t Uploads() const { return GetU16(&Bytes[OffUploads]); }
  int32_t Calls() const { return GetI32(&Bytes[OffCalls]); }
  uint16_t NewUsers() const { return GetU16(&Bytes[OffNewUsers]); }
  uint8_t HourCalls(int hour) const { return Bytes[OffHourCalls + hour]; }
};

// File names formed from the configuration (directories used as stored).
std::string NodeStatusFile(const std::string& dataPath, int node);   // chat<n>.dat
std::string NodeQueueDir(const std::string& systemPath, int node);   // temp<n>/
std::string NodeQueueFile(const std::string& systemPath, int node);  // temp<n>/chat.tmp
std::string ChatStreamFile(const std::string& dataPath, int node);   // userchat.<n>
std::string HistoryFile(const std::string& dataPath);                // history.dat
std::string SnoopPipeName(int node);                                 // /tmp/tarpon_<n>

}  // namespace warden
