/*
 * Runs the import as two boxes with the file work between them: the first yields a path,
 * ImportSyncTermFile fills the client's book and a set of counts, and the second shows those
 * counts. The first box is closed before the import begins, so a failure message comes up without
 * it. Each failure returns before the save, so SaveBook is reached just when entries were added.
 */
#include "terminal/syncterm_import_screen.h"

#include "console/dialogs.h"
#include "console/input.h"
#include "console/key_codes.h"
#include "console/menu_box.h"
#include "console/menu_input.h"
#include "support/new_file.h"
#include "support/text_utils.h"

namespace warden {

namespace {

constexpr uint8_t TextAttr = 0x70;
constexpr uint8_t FieldAttr = 0x1F;
constexpr uint8_t ButtonAttr = 0x1E;
constexpr int BoxLeft = 5, BoxRight = 76;
constexpr int FieldWidth = 66;
constexpr std::size_t MaxPathLength = 255;

void ShowReport(TOutput& console, const SyncTermImportReport& report) {
  TMenuBox box(console);
  box.TitleAttr = 0x71;
  box.Title = SyncTermImportTitle;
  box.Open(19, 9, 61, 17);
  for (int line = 1; line <= 4; ++line)
    console.WriteXY(22, 10 + line, TextAttr, SyncTermReportLine(line, report));
  console.WriteXY(38, 16, ButtonAttr, " OK ");
  console.BufFlush();
  TInput& keyboard = console.Keyboard();
  keyboard.ReadKey();
  // Keys typed ahead of the box must not act on the directory.
  while (keyboard.InputOpen && keyboard.KeyPressed()) keyboard.ReadKey();
  box.Close();
}

}  // namespace

// A row is a label padded to 30 columns and a number padded to 6, so one written at column 22 ends
// at 57, inside the report frame's right edge at 61.
std::string SyncTermReportLine(int line, const SyncTermImportReport& report) {
  const auto row = [](const char* label, std::size_t n) {
    return PadRight(label, 30) + PadLeft(IntToText(static_cast<int64_t>(n)), 6);
  };
  switch (line) {
    case 1:
      return row("Imported", report.Imported);
    case 2:
      return row("Skipped, already in the book", report.Duplicates);
    case 3:
      return row("Skipped, not supported", report.Unsupported);
    default:
      return row("Did not fit, no blank entry", report.DidNotFit);
  }
}

bool RunSyncTermImport(TTerminalClient& client) {
  TOutput& console = client.Console;
  std::string path;
  {
    TMenuBox box(console);
    box.TitleAttr = 0x71;
    box.Title = SyncTermImportTitle;
    box.Open(BoxLeft, 10, BoxRight, 14);
    console.WriteXY(BoxLeft + 2, 11, TextAttr,
                    "Dialing directory to import (Enter imports, Escape cancels):");
    TMenuInput editor(console);
    editor.ExitKeys = "\r\x1b";
    editor.EditAttr = FieldAttr;
    path = editor.EditText(BoxLeft + 2, 12, FieldWidth, static_cast<int>(MaxPathLength),
                           InputMode::Text, SyncTermDefaultPath);
    // Two keys leave the editor, so the exit code has to tell them apart; anything but Enter gives
    // up, whatever text was typed.
    const bool cancelled = editor.ExitCode != Key::Enter;
    box.Close();
    if (cancelled || path.empty()) return false;
  }

  SyncTermImportReport report;
  switch (ImportSyncTermFile(client.Book, path, report)) {
    case SyncTermFileStatus::Read:
      break;
    case SyncTermFileStatus::CannotOpen:
      ShowMsgBox(console, MsgOk, MessageWithPath("Unable to open ", path));
      return false;
    case SyncTermFileStatus::NotAFile:
      ShowMsgBox(console, MsgOk, MessageWithPath("Not a plain file: ", path));
      return false;
    case SyncTermFileStatus::TooLarge:
      ShowMsgBox(console, MsgOk, MessageWithPath("Too large for a dialing directory: ", path));
      return false;
    case SyncTermFileStatus::ReadError:
      ShowMsgBox(console, MsgOk, MessageWithPath("Unable to read ", path));
      return false;
  }
  if (report.Imported > 0) client.SaveBook();
  ShowReport(console, report);
  return report.Imported > 0;
}

}  // namespace warden
