/*
 * Counts one event at a time in a file of fixed-size day records. Each call of Add opens the file,
 * takes the last record if it belongs to the current day or starts a fresh one, changes it in
 * memory and writes it back whole. Nothing is kept between calls but the file name.
 */
#include "tarpon_sim/history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "bbs/records.h"
#include "support/clock.h"
#include "support/unique_fd.h"

namespace warden {

namespace {

// The upper 16 bits of a packed stamp are its date, the lower 16 its time.
bool SameDay(uint32_t a, uint32_t b) {
  return a >> 16 == b >> 16;
}

// Stops at 65535; one more would wrap to 0.
void Bump16(uint8_t* p) {
  uint16_t v = GetU16(p);
  if (v < 0xFFFF) PutU16(p, static_cast<uint16_t>(v + 1));
}

}  // namespace

bool THistoryLog::Add(Count what, uint32_t now) {
  TUniqueFd fd(::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  struct stat st {};
  if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0) return false;
  // A fragment after the last whole record is not a day; a new day is written over it.
  off_t records = st.st_size / HistoryDay::Size;
  HistoryDay day;
  // With two whole records, at is 2 * Size for a new day and moves back to Size when the second
  // record is today's.
  off_t at = records * HistoryDay::Size;
  if (records > 0) {
    off_t last = at - HistoryDay::Size;
    if (::pread(fd.Get(), day.Bytes.data(), day.Bytes.size(), last) != HistoryDay::Size)
      return false;
    if (SameDay(day.Date(), now))
      at = last;
    else
      day = HistoryDay{};
  }
  uint8_t* b = day.Bytes.data();
  PutU32(b + HistoryDay::OffDate, now);
  switch (what) {
    case Count::Call: {
      int32_t calls = day.Calls();
      if (calls < INT32_MAX) PutU32(b + HistoryDay::OffCalls, static_cast<uint32_t>(calls + 1));
      // The clamp keeps the index inside the 24 hour bytes. An hour stops at 255 while the day's
      // total goes on, so the hours can add up to less.
      uint8_t& hour = b[HistoryDay::OffHourCalls + std::clamp(UnpackDate(now).Hour, 0, 23)];
      if (hour < 0xFF) ++hour;
      break;
    }
    case Count::NewUser:
      Bump16(b + HistoryDay::OffNewUsers);
      break;
    case Count::MsgPost:
      Bump16(b + HistoryDay::OffMsgPosts);
      break;
    case Count::Email:
      Bump16(b + HistoryDay::OffEmails);
      break;
    case Count::Download:
      Bump16(b + HistoryDay::OffDownloads);
      break;
    case Count::Upload:
      Bump16(b + HistoryDay::OffUploads);
      break;
  }
  // The whole record in one write: the monitor reads the old day or the new one.
  return ::pwrite(fd.Get(), day.Bytes.data(), day.Bytes.size(), at) == HistoryDay::Size;
}

}  // namespace warden
