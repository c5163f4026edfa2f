#pragma once
// Where a received file goes beside what is already on disk. The remote names the file and
// says how it would like it placed; this decides what really happens, in one place: a file
// is created new, continued only where its existing part is proven to be the start of the
// incoming file, replaced or appended to only when the sysop allows it and the sender asks
// for it, and otherwise stored under a free new name beside the old one. Nothing is ever
// written through a link, into a device, or over the files Warden itself reads.
#include <cstdint>
#include <string>

#include "support/unique_fd.h"
#include "zmodem/transfer_outcome.h"

namespace warden {

// What stands under the offered name.
enum class ExistingKind : uint8_t {
  Absent,
  // A plain file with one link: the only kind that may be continued or replaced.
  PlainFile,
  // A symbolic link, a hard-linked file, a directory, a FIFO, a device or a socket.
  Other,
};

// Whether the sender's CRC-32 of its first L bytes matched the local file's L bytes.
enum class PrefixProof : uint8_t { NotAsked, Matches, Differs };

struct TPlacementCase {
  ExistingKind Existing = ExistingKind::Absent;
  int64_t Length = 0;  // of the existing file
  int64_t IncomingSize = 0;
  // F1 of the offer: the option in the low three bits, ZMSKNOLOC in the top bit.
  uint8_t Management = 0;
  // "overwrite = yes" in the settings.
  bool OverwriteAllowed = false;
  // The receiver's own willingness to continue a partial file.
  bool ResumeAllowed = true;
  // The name is one of the files Warden itself reads.
  bool OwnFile = false;
  PrefixProof Proof = PrefixProof::NotAsked;
};

enum class PlacementAction : uint8_t {
  Create,    // nothing there: a new file
  AskProof,  // ask the sender for the CRC-32 of its first Length bytes, then decide again
  Continue,  // the existing part is the start of the incoming file: receive the rest
  Append,    // the whole incoming file after the existing one
  Replace,   // the existing file emptied and written anew
  NewName,   // kept as it is; the incoming file goes under a free name beside it
  Skip,      // not received (the sender's own rules, or already here whole)
  Refuse,    // not received: the name is not a plain file with one link
};

struct TPlacementDecision {
  PlacementAction Action = PlacementAction::Create;
  // The status a skip or refusal ends the file with; PsOk otherwise.
  uint16_t Status = 0;
};

[[nodiscard]] TPlacementDecision DecidePlacement(const TPlacementCase& c);

// The remote's name made safe for every later use (the file system, the screen, a later
// listing): no directory part, and every control byte (C0, DEL, C1, also as UTF-8) a "_".
// An empty result, "." or ".." cannot be stored at all.
[[nodiscard]] std::string SafeReceivedName(const std::string& offered);

// `dir` + `name` + `suffix` cut to fit a path of `maxPath` bytes and a name of 255: the
// stem is cut first, so that the extension (and the suffix) stay. Empty when even that
// cannot fit.
[[nodiscard]] std::string FitReceivedName(const std::string& dir, const std::string& name,
                                          const std::string& suffix, std::size_t maxPath);

// Whether `name` (the file's name, no directory) in directory `dir` is one of the files
// Warden itself reads or writes, wherever it lies.
[[nodiscard]] bool IsOwnFileName(const std::string& dir, const std::string& name);

struct TExistingFile {
  ExistingKind Kind = ExistingKind::Absent;
  int64_t Length = 0;
  // A platform error number when the name could not be looked at; 0 otherwise.
  int Error = 0;
};

// Looks at what stands under `path`, without following a link.
[[nodiscard]] TExistingFile ProbeExisting(const std::string& path);

// Runs the CRC-32 register `reg` over the bytes of `fd` from its start, up to `limit` of
// them or its end: the bytes covered, or -1 when a read fails (`reg` then holds what was
// read before).
int64_t Crc32OfFile(int fd, int64_t limit, uint32_t& reg);

// The CRC-32 (finished, as the sender reports it) of the first `length` bytes of the plain
// file `path`; false when it cannot be read that far or is no longer a plain file with
// one link.
[[nodiscard]] bool PrefixCrc32(const std::string& path, int64_t length, uint32_t& crc);

// The CRC-32 a sender answers a request for the first `length` bytes with (0: the whole
// file); 0xFFFFFFFF when the file cannot be read.
[[nodiscard]] uint32_t SenderFileCrc32(int fd, int64_t length);

// Carries out a Create, Continue, Append, Replace or NewName decision for `dir` + `name`
// (an existing file of `length` bytes for the three that keep it). On success the file is
// open for writing at the position the transfer starts from (`start`, its own offset the
// end for Append), `stored` is its path and `placement` how it was placed. On failure the
// descriptor is closed and `status` says why: a platform code, or PsRefusedNotPlain when
// the name changed under us into something else.
[[nodiscard]] TUniqueFd OpenPlaced(PlacementAction action, const std::string& dir,
                                   const std::string& name, int64_t length, std::size_t maxPath,
                                   std::string& stored, int64_t& start, FilePlacement& placement,
                                   uint16_t& status);

}  // namespace warden
