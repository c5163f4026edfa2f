#pragma once
// The BBS's file area on disk: the files callers can download (DIR/files/, a small batch
// of text and binary files that `create` writes) and the directory uploads land in
// (DIR/uploads/). Uploads are received into a private directory first and then moved in
// under safe names, never over a file that is there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace warden {

namespace FileArea {

// DIR/files/ and DIR/uploads/ of the BBS directory (given with or without its "/").
std::string FilesDir(const std::string& systemPath);
std::string UploadsDir(const std::string& systemPath);

// Writes the download batch into filesDir (made if missing): a text file with CR LF
// lines, and binary files holding every byte value and pseudo-random bytes from seed.
[[nodiscard]] bool WriteDemoFiles(const std::string& filesDir, uint32_t seed, std::string& error);

// The plain files of the directory, by name, as full paths; empty when there are none.
std::vector<std::string> DownloadBatch(const std::string& filesDir);

// The name an upload is stored under: the part after the last "/", control bytes (C0,
// DEL, C1) and a leading dot made "_", at most MaxName bytes with the extension kept;
// "upload" when nothing is left.
inline constexpr std::size_t MaxName = 64;
std::string SafeName(const std::string& received);

// Moves every plain file found under staging into uploads with a safe name (name.1,
// name.2, ... when that one is taken: nothing there is replaced), then removes staging.
// Returns the names stored.
std::vector<std::string> StoreUploads(const std::string& staging, const std::string& uploads);

// Data as a telnet server in text mode puts it on the wire: 255 doubled, and a NUL after
// every CR that is not followed by LF within the same block.
std::string TextModeWire(const char* data, std::size_t length);

}  // namespace FileArea

}  // namespace warden
