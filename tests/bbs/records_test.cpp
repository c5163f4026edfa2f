#include "bbs/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace warden {
namespace {

// Each byte field: where it lies in the record and how the record reads it back.
struct ByteField {
  const char* Name;
  int Offset;
  std::function<int(const BbsConfig&)> Read;
};

TEST(BbsConfigRecord, ByteFieldsSitAtTheirOffsets) {
  const ByteField fields[] = {
      {"StatusBarOn", 1873, [](const BbsConfig& c) { return c.StatusBarOn() ? 1 : 0; }},
      {"StatusBarColor", 1874, [](const BbsConfig& c) { return c.StatusBarColor(); }},
      {"StatusBarHiColor", 1875, [](const BbsConfig& c) { return c.StatusBarHiColor(); }},
      {"StatusBarColor2", 1876, [](const BbsConfig& c) { return c.StatusBarColor2(); }},
      {"NodeCount", 4413, [](const BbsConfig& c) { return c.NodeCount(); }},
      {"Utf8Console", 4732, [](const BbsConfig& c) { return c.Utf8Console(); }},
  };
  for (const ByteField& field : fields) {
    BbsConfig config;
    EXPECT_EQ(field.Read(config), 0) << field.Name;
    // A value in this byte only, and its neighbours marked, so an off-by-one shows.
    config.Bytes[field.Offset - 1] = 0xEE;
    config.Bytes[field.Offset + 1] = 0xDD;
    config.Bytes[field.Offset] = 1;
    EXPECT_EQ(field.Read(config), 1) << field.Name;
    if (std::string(field.Name) != "StatusBarOn") {
      config.Bytes[field.Offset] = 0xC3;
      EXPECT_EQ(field.Read(config), 0xC3) << field.Name;
    }
  }
}

TEST(BbsConfigRecord, TextsAreLengthPrefixedAtTheirOffsets) {
  BbsConfig config;
  EXPECT_EQ(config.Size, 5282);
  EXPECT_EQ(config.Bytes.size(), 5282u);
  const std::string version = "1.12 A46";
  config.Bytes[0] = 8;
  std::copy(version.begin(), version.end(), &config.Bytes[1]);
  config.Bytes[17] = 5;
  std::copy_n("/bbs/", 5, &config.Bytes[18]);
  config.Bytes[98] = 10;
  std::copy_n("/bbs/data/", 10, &config.Bytes[99]);
  EXPECT_EQ(config.VersionText(), "1.12 A46");
  EXPECT_EQ(config.SystemPath(), "/bbs/");
  EXPECT_EQ(config.DataPath(), "/bbs/data/");
}

TEST(BbsConfigRecord, LengthByteAboveRoomReadsOnlyTheRoom) {
  BbsConfig config;
  for (int i = 0; i < 120; ++i) config.Bytes[i] = static_cast<uint8_t>('a' + i % 26);
  config.Bytes[0] = 200;   // room 16
  config.Bytes[17] = 255;  // room 80
  EXPECT_EQ(config.VersionText().size(), 16u);
  EXPECT_EQ(config.VersionText(), std::string(reinterpret_cast<const char*>(&config.Bytes[1]), 16));
  EXPECT_EQ(config.SystemPath().size(), 80u);
  EXPECT_EQ(config.SystemPath(), std::string(reinterpret_cast<const char*>(&config.Bytes[18]), 80));
  // The data path's room is the BBS's choice: its length byte is taken as stored.
  config.Bytes[98] = 255;
  EXPECT_EQ(config.DataPath().size(), 255u);
}

TEST(NodeStatusRecord, FieldsAtTheirOffsets) {
  NodeStatus status;
  EXPECT_EQ(status.Bytes.size(), 131u);
  status.Bytes[0] = 1;
  status.Bytes[1] = 5;
  std::copy_n("Alice", 5, &status.Bytes[2]);
  status.Bytes[32] = 7;
  std::copy_n("Reading", 7, &status.Bytes[33]);
  status.Bytes[114] = 1;
  EXPECT_TRUE(status.Active());
  EXPECT_EQ(status.UserName(), "Alice");
  EXPECT_EQ(status.Action(), "Reading");
  EXPECT_TRUE(status.Available());
  EXPECT_FALSE(status.Busy());
  status.Bytes[115] = 1;
  EXPECT_TRUE(status.Busy());

  status.Bytes[1] = 31;  // one above the room of 30
  EXPECT_EQ(status.UserName().size(), 30u);
  status.Bytes[32] = 99;
  EXPECT_EQ(status.Action().size(), 50u);
}

TEST(NodeStatusRecord, SettersWriteTheSameBytes) {
  NodeStatus status;
  status.SetActive(true);
  status.SetUserName("Sysop");
  status.SetAction(std::string(60, 'x'));  // longer than its room
  status.SetAvailable(true);
  status.SetBusy(true);
  EXPECT_EQ(status.Bytes[0], 1);
  EXPECT_EQ(status.Bytes[1], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&status.Bytes[2]), 5), "Sysop");
  EXPECT_EQ(status.Bytes[32], 50);
  EXPECT_EQ(status.Bytes[83], 0) << "the action must not spill past its room";
  EXPECT_EQ(status.Bytes[114], 1);
  EXPECT_EQ(status.Bytes[115], 1);
}

