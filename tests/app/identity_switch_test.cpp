/*
 * Runs SwitchToOwner in child processes and checks both its result and the user and group ids each
 * child ends up with. The calls that change identity are passed in as IdentityOps, so a test can
 * make a single one fail. Children send their outcome back through a pipe, and the test process
 * keeps its own identity for the next case. The tests need root and are skipped without it.
 */
#include "app/identity_switch.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "temp_dir.h"

namespace warden {
namespace {

// Plain numbers are enough for chown and setuid, with no account needed behind them. Owner and
// Other must differ, or a switch could not be told from none.
constexpr uid_t Owner = 65534;
constexpr gid_t OwnerGroup = 65534;
constexpr uid_t Other = 65533;

// What a child process ended up as after the switch.
struct Outcome {
  // The struct crosses the pipe as raw bytes, so its members must stay plain values without
  // pointers. Ok is false until a child has filled everything in.
  IdentityResult Result = IdentityResult::NoOwnerFile;
  uid_t Uid = 0, Euid = 0;
  gid_t Gid = 0, Egid = 0;
  int Groups = -1;
  bool Ok = false;
};

// Runs `before` and the switch in a child, since a switch cannot be undone.
Outcome SwitchInChild(const std::string& file, const IdentityOps& ops,
                      const std::function<void()>& before) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    before();
    Outcome out;
    out.Result = SwitchToOwner(file, ops);
    out.Uid = getuid();
    out.Euid = geteuid();
    out.Gid = getgid();
    out.Egid = getegid();
    // With a size of 0, getgroups just returns the number of supplementary groups.
    out.Groups = getgroups(0, nullptr);
    out.Ok = true;
    ssize_t ignored = write(fds[1], &out, sizeof out);
    (void)ignored;
    // Leaves without exit handlers and without flushing output buffers copied from the parent,
    // which would otherwise print twice.
    _exit(0);
  }
  // The parent must give up its own write end, or the read below would wait forever for a child
  // that died before writing.
  close(fds[1]);
  Outcome out;
  if (read(fds[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out.Ok = false;
  close(fds[0]);
  int status = 0;
  // Collects the ended child, so that no zombie is left behind after each case.
  waitpid(pid, &status, 0);
  return out;
}

int FailGroups(std::size_t, const gid_t*) {
  return -1;
}
int FailGid(gid_t) {
  return -1;
}
int FailUid(uid_t) {
  return -1;
}
// Claims success without doing anything: only checking the ids afterwards catches it.
int PretendUid(uid_t) {
  return 0;
}

void GiveRootExtraGroups() {
  // Gives the child three groups to lose, a number that is checked again where no switch takes
  // place.
  const gid_t groups[] = {0, 4, 27};
  (void)setgroups(3, groups);
}

// The user id goes last: once it is given up, the process may no longer change its groups.
void BecomeOther() {
  (void)setgroups(0, nullptr);
  (void)setgid(Other);
  (void)setuid(Other);
}

TEST(SwitchToOwner, AsRootEitherFullySwitchesOrRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  // Opens the directory to other users, since a child that has given up root must still reach the
  // file in it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string file = dir / "warden";
  {
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(chown(file.c_str(), Owner, OwnerGroup), 0);

  struct Case {
    const char* Name;
    IdentityOps Ops;
    IdentityResult Want;
  };
  const IdentityOps real = SystemIdentityOps;
  // Apart from the first, each case breaks one call and leaves the others real, so a single kept
  // id or group list must be enough for a refusal.
  const Case cases[] = {
      {"all calls work", real, IdentityResult::Switched},
      {"groups kept", {FailGroups, real.SetGid, real.SetUid}, IdentityResult::Refused},
      {"group kept", {real.SetGroups, FailGid, real.SetUid}, IdentityResult::Refused},
      {"user kept", {real.SetGroups, real.SetGid, FailUid}, IdentityResult::Refused},
      {"user call lies", {real.SetGroups, real.SetGid, PretendUid}, IdentityResult::Refused},
  };
  for (const Case& c : cases) {
    Outcome out = SwitchInChild(file, c.Ops, GiveRootExtraGroups);
    ASSERT_TRUE(out.Ok) << c.Name;
    EXPECT_EQ(out.Result, c.Want) << c.Name;
    if (c.Want == IdentityResult::Switched) {
      EXPECT_EQ(out.Uid, Owner);
      EXPECT_EQ(out.Euid, Owner);
      EXPECT_EQ(out.Gid, OwnerGroup);
      EXPECT_EQ(out.Egid, OwnerGroup);
      // Systems may or may not count the effective group in this list, so both 0 and 1 are right.
      EXPECT_LE(out.Groups, 1) << "root's own groups must be gone";
    }
  }

  Outcome none = SwitchInChild(dir / "absent", real, GiveRootExtraGroups);
  ASSERT_TRUE(none.Ok);
  EXPECT_EQ(none.Result, IdentityResult::NoOwnerFile);
  // Without a file there is no owner to become, and the child keeps root's id and its three
  // groups.
  EXPECT_EQ(none.Euid, 0u);
  EXPECT_EQ(none.Groups, 3);
}

TEST(SwitchToOwner, AnOrdinaryUserThatCannotSwitchGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up the other user";
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string theirs = dir / "theirs";
  const std::string mine = dir / "mine";
  for (const std::string& name : {theirs, mine}) {
    FILE* f = fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(chown(theirs.c_str(), Owner, OwnerGroup), 0);
  ASSERT_EQ(chown(mine.c_str(), Other, Other), 0);

  // The child is already Other and has no right to become Owner, so it goes on under its own ids
  // instead of being refused.
  Outcome out = SwitchInChild(theirs, SystemIdentityOps, BecomeOther);
  ASSERT_TRUE(out.Ok);
  EXPECT_EQ(out.Result, IdentityResult::NotSwitched);
  EXPECT_EQ(out.Euid, Other);
  EXPECT_EQ(out.Egid, Other);

  out = SwitchInChild(mine, SystemIdentityOps, BecomeOther);
  ASSERT_TRUE(out.Ok);
  // When the file belongs to the user already running, the result is Switched although no id had
  // to change.
  EXPECT_EQ(out.Result, IdentityResult::Switched);
}

}  // namespace
}  // namespace warden
