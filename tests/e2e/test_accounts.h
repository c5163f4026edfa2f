#pragma once
// Unprivileged system accounts for tests where rights matter: one that may read the BBS
// but owns none of it, one that owns the BBS, and one that is nobody's friend. Made once
// per machine (idempotent, under the shared accounts lock), reused by every later run.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_quietly.h"
#include "tmux_session.h"

namespace warden::test {

struct TAccount {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

inline constexpr char ReaderAccount[] = "warden-reader";
inline constexpr char BbsAccount[] = "warden-bbs";
inline constexpr char OtherAccount[] = "warden-other";

// The account, made if the machine has none of that name. False when not root or when
// it cannot be made.
inline bool EnsureAccount(const std::string& name, TAccount& account) {
  if (geteuid() != 0) return false;
  if (getpwnam(name.c_str()) == nullptr) {
    // Another test may be making the same account at this moment: the lock orders them,
    // and the second finds it there.
    const std::string make = "getent passwd " + name + " >/dev/null || useradd --system " +
                             "--no-create-home --shell /usr/sbin/nologin --user-group " + name;
    if (RunQuietly({"flock", "/tmp/warden-accounts.lock", "sh", "-c", make}) != 0) return false;
  }
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return false;
  account.Name = name;
  account.Uid = entry->pw_uid;
  account.Gid = entry->pw_gid;
  return true;
}

// Options that run the program (warden by default) as `account`, with no supplementary
// groups.
inline TmuxOptions AsAccount(const TAccount& account, TmuxOptions options) {
  std::string program = options.Binary;
  if (program.empty()) {
    const char* bin = getenv("WARDEN_BIN");
    program = bin != nullptr ? bin : "";
  }
  std::vector<std::string> args = {"--reuid=" + std::to_string(account.Uid),
                                   "--regid=" + std::to_string(account.Gid), "--clear-groups", "--",
                                   program};
  args.insert(args.end(), options.Args.begin(), options.Args.end());
  options.Binary = "/usr/bin/setpriv";
  options.Args = args;
  return options;
}

}  // namespace warden::test
