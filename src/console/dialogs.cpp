#include "console/dialogs.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "console/input.h"
#include "console/menu_box.h"
#include "console/menu_form.h"
#include "console/menu_list.h"
#include "console/safe_text.h"
#include "support/termination.h"

namespace warden {

namespace {

constexpr uint8_t ButtonAttr = 0x71;
constexpr uint8_t ChosenAttr = 0x1E;
constexpr uint8_t MessageAttr = 0x70;

// Waits for the yes/no decision; a keyboard with no more input answers no.
Answer ReadYesNo(TOutput& console, TInput& keyboard, int x, int n, int line, StartOn start) {
  bool yes = start == StartOn::Yes;
  const int b = (n - 9) / 2;
  for (;;) {
    console.WriteXY(x + b + 2, line, ButtonAttr, " YES ");
    console.WriteXY(x + b + 7, line, ButtonAttr, " NO ");
    if (yes) {
      console.WriteXY(x + b + 2, line, ChosenAttr, " YES ");
    } else {
      console.WriteXY(x + b + 7, line, ChosenAttr, " NO ");
    }
    uint8_t key = keyboard.ReadKey();
    // The scan code of an extended key is queued with its 0.
    const uint8_t scan = key == 0 ? keyboard.PopKey() : 0;
    if (key == 0 && scan == 0 && !keyboard.InputOpen) return Answer::No;
    // A termination signal closes the question unanswered.
    if (TerminationPending()) return Answer::No;
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (key == 0) {
      if (scan == Key::Left) yes = true;
      if (scan == Key::Right) yes = false;
    } else if (key == ' ') {
      yes = !yes;
    } else if (key == 13) {
      return yes ? Answer::Yes : Answer::No;
    } else if (key == 'Y') {
      return Answer::Yes;
    } else if (key == 'N') {
      return Answer::No;
    } else if (key == Key::Escape) {
      // Escape leaves every other screen: here it never means yes.
      return Answer::Escape;
    }
  }
}

struct TBarItem {
  char Key;
  std::string Label;
};

// "S-Snoop|C-User Chat|" gives S "Snoop" and C "User Chat"; text after the last "|" is
// not an item.
std::vector<TBarItem> SplitBarItems(std::string description) {
  std::vector<TBarItem> items;
  for (size_t bar = description.find('|'); bar != std::string::npos; bar = description.find('|')) {
    if (bar > 0) {
      const std::string label = bar > 2 ? description.substr(2, std::min<size_t>(bar - 2, 18)) : "";
      items.push_back({description[0], label});
    }
    description.erase(0, bar + 1);
  }
  return items;
}

// The box of every type, for one or more lines of text; a question starts on `start`.
Answer MessageBox(TOutput& console, int type, std::vector<std::string> lines, StartOn start,
                  const std::string& title, int timeoutMs = -1) {
  const int cursorX = console.CursorX, cursorY = console.CursorY;
  const uint8_t attr = console.TextAttr;
  if (lines.empty()) lines.emplace_back();
  int n = 0;
  for (std::string& line : lines) {
    // Longer texts would run off the screen.
    if (lines.size() > 1 && static_cast<int>(line.size()) > MaxMsgText) line.resize(MaxMsgText);
    n = std::max(n, static_cast<int>(line.size()));
  }
  const int extra = static_cast<int>(lines.size()) - 1;
  const int x = (80 - (n + 2)) / 2;
  const int v = console.ScreenRows == 50 ? 12 : 0;
  const bool waits = type == MsgOk || type == MsgYesNo;

  TMenuBox box(console);
  box.FrameStyle = 6;
  box.Bevel = true;
  box.Title = title;
  box.TitleAttr = 0x71;
  box.Open(x, 10 + v, x + n + 3, (waits ? 15 : 14) + v + extra);
  for (int i = 0; i <= extra; ++i)
    console.WriteXY(x + 2, 12 + v + i, MessageAttr, lines[static_cast<size_t>(i)]);

  Answer result = Answer::Yes;
  if (type == MsgOk) {
    console.WriteXY(x + (n - 4) / 2 + 2, 14 + v + extra, ChosenAttr, " OK ");
    TInput& keyboard = console.Keyboard();
    if (timeoutMs < 0 || keyboard.KeyWait(timeoutMs)) keyboard.ReadKey();
    // Keys typed ahead of the box must not answer the next question.
    while (keyboard.InputOpen && keyboard.KeyPressed()) keyboard.ReadKey();
  } else if (type == MsgYesNo) {
    TInput& keyboard = console.Keyboard();
    result = ReadYesNo(console, keyboard, x, n, 14 + v + extra, start);
  }
  if (type != MsgNotice) box.Close();
  console.CursorXY(cursorX, cursorY);
  console.SetTextAttr(attr);
  return result;
}

}  // namespace

bool ShowMsgBox(TOutput& console, int type, const std::string& text) {
  return MessageBox(console, type, {text}, StartOn::Yes, " Info ") == Answer::Yes;
}

Answer AskYesNo(TOutput& console, const std::string& text, StartOn start) {
  return MessageBox(console, MsgYesNo, {text.substr(0, MaxMsgText)}, start, " Info ");
}

std::string FitQuestion(const std::string& before, const std::string& target,
                        const std::string& after, bool utf8Terminal) {
  const size_t room = MaxMsgText - std::min<size_t>(before.size() + after.size(), MaxMsgText);
  return before + SafeText(target.substr(0, room), utf8Terminal) + after;
}

void ShowMsgBoxFor(TOutput& console, const std::string& text, int timeoutMs) {
  (void)MessageBox(console, MsgOk, {text}, StartOn::Yes, " Info ", std::max(timeoutMs, 0));
}

void ShowMsgLines(TOutput& console, const std::vector<std::string>& lines,
                  const std::string& title) {
  (void)MessageBox(console, MsgOk, lines, StartOn::Yes, title);
}

uint8_t ShowBarMenu(TOutput& console, int line, const std::string& description,
                    const std::function<void()>& onHelp) {
  std::vector<TBarItem> items = SplitBarItems(description);
  // Items that would fall below the screen are not offered.
  const int room = std::max(console.ScreenRows - line - 1, 0);
  if (static_cast<int>(items.size()) > room) items.resize(static_cast<size_t>(room));
  const int count = static_cast<int>(items.size());

  TMenuBox box(console);
  box.Open(30, line, 51, line + count + 1);
  uint8_t result = 27;
  {
    TMenuForm form(console);
    form.HelpWidth = 0;
    form.OnHelp = onHelp;
    for (int j = 1; j <= count; ++j) {
      const TBarItem& item = items[static_cast<size_t>(j - 1)];
      // Cut to the 20 columns inside the frame: an 18-character label after the key
      // would otherwise overwrite the right edge.
      const std::string shown = (std::string(" ") + item.Key + " " + item.Label).substr(0, 20);
      form.AddLabel(static_cast<uint8_t>(item.Key), shown, 31, line + j, 20, "");
    }
    result = form.Execute();
  }
  box.Close();
  return result;
}

void ToggleCaptureFile(TOutput& console, TCaptureFile& capture, const std::string& dir,
                       const std::string& label, const std::function<void()>& redrawStatus) {
  if (capture.Running()) {
    capture.Stop();
    redrawStatus();
    ShowMsgBox(console, MsgOk, CaptureSavedText(capture));
    return;
  }
  const CaptureStart started = capture.Start(dir, label, std::time(nullptr));
  if (started != CaptureStart::Started) {
    ShowMsgBox(console, MsgOk, CaptureStartFailedText(started, dir));
    return;
  }
  redrawStatus();
}

void CaptureReceived(TOutput& console, TCaptureFile& capture, const uint8_t* data, int32_t count,
                     const std::function<void()>& redrawStatus) {
  if (!capture.Running() || count <= 0) return;
  if (capture.Write(data, static_cast<size_t>(count))) return;
  redrawStatus();
  ShowMsgBox(console, MsgOk, CaptureFailedText(capture));
}

void EndCapture(TOutput& console, TCaptureFile& capture) {
  if (!capture.Running()) return;
  capture.Stop();
  if (!TerminationPending()) ShowMsgBox(console, MsgOk, CaptureSavedText(capture));
}

int AskTransferType(TOutput& console) {
  TMenuList list(console);
  list.Box.Title = " Transfer Type ";
  list.Box.TitleAttr = 0x71;
  list.Box.FrameStyle = 6;
  list.Box.Bevel = true;
  list.Add("Zmodem: Download", 0);
  list.Add("Zmodem: Upload", 0);
  list.Open(30, 11, 49, 14);
  list.Box.Close();
  // Only Enter picks a line; Escape, or a keyboard that ended, cancels.
  if (list.ExitCode != 13) return 0;
  return list.Current;
}

}  // namespace warden
