#include "terminal/file_browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "console/help_keys.h"
#include "console/key_codes.h"
#include "console/menu_input.h"
#include "console/safe_text.h"
#include "support/file_access.h"
#include "support/quick_sort.h"
#include "support/text_utils.h"

namespace warden {

namespace {

constexpr uint8_t LabelAttr = 0x71;
constexpr uint8_t FieldAttr = 0x1F;
constexpr uint8_t FocusAttr = 0x07;
constexpr int FieldWidth = 40;
constexpr int MaxPath = 255;
const std::string ListExitKeys = "\t\r\x1b";

bool EnterDirectory(const std::string& path) {
  return chdir(path.c_str()) == 0;
}

std::string WorkingDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

// The directory without its trailing "/"s, the root staying "/".
std::string WithoutSlash(const std::string& dir) {
  std::string bare = StripTrailing(dir, '/');
  if (bare.empty() && !dir.empty()) bare = "/";
  return bare;
}

// Sorts the names in byte order through the sort table. The table keeps only the first
// 160 bytes of a text, so it sorts references to the full names.
std::vector<std::string> SortedNames(std::vector<std::string>& names) {
  // The table holds 10000 names: of a larger directory the first 10000 in byte order are
  // listed, so what is shown does not depend on the order the directory is read in.
  if (names.size() > TQuickSort::MaxEntries) {
    std::nth_element(names.begin(), names.begin() + TQuickSort::MaxEntries, names.end());
    names.resize(TQuickSort::MaxEntries);
  }
  TQuickSort table;
  for (size_t i = 0; i < names.size(); ++i)
    if (!table.Add(names[i], static_cast<int64_t>(i))) break;
  table.Sort(1, table.Count(), SortTextAscending);
  std::vector<std::string> sorted;
  sorted.reserve(table.Count());
  for (int i = 1; i <= table.Count(); ++i)
    sorted.push_back(names[static_cast<size_t>(table.Item(i).Value)]);
  return sorted;
}

}  // namespace

bool MaskMatches(const std::string& mask, const std::string& name) {
  // One pass with a single back-up point: the last "*" seen and where its run ends.
  size_t m = 0, n = 0;
  size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

TDirectoryListing ListDirectory(const std::string& dir, const std::string& mask) {
  TDirectoryListing listing;
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(WithoutSlash(dir).c_str()), closedir);
  if (!handle) return listing;
  const int dirFd = dirfd(handle.get());
  std::vector<std::string> files, directories;
  while (const dirent* entry = readdir(handle.get())) {
    const std::string name = entry->d_name;
    struct stat st {};
    // A link counts as what it points at, as it would when opened; a broken one as a file.
    const bool isDir = fstatat(dirFd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (isDir) {
      if (name != ".") directories.push_back(name);
    } else if (MaskMatches(mask, name)) {
      files.push_back(name);
    }
  }
  listing.Files = SortedNames(files);
  listing.Directories = SortedNames(directories);
  return listing;
}

TFileBrowser::TFileBrowser(TOutput& console, const std::string& startDir)
    : Directory(startDir), Console(console), Box(console), FileList(console), DirList(console) {}

void TFileBrowser::DrawFields() {
  Console.WriteXY(8, 7, FieldAttr, PadRight(SafeText(Directory, Console.UTF8Mode), FieldWidth));
  Console.WriteXY(8, 21, FieldAttr, PadRight(SafeText(Mask, Console.UTF8Mode), FieldWidth));
}

void TFileBrowser::DrawCount(int x, size_t count) {
  Console.WriteXY(x, 9, LabelAttr, PadRight("(" + WithCommas(count) + ")", 7));
}

bool TFileBrowser::ChangeTo(const std::string& path) {
  if (path.empty()) return false;
  const std::string target = path[0] == '/' ? path : Directory + path;
  if (!EnterDirectory(target)) return false;
  const std::string now = WorkingDirectory();
  if (now.empty()) return false;
  Directory = WithTrailingSlash(now);
  return true;
}

void TFileBrowser::Fill() {
  FileList.Clear();
  DirList.Clear();
  const bool entered = EnterDirectory(WithoutSlash(Directory));
  if (Directory.empty() || Directory.back() != '/') Directory += '/';
  FileList.Current = 1;
  FileList.TopItem = 1;
  DirList.Current = 1;
  DirList.TopItem = 1;
  DrawFields();
  TDirectoryListing listing;
  if (entered) listing = ListDirectory(".", Mask);
  // Names on disk may hold control bytes (a download keeps the remote's name): the lists
  // show them harmless and the real names are kept for the choice.
  FileNames = std::move(listing.Files);
  DirNames = std::move(listing.Directories);
  for (const std::string& name : DirNames) DirList.Add(SafeText(name, Console.UTF8Mode), 0);
  for (const std::string& name : FileNames) FileList.Add(SafeText(name, Console.UTF8Mode), 0);
  // Counts of an unreadable directory read 0, not what the last one held.
  DrawCount(14, FileNames.size());
  DrawCount(53, DirNames.size());
}

void TFileBrowser::FocusFiles() {
  DirList.NoInput = true;
  DirList.SelAttr = FieldAttr;
  FileList.SelAttr = FocusAttr;
  DirList.DrawPage();
}

TFileBrowser::Step TFileBrowser::RunFileList() {
  for (;;) {
    FileList.Open(7, 9, 39, 19);
    switch (FileList.ExitCode) {
      case Key::Enter:
        if (FileList.Current < 1 || FileList.Current > static_cast<int32_t>(FileNames.size()))
          continue;
        Result = Directory + FileNames[static_cast<size_t>(FileList.Current - 1)];
        return Step::Done;
      case Key::Escape:
        return Step::Done;
      case Key::F1:
        ShowHelp(Console, HelpScreen::UploadBrowser);
        continue;
      case Key::Tab:
      case Key::Right:
        FileList.SelAttr = FieldAttr;
        DirList.NoInput = false;
        DirList.ExitKeys = ListExitKeys;
        DirList.ExitExtKeys = {static_cast<char>(Key::Left), static_cast<char>(Key::F1)};
        DirList.SelAttr = FocusAttr;
        FileList.DrawPage();
        return Step::Directories;
      default:
        continue;
    }
  }
}

TFileBrowser::Step TFileBrowser::RunDirectoryList() {
  for (;;) {
    DirList.Open(40, 9, 72, 19);
    switch (DirList.ExitCode) {
      case Key::Enter:
        if (DirList.Current < 1 || DirList.Current > static_cast<int32_t>(DirNames.size()))
          continue;
        if (ChangeTo(DirNames[static_cast<size_t>(DirList.Current - 1)])) {
          Fill();
          FileList.DrawPage();
        }
        continue;
      case Key::Escape:
        return Step::Done;
      case Key::F1:
        ShowHelp(Console, HelpScreen::UploadBrowser);
        continue;
      case Key::Left:
        FocusFiles();
        return Step::Files;
      case Key::Tab:
        DirList.SelAttr = FieldAttr;
        DirList.DrawPage();
        return Step::Fields;
      default:
        continue;
    }
  }
}

TFileBrowser::Step TFileBrowser::RunFields() {
  TMenuInput editor(Console);
  editor.ExitKeys = ListExitKeys;
  editor.EditAttr = FieldAttr;
  Step next = Step::Done;
  bool onMask = true;
  std::optional<std::string> typed;
  for (;;) {
    if (onMask) {
      const std::string text = editor.EditText(8, 21, FieldWidth, MaxPath, InputMode::Text, Mask);
      if (editor.ExitCode == Key::Enter) {
        Mask = text;
        Fill();
        FileList.DrawPage();
        DirList.DrawPage();
        continue;
      }
      if (editor.ExitCode != Key::Tab) break;
      onMask = false;
      DrawFields();
      continue;
    }
    const std::string text =
        editor.EditText(8, 7, FieldWidth, MaxPath, InputMode::Text, typed.value_or(Directory));
    if (editor.ExitCode == Key::Enter) {
      // A name that cannot be entered stays in the field to be put right.
      typed = text;
      if (ChangeTo(text)) {
        typed.reset();
        Fill();
        FileList.DrawPage();
        DirList.DrawPage();
      }
      continue;
    }
    if (editor.ExitCode == Key::Tab) {
      FocusFiles();
      next = Step::Files;
    }
    break;
  }
  DrawFields();
  return next;
}

void TFileBrowser::Open() {
  Result.clear();
  Home = WorkingDirectory();
  // A relative start (a transfer_dir of "files") counts from where the program runs; the
  // browser changes the working directory as it goes, so it keeps the path whole.
  if (!Home.empty() && (Directory.empty() || Directory[0] != '/'))
    Directory =
        WithTrailingSlash((std::filesystem::path(Home) / Directory).lexically_normal().string());
  Box.Title = " Upload file ";
  Box.Open(6, 5, 74, 22);
  Console.WriteXY(8, 6, LabelAttr, "Directory");
  Console.WriteXY(8, 9, LabelAttr, "Files");
  Console.WriteXY(41, 9, LabelAttr, "Directories");
  Console.WriteXY(8, 20, LabelAttr, "File Mask");
  Console.WriteXY(8, 21, FieldAttr, std::string(FieldWidth, ' '));

  FileList.NoFrame = true;
  FileList.ExitKeys = ListExitKeys;
  FileList.ExitExtKeys = {static_cast<char>(Key::Right), static_cast<char>(Key::F1)};
  FileList.SelAttr = FocusAttr;
  FileList.ItemAttr = FieldAttr;
  DirList.NoFrame = true;
  DirList.NoInput = true;
  DirList.SelAttr = FieldAttr;
  DirList.ItemAttr = FieldAttr;

  Fill();
  DirList.Open(40, 9, 72, 19);
  DirList.DrawPage();
  // The file list draws itself again when it opens for keys; until then it is shown here.
  FileList.NoInput = true;
  FileList.Open(7, 9, 39, 19);
  FileList.DrawPage();
  FileList.NoInput = false;
  Console.BufFlush();
}

std::string TFileBrowser::Run() {
  Step step = Step::Files;
  while (step != Step::Done) {
    switch (step) {
      case Step::Files:
        step = RunFileList();
        break;
      case Step::Directories:
        step = RunDirectoryList();
        break;
      default:
        step = RunFields();
        break;
    }
  }
  return Result;
}

void TFileBrowser::Close() {
  // When the program's own directory has gone there is nothing better to return to.
  if (!Home.empty()) (void)EnterDirectory(Home);
  Box.Close();
  Console.BufFlush();
}

std::string SelectUploadFile(TOutput& console, const std::string& transferDir) {
  TFileBrowser browser(console, transferDir);
  browser.Open();
  std::string chosen = browser.Run();
  browser.Close();
  return chosen;
}

}  // namespace warden
