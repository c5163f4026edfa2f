#include "app/call_stats.h"

#include <algorithm>

#include "console/dialogs.h"
#include "support/clock.h"
#include "support/file_buffer.h"
#include "support/text_utils.h"

namespace warden {
namespace {

constexpr int HistoryBufferSize = 16384;
constexpr uint8_t FigureAttr = 9;
constexpr uint8_t BarAttr = 1;
constexpr char BarBlock = static_cast<char>(219);
constexpr int AxisLine = 23;
constexpr uint8_t NoticeAttr = 0x0C;
constexpr int NoticeColumn = 2;

void AddFigures(CallFigures& sum, const CallFigures& day) {
  sum.Calls += day.Calls;
  sum.NewUsers += day.NewUsers;
  sum.MsgPosts += day.MsgPosts;
  sum.Emails += day.Emails;
  sum.Downloads += day.Downloads;
  sum.Uploads += day.Uploads;
}

template <std::size_t N>
void ScaleGraph(const int64_t (&sums)[N], int (&heights)[N], std::size_t first, bool atLeastOne) {
  int64_t largest = 0;
  for (std::size_t i = first; i < N; ++i) largest = std::max(largest, sums[i]);
  for (std::size_t i = first; i < N; ++i) heights[i] = BarHeight(sums[i], largest, atLeastOne);
}

}  // namespace

int BarHeight(int64_t value, int64_t largest, bool atLeastOne) {
  if (value < 1 || largest < 1) return 0;
  // In floating point: a damaged history can hold sums whose hundredfold overflows.
  const int64_t percent =
      static_cast<int64_t>(static_cast<double>(value) * 100.0 / static_cast<double>(largest));
  int height = static_cast<int>(std::clamp<int64_t>(percent / 20, 0, BarRows));
  if (atLeastOne && height == 0) height = 1;
  return height;
}

void AddHistoryDay(CallStats& stats, const HistoryDay& day, const std::string& today) {
  CallFigures figures;
  // A negative count is a damaged record, not calls taken back.
  figures.Calls = std::max<int64_t>(day.Calls(), 0);
  figures.NewUsers = day.NewUsers();
  figures.MsgPosts = day.MsgPosts();
  figures.Emails = day.Emails();
  figures.Downloads = day.Downloads();
  figures.Uploads = day.Uploads();

  AddFigures(stats.Total, figures);
  const std::string date = PackedDateText(day.Date(), 1);
  if (date == today) AddFigures(stats.Today, figures);
  const int64_t month = TextToInt(date.substr(0, 2));
  if (month >= 1 && month <= 12) stats.Monthly[month] += figures.Calls;
  const int weekday = WeekdayOf(day.Date());
  if (weekday >= 0 && weekday <= 6) stats.Weekly[weekday] += figures.Calls;
  for (int h = 0; h < 24; ++h) stats.Hourly[h] += day.HourCalls(h);
}

void ScaleBars(CallStats& stats) {
  ScaleGraph(stats.Monthly, stats.MonthlyHeight, 1, false);
  ScaleGraph(stats.Weekly, stats.WeeklyHeight, 0, false);
  ScaleGraph(stats.Hourly, stats.HourlyHeight, 0, true);
}

bool ReadHistory(CallStats& stats, const std::string& historyFile, uint32_t packedNow) {
  TFileBuffer reader(HistoryBufferSize);
  // Read-only: Warden never writes the history, and may not be allowed to.
  if (!reader.Open(historyFile, HistoryDay::Size, OpenKind::Existing, ModeSharedRead)) {
    stats.HistoryUnreadable = reader.OpenStatus() != StatusNotFound;
    return false;
  }
  CallStats fresh;
  const std::string today = PackedDateText(packedNow, 1);
  HistoryDay day;
  // A record cut short at the end of the file is not counted.
  while (!reader.AtEnd() && reader.ReadRecord(day.Bytes.data())) AddHistoryDay(fresh, day, today);
  ScaleBars(fresh);
  stats = fresh;
  return true;
}

bool ComputeStats(TOutput& console, CallStats& stats, const std::string& dataPath,
                  ClockSource clock) {
  ShowMsgBox(console, MsgPassing, "Calculating statistics");
  return ReadHistory(stats, HistoryFile(dataPath), PackedNow(clock));
}

void DrawStats(TOutput& console, const CallStats& stats) {
  const CallFigures* figures[2] = {&stats.Today, &stats.Total};
  for (int which = 0; which < 2; ++which) {
    const CallFigures& f = *figures[which];
    const int64_t rows[6] = {f.Calls, f.NewUsers, f.MsgPosts, f.Emails, f.Downloads, f.Uploads};
    for (int r = 0; r < 6; ++r) {
      const int64_t value = std::max<int64_t>(rows[r], 0);
      const std::string text =
          which == 0 ? PadLeft(IntToText(std::min(value, MaxTodayShown)), TodayWidth)
                     : PadLeft(WithCommas(static_cast<uint64_t>(std::min(value, MaxTotalShown))),
                               TotalWidth);
      console.WriteXY(which == 0 ? TodayColumn : TotalColumn, StatsFirstLine + r, FigureAttr, text);
    }
  }
  for (int d = 0; d < 7; ++d) DrawBar(console, WeekdayColumn + d, stats.WeeklyHeight[d]);
  for (int m = 1; m <= 12; ++m) DrawBar(console, MonthColumn + m, stats.MonthlyHeight[m]);
  for (int h = 0; h < 24; ++h) DrawBar(console, HourColumn + h, stats.HourlyHeight[h]);
  if (stats.HistoryUnreadable)
    console.WriteXY(NoticeColumn, HistoryNoticeLine, NoticeAttr, HistoryUnreadableText);
}

void DrawBar(TOutput& console, int column, int height) {
  for (int line = AxisLine - 1; line >= AxisLine - BarRows; --line)
    console.WriteXY(column, line, BarAttr, " ");
  const int blocks = std::clamp(height, 0, BarRows);
  for (int i = 1; i <= blocks; ++i)
    console.WriteXY(column, AxisLine - i, BarAttr, std::string(1, BarBlock));
}

}  // namespace warden
