#pragma once
// Looks up keys of a section in an INI-form text file, with a default for every lookup.
// Each lookup reads the file from its first line unless ForwardOnly is set, in which case
// the file is read once from start to end across all lookups.
#include <cstdint>
#include <string>

#include "support/file_access.h"

namespace warden {

class TIniReader {
 public:
  // Opens the file for reading; a failure only leaves IsOpen() false.
  explicit TIniReader(const std::string& fileName);
  TIniReader(const TIniReader&) = delete;
  TIniReader& operator=(const TIniReader&) = delete;

  std::string GetText(const std::string& section, const std::string& key,
                      const std::string& defaultText);
  // A value that is not a whole decimal number gives 0; the default applies only when the key is
  // absent.
  int64_t GetNumber(const std::string& section, const std::string& key, int64_t defaultNumber);
  int64_t GetNumberInRange(const std::string& section, const std::string& key,
                           int64_t defaultNumber, int64_t lowest, int64_t highest);
  // True for the values "TRUE" (any letter case) and "1".
  bool GetFlag(const std::string& section, const std::string& key, bool defaultFlag);

  bool IsOpen() const { return Opened; }
  // The last lookup found its key.
  bool WasFound() const { return Found; }
  const std::string& FileName() const { return Name; }

  // Set right after creation to read the file in one forward pass.
  bool ForwardOnly = false;

  static constexpr int ReadBufferSize = 8192;

 private:
  // Reads the next line (cut to 255 characters, blanks trimmed); false at the file's end.
  bool NextLine(std::string& line);
  int NextByte();
  int PeekByte();
  void Rewind();

  std::string Name;
  TFile File;
  bool Opened = false;
  bool Found = false;
  std::string LastSection;
  char Buffer[ReadBufferSize] = {};
  int BufferFill = 0;
  int BufferPos = 0;
};

}  // namespace warden
