#pragma once
// The SSH servers' host keys seen before, so that a later call notices a server that
// presents another key. One readable line per host name and port, e.g.
//
//   bbs.example.org 22 SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU
//
// (the fingerprint as OpenSSH's ssh-keygen -l prints it). Deleting a line forgets that
// key: the next call records the key it finds. Lines starting with "#" are comments;
// lines Warden cannot read are kept as they are and otherwise ignored.
#include <cstdint>
#include <string>
#include <vector>

namespace warden {

enum class HostKeyLookup { NotRecorded, Recorded, Unreadable };

class THostKeyFile {
 public:
  // The file beside the phone book.
  static constexpr const char* DefaultPath = "warden.hosts";

  explicit THostKeyFile(std::string path = DefaultPath) : Path(std::move(path)) {}

  // The fingerprint recorded for host and port (host names compare without letter case).
  // Unreadable when the file exists but cannot be read: then nobody can tell whether a
  // key was recorded, and the caller must not trust the server.
  // `lineNumber`, when given, gets the number (from 1) of the line that holds it: the line
  // to delete when the server's key changed on purpose.
  [[nodiscard]] HostKeyLookup Find(const std::string& host, int32_t port,
                                   std::vector<uint8_t>& fingerprint,
                                   int* lineNumber = nullptr) const;
  // The same lookup in the text of such a file.
  static bool FindInText(const std::string& content, const std::string& host, int32_t port,
                         std::vector<uint8_t>& fingerprint, int* lineNumber = nullptr);
  // Adds the line for host and port, keeping every other line. The file is replaced as a
  // whole (a private temporary file beside it, synced, then renamed over it) and is
  // readable by its owner only. False when it could not be written; the old file is
  // then unchanged.
  [[nodiscard]] bool Record(const std::string& host, int32_t port,
                            const std::vector<uint8_t>& fingerprint) const;

  // "SHA256:" and the unpadded base64 of the fingerprint; the parse takes that form back.
  static std::string FingerprintText(const std::vector<uint8_t>& fingerprint);
  static bool ParseFingerprint(const std::string& text, std::vector<uint8_t>& fingerprint);
  // The host as it is keyed in the file: lower case. Empty when the name cannot be
  // written on one line (blanks or control characters).
  static std::string HostKey(const std::string& host);

  std::string Path;
};

}  // namespace warden
