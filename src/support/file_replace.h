#pragma once
// Replacing a whole file so that nothing is ever lost: the new content goes into a private
// temporary beside the file, reaches the disk, and only then takes the file's name.
#include <string>

namespace warden {

// Called with the temporary's name just before it is renamed over the file; false gives up
// (the temporary is removed and the file stays as it was). Tests use it to look between.
using BeforeReplace = bool (*)(const std::string& tempName);

// Writes `bytes` as the new content of `path`. The temporary is the owner's alone (0600) from
// the moment it exists, since such files hold passwords and keys; it is synced before the
// rename and the directory after it, so a crash or a full disk at any point leaves either the
// old file or the new one whole. False on any failure, with errno telling why and the old file
// untouched.
[[nodiscard]] bool ReplaceFileContent(const std::string& path, const std::string& bytes,
                                      BeforeReplace beforeRename = nullptr);

}  // namespace warden
