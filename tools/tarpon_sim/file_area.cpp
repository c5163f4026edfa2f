/*
 * Fills and reads the download directory, takes received files into the upload directory, and
 * encodes data for a text-mode telnet line. The functions share no state: the directory is passed
 * in, and names are appended to it directly, so it must end in "/" as FilesDir and UploadsDir make
 * it. StoreUploads relies on SafeName for the stored name and on link() to detect a name that is
 * taken.
 */
#include "tarpon_sim/file_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/file_access.h"

namespace warden {

namespace FileArea {

namespace {

// Flushing before the test brings out errors of buffered writes; a failed open shows up here as
// well, because the stream stays in its failed state.
bool WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string FilesDir(const std::string& systemPath) {
  return WithTrailingSlash(systemPath) + "files/";
}

std::string UploadsDir(const std::string& systemPath) {
  return WithTrailingSlash(systemPath) + "uploads/";
}

bool WriteDemoFiles(const std::string& filesDir, uint32_t seed, std::string& error) {
  if (!MakePath(filesDir)) {
    error = "cannot create " + filesDir;
    return false;
  }
  std::string faq;
  const char* lines[] = {"ATZ resets the modem to its stored profile.",
                         "AT&F loads the factory settings; AT&W stores the current ones.",
                         "ATS0=1 answers on the first ring.",
                         "AT&C1 makes carrier detect follow the remote carrier.",
                         "AT&D2 hangs up when the terminal drops DTR."};
  for (int i = 0; i < 400; ++i) faq += std::to_string(i + 1) + ". " + lines[i % 5] + "\r\n";
  // One generator feeds both binary files in turn, so drawing more bytes for the first changes the
  // second. The same seed gives the same files.
  std::mt19937 random(seed);
  std::string util;
  // 64 * 256 = 16384 bytes, then 500 runs of 9 make 20884, and random bytes fill up to 49152. The
  // explicit length 9 keeps the NULs inside the run, where a plain literal would stop at the first
  // one.
  for (int round = 0; round < 64; ++round)
    for (int b = 0; b < 256; ++b) util.push_back(static_cast<char>(b));
  // Runs of what a text-mode line treats specially: bare CRs, CR NUL, CR LF, 255.
  for (int i = 0; i < 500; ++i) util += std::string("\r\0\r\r\n\xff\xff\0\r", 9);
  while (util.size() < 48 * 1024) util.push_back(static_cast<char>(random() & 0xFF));
  std::string fonts(24 * 1024, '\0');
  for (char& c : fonts) c = static_cast<char>(random() & 0xFF);
  const std::pair<const char*, const std::string*> files[] = {
      {"MODEMFAQ.TXT", &faq}, {"ZIPUTIL2.ZIP", &util}, {"FONTPAK.ZIP", &fonts}};
  for (const auto& [name, bytes] : files) {
    if (!WriteBytes(filesDir + name, *bytes)) {
      error = "cannot write " + filesDir + name;
      return false;
    }
  }
  return true;
}

std::vector<std::string> DownloadBatch(const std::string& filesDir) {
  std::vector<std::string> batch;
  std::error_code failed;
  // With the error code a directory that cannot be opened gives an empty batch instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(filesDir, failed)) {
    // is_regular_file follows links, so a link to a file has to be refused separately.
    if (entry.is_regular_file(failed) && !entry.is_symlink(failed))
      batch.push_back(entry.path().string());
  }
  std::sort(batch.begin(), batch.end());
  return batch;
}

std::string SafeName(const std::string& received) {
  // Without a "/" the search gives npos, and npos + 1 wraps to 0: the whole name is kept.
  std::string name = received.substr(received.find_last_of('/') + 1);
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || (b >= 128 && b < 160)) c = '_';
  }
  // Also turns "." and ".." into ordinary names: ".." becomes "_.".
  if (!name.empty() && name[0] == '.') name[0] = '_';
  if (name.empty()) name = "upload";
  // A 70-byte name ending in ".zip" keeps its first 60 bytes plus the 4 of the extension. An
  // extension over 16 bytes, dot included, is cut like the rest.
  if (name.size() > MaxName) {
    const std::size_t dot = name.find_last_of('.');
    const std::string ext =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = name.substr(0, MaxName - ext.size()) + ext;
  }
  return name;
}

std::vector<std::string> StoreUploads(const std::string& staging, const std::string& uploads) {
  std::vector<std::string> stored;
  std::error_code failed;
  std::vector<std::filesystem::path> found;
  for (auto it = std::filesystem::recursive_directory_iterator(staging, failed);
       !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
    if (it->is_regular_file(failed) && !it->is_symlink(failed)) found.push_back(it->path());
  }
  // Sorted so that files with the same safe name get their numbers in a fixed order.
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    const std::string base = SafeName(path.filename().string());
    // link() never replaces what is there: a taken name gets the next number.
    for (int n = 0; n < 1000; ++n) {
      const std::string name = n == 0 ? base : base + "." + std::to_string(n);
      if (::link(path.c_str(), (uploads + name).c_str()) == 0) {
        stored.push_back(name);
        break;
      }
      // Another number helps only against a taken name; after other errors the file is passed
      // over.
      if (errno != EEXIST) break;
    }
  }
  // A stored file has two names by now; removing the one in staging leaves its data under the
  // other.
  std::filesystem::remove_all(staging, failed);
  return stored;
}

// The bytes CR A 255 become CR NUL A 255 255. A CR that ends the block gets its NUL too, as the
// byte after it is not known.
std::string TextModeWire(const char* data, std::size_t length) {
  std::string wire;
  wire.reserve(length + length / 16 + 1);
  for (std::size_t i = 0; i < length; ++i) {
    wire.push_back(data[i]);
    if (data[i] == '\xff') wire.push_back('\xff');
    if (data[i] == '\r' && (i + 1 == length || data[i + 1] != '\n')) wire.push_back('\0');
  }
  return wire;
}

}  // namespace FileArea

}  // namespace warden