TEST(NodeMessageRecord, FromNodeAndTypeAtTheEnds) {
  NodeMessage message;
  EXPECT_EQ(message.Bytes.size(), 316u);
  message.SetFromNode(255);
  message.SetType(KickUser);
  EXPECT_EQ(message.Bytes[0], 255);
  EXPECT_EQ(message.Bytes[314], 13);
  EXPECT_EQ(message.Bytes[315], 0);
  message.Bytes[314] = ChatAnswer;
  message.Bytes[0] = 4;
  EXPECT_EQ(message.Type(), 10);
  EXPECT_EQ(message.FromNode(), 4);
}

TEST(NodeMessageRecord, MessageCodes) {
  EXPECT_EQ(ChatRequest, 9);
  EXPECT_EQ(ChatAnswer, 10);
  EXPECT_EQ(SnoopStart, 11);
  EXPECT_EQ(SnoopEnd, 12);
  EXPECT_EQ(KickUser, 13);
  EXPECT_EQ(SysopNode, 255);
}

TEST(HistoryDayRecord, LittleEndianFieldsAtTheirOffsets) {
  HistoryDay day;
  EXPECT_EQ(day.Bytes.size(), 64u);
  const uint8_t bytes[64] = {
      0x78, 0x56, 0x34, 0x12,              // Date
      0x02, 0x01,                          // Emails
      0x04, 0x03,                          // MsgPosts
      0x06, 0x05,                          // Downloads
      0xFF, 0xFE,                          // Uploads
      0,    0,    0,    0,    0, 0, 0, 0,  // unused
      0xFE, 0xFF, 0xFF, 0xFF,              // Calls: -2
      0x34, 0x12,                          // NewUsers
  };
  std::copy(std::begin(bytes), std::end(bytes), day.Bytes.begin());
  for (int hour = 0; hour < 24; ++hour) day.Bytes[38 + hour] = static_cast<uint8_t>(100 + hour);
  day.Bytes[62] = 0xAA;
  EXPECT_EQ(day.Date(), 0x12345678u);
  EXPECT_EQ(day.Emails(), 0x0102);
  EXPECT_EQ(day.MsgPosts(), 0x0304);
  EXPECT_EQ(day.Downloads(), 0x0506);
  EXPECT_EQ(day.Uploads(), 0xFEFF);
  EXPECT_EQ(day.Calls(), -2);
  EXPECT_EQ(day.NewUsers(), 0x1234);
  EXPECT_EQ(day.HourCalls(0), 100);
  EXPECT_EQ(day.HourCalls(23), 123);
}

TEST(RecordBytes, IntegersRoundTripLittleEndian) {
  uint8_t bytes[4] = {};
  PutU32(bytes, 0xA1B2C3D4u);
  EXPECT_EQ(bytes[0], 0xD4);
  EXPECT_EQ(bytes[3], 0xA1);
  EXPECT_EQ(GetU32(bytes), 0xA1B2C3D4u);
  EXPECT_EQ(GetI32(bytes), static_cast<int32_t>(0xA1B2C3D4u));
  PutU16(bytes, 0xBEEF);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(GetU16(bytes), 0xBEEF);
}

TEST(RecordBytes, PutTextCutsToRoomAndLeavesTheRest) {
  uint8_t bytes[8];
  std::fill(std::begin(bytes), std::end(bytes), 0x55);
  PutText(bytes, 4, "abcdefg");
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 1), 4), "abcd");
  EXPECT_EQ(bytes[5], 0x55);
  EXPECT_EQ(GetText(bytes, 4), "abcd");
  PutText(bytes, 4, "");
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(GetText(bytes, 4), "");
}

TEST(BbsFileNames, FormedFromTheStoredDirectories) {
  struct Case {
    std::string Got, Want;
  };
  const Case cases[] = {
      {NodeStatusFile("/bbs/data/", 7), "/bbs/data/chat7.dat"},
      {NodeStatusFile("/bbs/data/", 12), "/bbs/data/chat12.dat"},
      {NodeStatusFile("/bbs/data/", 255), "/bbs/data/chat255.dat"},
      {NodeQueueDir("/bbs/", 3), "/bbs/temp3/"},
      {NodeQueueFile("/bbs/", 3), "/bbs/temp3/chat.tmp"},
      {NodeQueueFile("/bbs/", SysopNode), "/bbs/temp255/chat.tmp"},
      {ChatStreamFile("/bbs/data/", 4), "/bbs/data/userchat.4"},
      {ChatStreamFile("/bbs/data/", SysopNode), "/bbs/data/userchat.255"},
      {HistoryFile("/bbs/data/"), "/bbs/data/history.dat"},
      {SnoopPipeName(9), "/tmp/tarpon_9"},
      // No separator is added: the BBS stores its directories with one.
      {NodeStatusFile("data", 1), "datachat1.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want);
}

}  // namespace
}  // namespace warden
