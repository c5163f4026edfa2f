#include "terminal/transfer_screens.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "console/dialogs.h"
#include "console/menu_box.h"
#include "console/safe_text.h"
#include "support/clock.h"
#include "support/file_access.h"
#include "support/poll_wait.h"
#include "support/text_utils.h"
#include "terminal/file_browser.h"
#include "terminal/transfer_summary.h"
#include "zmodem/zmodem.h"

namespace warden {

namespace {

constexpr uint8_t WindowLabelAttr = 0x70;
constexpr uint8_t ValueAttr = 0x71;

// Runs one transfer with the progress window over a saved screen, which is put back
// cell for cell afterwards (cursor, attribute and scrolling region too).
template <typename Run>
void WithTransferWindow(TOutput& console, bool upload, Run run) {
  ScreenImage saved{};
  console.BufFlush();
  console.GetScreenImage(1, 1, 80, 25, saved);
  DrawTransferWindow(console, upload);
  console.BufFlush();
  run();
  console.PutScreenImage(saved);
  console.BufFlush();
}

void Setup(TZModem& zmodem, TOutput& console, std::vector<uint8_t>& list,
           const std::string& transferDir) {
  zmodem.AllocFileList(list, TransferListSize);
  zmodem.SetDestDir(transferDir);
  zmodem.SetFileList(&list);
  zmodem.StatusInterval = TransferStatusInterval;
  zmodem.SetStatusProc(
      [&console](TProtocol& transfer, bool, bool) { ShowTransferStatus(console, transfer); });
}

// The receiver's last header (ZFIN) ends in a line end it writes for the remote's screen
// (CR, then LF with or without its top bit; a telnet server in text mode puts a NUL after
// the CR). The sender stops reading at the header's check sum, so that line end would
// reach the session ahead of the remote's prompt: it is dropped when it is already there.
void DropHeaderLineEnd(TSocketBase& socket) {
  if (!socket.FillInput()) return;
  uint8_t got[3] = {};
  const int32_t n = socket.ReadBuf(got, sizeof got);
  if (n <= 0) return;
  int32_t at = 0;
  if (at < n && got[at] == '\r') ++at;
  if (at > 0 && at < n && got[at] == 0) ++at;
  if (at > 0 && at < n && (got[at] & 0x7F) == '\n') {
    socket.Unread(got + at + 1, n - at - 1);
  } else {
    socket.Unread(got, n);
  }
}

}  // namespace

int64_t TransferRate(int64_t bytesDone, int32_t startTime, int32_t now) {
  const int64_t elapsed = static_cast<int64_t>(now) - startTime;
  if (elapsed <= 0 || bytesDone <= 0) return 0;
  return std::llround(static_cast<double>(bytesDone) / static_cast<double>(elapsed) / 1024.0);
}

void DrawTransferWindow(TOutput& console, bool upload) {
  TMenuBox box(console);
  box.Title = upload ? " Zmodem Upload " : " Zmodem Download ";
  box.Open(6, 8, 76, 14);
  console.WriteXY(8, 10, WindowLabelAttr, "File Name:");
  console.WriteXY(13, 11, WindowLabelAttr, "Size:");
  console.WriteXY(9, 12, WindowLabelAttr, "Position:");
  console.WriteXY(56, 11, WindowLabelAttr, "Errors:");
  console.WriteXY(58, 12, WindowLabelAttr, "Rate:");
  console.WriteXY(64, 13, WindowLabelAttr, "ESC/Cancel");
}

void ShowTransferStatus(TOutput& console, const TProtocol& transfer) {
  const auto count = [](int64_t value) {
    return WithCommas(static_cast<uint64_t>(value < 0 ? 0 : value));
  };
  // The name is the remote's choice: control bytes in it are shown, not obeyed.
  console.WriteXY(19, 10, ValueAttr, PadRight(SafeText(transfer.FileName, console.UTF8Mode), 56));
  console.WriteXY(19, 11, ValueAttr, PadRight(count(transfer.Size), 15));
  console.WriteXY(19, 12, ValueAttr, PadRight(count(transfer.BytesDone), 15));
  // Every digit of the count, up to the frame: a count cut to three would read as a small
  // one.
  console.WriteXY(64, 11, ValueAttr, PadRight(IntToText(transfer.TotalErrors), 10));
  const int64_t rate =
      TransferRate(transfer.BytesDone, transfer.StartTime, SecondsToday(transfer.WallClock));
  console.WriteXY(64, 12, ValueAttr, PadRight(IntToText(rate) + " k/sec", 12));
  console.BufFlush();
}

TTransferKeys::Action TTransferKeys::Take(uint8_t key, uint8_t scan) {
  if (key == Key::Escape || (key == 0 && scan == Key::AltX)) {
    Help.Close();
    return key == Key::Escape ? Action::Cancel : Action::HangUp;
  }
  if (Help.IsOpen()) {
    Help.Close();
  } else if ((key == 0 && scan == Key::F1) || key == '?') {
    Help.Open(HelpScreen::Transfer, HelpTop);
  }
  return Action::None;
}

bool RunTransferLoop(TZModem& transfer, TInput& keyboard, TOutput& console) {
  TTransferKeys keys(console);
  bool hangUp = false;
  for (;;) {
    if (transfer.Step(MonotonicMs()) == 2) break;
    const int ms = transfer.WaitMs();
    if (ms > 0 && (!transfer.InputWanted() || !transfer.Socket.WaitForData(0))) {
      pollfd fds[2] = {{keyboard.InputFd(), POLLIN, 0}, {transfer.Socket.PollFd(), POLLIN, 0}};
      const std::size_t count = fds[1].fd >= 0 && transfer.InputWanted() ? 2 : 1;
      if (PollFor(fds, count, ms) == WaitResult::Interrupted) {
        transfer.Cancel();
        hangUp = true;
      }
    }
    while (keyboard.KeyPressed()) {
      const uint8_t key = keyboard.ReadKey();
      const uint8_t scan = key == 0 ? keyboard.PopKey() : 0;
      // The sysop's terminal has gone: the call ends with the transfer.
      const TTransferKeys::Action action = key == 0 && scan == 0 && !keyboard.InputOpen
                                               ? TTransferKeys::Action::HangUp
                                               : keys.Take(key, scan);
      if (action != TTransferKeys::Action::None) transfer.Cancel();
      if (action == TTransferKeys::Action::HangUp) hangUp = true;
      if (!keyboard.InputOpen) break;
    }
    console.BufFlush();
  }
  return hangUp;
}

bool ZmodemUpload(TOutput& console, TInput& keyboard, TSocketBase& socket,
                  const std::string& transferDir, bool remoteWaits) {
  const std::string chosen = SelectUploadFile(console, transferDir);
  if (chosen.empty()) {
    if (!remoteWaits) return false;
    // The remote's rz waits for a sender: it is told there is none, and what it says
    // meanwhile and on the way out is dropped, not left for the shell or the screen.
    TZModem zmodem(socket, ZVariant::Upload);
    zmodem.Now = MonotonicMs();
    zmodem.SendInit();
    zmodem.Cancel();
    return RunTransferLoop(zmodem, keyboard, console);
  }
  bool hangUp = false;
  WithTransferWindow(console, true, [&] {
    TZModem zmodem(socket, ZVariant::Upload);
    std::vector<uint8_t> list;
    Setup(zmodem, console, list, transferDir);
    zmodem.AddFile(list, chosen);
    zmodem.Now = MonotonicMs();
    const int64_t started = zmodem.Now;
    zmodem.SendInit();
    hangUp = RunTransferLoop(zmodem, keyboard, console);
    if (!hangUp)
      ShowTransferSummary(console, keyboard, zmodem.Outcomes, true, MonotonicMs() - started);
    zmodem.FreeFileList(list);
    DropHeaderLineEnd(socket);
  });
  return hangUp;
}

bool MakeTransferDirectory(const std::string& transferDir) {
  std::string dir = transferDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return RealDirectoryIsPresent(dir);
}

bool ZmodemDownload(TOutput& console, TInput& keyboard, TSocketBase& socket,
                    const std::string& transferDir, const TDownloadRules& rules) {
  if (rules.MakeDir) (void)MakeTransferDirectory(transferDir);
  if (!DirectoryIsPresent(transferDir)) {
    ShowMsgBox(console, MsgOk, "Download directory does not exist");
    return false;
  }
  bool hangUp = false;
  WithTransferWindow(console, false, [&] {
    TZModem zmodem(socket, ZVariant::Download);
    zmodem.OverwriteAllowed = rules.Overwrite;
    std::vector<uint8_t> list;
    Setup(zmodem, console, list, transferDir);
    zmodem.Now = MonotonicMs();
    const int64_t started = zmodem.Now;
    zmodem.ReceiveInit();
    hangUp = RunTransferLoop(zmodem, keyboard, console);
    if (!hangUp)
      ShowTransferSummary(console, keyboard, zmodem.Outcomes, false, MonotonicMs() - started);
    zmodem.FreeFileList(list);
  });
  return hangUp;
}

TTransferScreens MakeTransferScreens(TOutput& console, TInput& keyboard,
                                     const TerminalSettings& settings) {
  TTransferScreens screens;
  const std::string transferDir = settings.TransferDir;
  const TDownloadRules rules{settings.Overwrite, settings.MakeTransferDir};
  screens.Download = [&console, &keyboard, transferDir, rules](TSocketBase& socket) {
    return ZmodemDownload(console, keyboard, socket, transferDir, rules);
  };
  screens.Upload = [&console, &keyboard, transferDir, rules](TSocketBase& socket,
                                                             bool remoteWaits) {
    // The upload browser starts in the transfer directory: the default one is made for it.
    if (rules.MakeDir) (void)MakeTransferDirectory(transferDir);
    return ZmodemUpload(console, keyboard, socket, transferDir, remoteWaits);
  };
  return screens;
}

}  // namespace warden
