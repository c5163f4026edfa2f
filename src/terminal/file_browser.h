#pragma once
// The upload file browser: a box with the files of a directory that match a mask, the
// directory's subdirectories to move into, and two fields for the mask and the directory.
// It answers the full path of the file chosen, or an empty text.
#include <string>
#include <vector>

#include "console/menu_box.h"
#include "console/menu_list.h"
#include "console/output.h"

namespace warden {

// True when `name` matches `mask`: "*" stands for any run of bytes and "?" for any one,
// case-sensitively; "." is an ordinary byte, so "*.*" wants a dot somewhere.
bool MaskMatches(const std::string& mask, const std::string& name);

// What a directory holds for the browser, each list in ascending byte order.
struct TDirectoryListing {
  std::vector<std::string> Files;        // non-directories matching the mask
  std::vector<std::string> Directories;  // subdirectories, ".." included, "." never
};

// Reads the directory `dir` (a path, "/" at the end or not). Of each kind at most the
// first 10000 names in byte order are kept (the sort table's size).
TDirectoryListing ListDirectory(const std::string& dir, const std::string& mask);

class TFileBrowser {
 public:
  TFileBrowser(TOutput& console, const std::string& startDir);
  TFileBrowser(const TFileBrowser&) = delete;
  TFileBrowser& operator=(const TFileBrowser&) = delete;

  // Draws the box, its labels and fields, and both lists of the start directory, which
  // becomes the working directory until Close.
  void Open();
  // Reads keys until a file is chosen (its full path) or Escape (empty).
  std::string Run();
  // Gives the program its working directory back and puts back what the box covered.
  void Close();

  std::string Directory;  // ends with "/"
  std::string Mask = "*.*";

 private:
  enum class Step { Files, Directories, Fields, Done };
  Step RunFileList();
  Step RunDirectoryList();
  Step RunFields();
  // Moves into `path` (relative names count from the browsed directory); false leaves
  // everything as it was.
  bool ChangeTo(const std::string& path);
  void Fill();
  void DrawFields();
  void DrawCount(int x, size_t count);
  void FocusFiles();

  TOutput& Console;
  TMenuBox Box;
  TMenuList FileList;
  TMenuList DirList;
  std::string Result;
  std::string Home;
  // The names listed, as on disk, in list order.
  std::vector<std::string> FileNames;
  std::vector<std::string> DirNames;
};

// The browser from the transfer directory: the chosen file's full path, or empty.
std::string SelectUploadFile(TOutput& console, const std::string& transferDir);

}  // namespace warden
