// SSH calls of the real program in tmux against a private OpenSSH server on loopback:
// the remote shell on the screen, typed commands, the end of a call, the host key
// remembered and a changed one refused before the password goes out, a wrong password,
// and the messages when SSH cannot be used.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_text.h"
#include "ssh_terminal_e2e.h"
#include "tmux_session.h"

namespace warden::test {
namespace {

namespace fs = std::filesystem;

constexpr int CallTimeoutMs = 20000;

class SshE2E : public SshTerminalE2E {
 protected:
  // Enter on entry 1 of the directory.
  void CallEntry() {
    StartMain();
    OpenDirectory();
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
  }

  std::string HostsFile() const { return Dir / "warden.hosts"; }

  // The sockets warden holds open.
  int WardenSockets() {
    const std::string fdDir = "/proc/" + std::to_string(Session->ProgramPid()) + "/fd";
    int sockets = 0;
    for (const auto& e : fs::directory_iterator(fdDir)) {
      std::error_code ignored;
      if (fs::read_symlink(e.path(), ignored).string().rfind("socket:", 0) == 0) ++sockets;
    }
    return sockets;
  }
};

TEST_F(SshE2E, CallShowsTheRemoteShellRunsACommandAndEndsWithAltX) {
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  InstallLibrary();
  WriteSshEntry(TSshdServer::User, Sshd.Password());
  CallEntry();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText(std::string(TSshdServer::User) + "@", CallTimeoutMs)) << s.Screen();
  // The status bar stays on line 25 under the remote's screen.
  EXPECT_NE(s.Line(25).find("ALT/B-Scrollback"), std::string::npos) << s.Screen();

  ASSERT_TRUE(s.Type("echo \"[$TERM $((6 * 7))]\""));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("[ansi 42]", CallTimeoutMs)) << s.Screen();
  EXPECT_GT(WardenSockets(), 0);

  // The key this server presented, recorded for its host and port.
  EXPECT_NE(
      test::FileText(HostsFile())
          .find("\n127.0.0.1 " + std::to_string(Sshd.Port()) + " " + Sshd.Fingerprint() + "\n"),
      std::string::npos)
      << test::FileText(HostsFile());
  EXPECT_EQ(test::FileMode(HostsFile()), 0600);

  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated", CallTimeoutMs)) << s.Screen();
  ASSERT_TRUE(WaitFor([&] { return WardenSockets() == 0; }, CallTimeoutMs));
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  // The call is counted.
  EXPECT_NE(Section(1).find("\tcalls=1\n"), std::string::npos) << Section(1);
  LeaveDirectory();
  Quit();
}

TEST_F(SshE2E, ChangedHostKeyIsRefusedBeforeAnyPasswordIsOffered) {
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  InstallLibrary();
  WriteSshEntry(TSshdServer::User, Sshd.Password());
  // A first call records the key.
  CallEntry();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText(std::string(TSshdServer::User) + "@", CallTimeoutMs)) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated", CallTimeoutMs)) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  const std::string recorded = test::FileText(HostsFile());
  ASSERT_NE(recorded.find(Sshd.Fingerprint()), std::string::npos) << recorded;

  // The server changes its key; the next call.
  const std::string oldKey = Sshd.Fingerprint();
  ASSERT_TRUE(Sshd.ReplaceHostKey()) << Sshd.Error();
  const std::string newKey = Sshd.Fingerprint();
  ASSERT_NE(newKey, oldKey);
  const size_t logStart = Sshd.Log().size();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  // A warning of its own: both keys, and the line of warden.hosts that holds the old one
  // (the file's comment is line 1).
  const std::string where = "127.0.0.1:" + std::to_string(Sshd.Port());
  ASSERT_TRUE(s.WaitForText("The SSH host key of " + where + " has changed!", CallTimeoutMs))
      << s.Screen();
  const std::string screen = s.Screen();
  EXPECT_NE(screen.find(" Warning "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Recorded key:  " + oldKey), std::string::npos) << screen;
  EXPECT_NE(screen.find("Presented key: " + newKey), std::string::npos) << screen;
  EXPECT_NE(screen.find("delete line 2 of warden.hosts"), std::string::npos) << screen;
  EXPECT_NE(screen.find("nothing was sent to it"), std::string::npos) << screen;
  EXPECT_EQ(WardenSockets(), 0);
  std::string log;
  ASSERT_TRUE(WaitFor(
      [&] {
        // From the refused call's connection to its end.
        log = Sshd.Log().substr(logStart);
        const size_t from = log.find("Connection from 127.0.0.1");
        if (from == std::string::npos) return false;
        log = log.substr(from);
        return log.find("Connection closed") != std::string::npos ||
               log.find("isconnect") != std::string::npos;
      },
      CallTimeoutMs))
      << log;
  EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;
  EXPECT_EQ(log.find("password"), std::string::npos) << log;
  // The remembered key stays as it was, and the refused call is not counted.
  EXPECT_EQ(test::FileText(HostsFile()), recorded);
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  EXPECT_NE(Section(1).find("\tcalls=1\n"), std::string::npos) << Section(1);
  LeaveDirectory();
  Quit();
}

TEST_F(SshE2E, WrongPasswordIsUnableToConnectAndLeavesNoSession) {
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  InstallLibrary();
  WriteSshEntry(TSshdServer::User, "not-" + Sshd.Password());
  CallEntry();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(
      s.WaitForText("Unable to connect to 127.0.0.1:" + std::to_string(Sshd.Port()), CallTimeoutMs))
      << s.Screen();
  ASSERT_TRUE(s.WaitForText("The server refused the login (user name or password)")) << s.Screen();
  EXPECT_EQ(WardenSockets(), 0);
  std::string log;
  ASSERT_TRUE(WaitFor(
      [&] {
        log = Sshd.Log();
        return log.find("Failed password for " + std::string(TSshdServer::User)) !=
               std::string::npos;
      },
      CallTimeoutMs))
      << log;
  EXPECT_EQ(log.find("Accepted password"), std::string::npos) << log;
  EXPECT_FALSE(test::FileIsThere(HostsFile()));
  BackToDirectoryAndQuit();
}

// A server that offers only older algorithms: a call of a default entry fails and says
// what to change, the book editor's Older SSH line allows them for that entry, and the
// next call gets the shell.
TEST_F(SshE2E, OlderServerNeedsTheEntrysAllowanceAndThenConnects) {
  Sshd.OfferOnlyOlderAlgorithms();
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  InstallLibrary();
  WriteSshEntry(TSshdServer::User, Sshd.Password());
  CallEntry();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(
      s.WaitForText("Unable to connect to 127.0.0.1:" + std::to_string(Sshd.Port()), CallTimeoutMs))
      << s.Screen();
  EXPECT_TRUE(
      s.WaitForText("The server offers only older SSH algorithms: allow them in the book editor"))
      << s.Screen();
  EXPECT_EQ(Sshd.Log().find("userauth-request"), std::string::npos) << Sshd.Log();
  EXPECT_FALSE(test::FileIsThere(HostsFile()));
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());

  ASSERT_TRUE(s.SendKeys({"M-e"}));
  ASSERT_TRUE(s.WaitForText("Older SSH   No")) << s.Screen();
  ASSERT_TRUE(s.Type("o"));
  ASSERT_TRUE(s.WaitForText("Older SSH   Yes")) << s.Screen();
  // Another protocol takes the line away, without a trace; SSH again brings it back.
  ASSERT_TRUE(s.Type("t"));
  ASSERT_TRUE(s.WaitForText("Protocol    TELNET")) << s.Screen();
  EXPECT_TRUE(s.WaitForTextGone("Older SSH")) << s.Screen();
  ASSERT_TRUE(s.Type("tt"));
  ASSERT_TRUE(s.WaitForText("Older SSH   Yes")) << s.Screen();
  EXPECT_NE(s.Screen().find("Protocol    SSH"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("Save changes?")) << s.Screen();
  ASSERT_TRUE(s.Type("y"));
  ASSERT_TRUE(s.WaitForText("Warden Telnet Directory")) << s.Screen();
  // The directory stands behind the editor all along: the save is what shows it is done.
  EXPECT_TRUE(test::WaitFor([&] {
    return Section(1).find("\tcalls=0\n\toldssh=1\n") != std::string::npos;
  })) << Section(1);
  ASSERT_TRUE(s.WaitForTextGone("Save changes?")) << s.Screen();

  const size_t logStart = Sshd.Log().size();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText(std::string(TSshdServer::User) + "@", CallTimeoutMs)) << s.Screen();
  ASSERT_TRUE(s.Type("echo \"[$((6 * 7))]\""));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("[42]", CallTimeoutMs)) << s.Screen();
  const std::string log = Sshd.Log().substr(logStart);
  EXPECT_NE(log.find("kex: algorithm: diffie-hellman-group14-sha1"), std::string::npos) << log;
  EXPECT_NE(log.find("kex: host key algorithm: ssh-rsa"), std::string::npos) << log;
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated", CallTimeoutMs)) << s.Screen();
  BackToDirectoryAndQuit();
}

TEST_F(SshE2E, SzTypedInTheShellDownloadsTheFileByteForByte) {
  if (!Sshd.Start()) GTEST_SKIP() << Sshd.Error();
  InstallLibrary();
  WriteSshEntry(TSshdServer::User, Sshd.Password());
  fs::create_directories(Dir / "downloads");
  {
    std::ofstream ini(Dir / "warden.ini");
    ini << "[General]\ntransfer_dir=" << (Dir / "downloads") << "\nauto_zmodem=TRUE\n";
  }
  // Every byte value, ZDLE, XON and XOFF among them, in a file the remote account reads.
  test::TTempDir shared;
  ASSERT_EQ(chmod(shared.Path().c_str(), 0755), 0);
  std::string payload(1024 * 1024 + 5, '\0');
  uint32_t x = 12345;
  for (char& c : payload) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  {
    std::ofstream out(shared / "payload.bin", std::ios::binary);
    out << payload;
  }
  ASSERT_EQ(chmod((shared / "payload.bin").c_str(), 0644), 0);

  CallEntry();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText(std::string(TSshdServer::User) + "@", CallTimeoutMs)) << s.Screen();
  ASSERT_TRUE(s.Type("sz " + (shared / "payload.bin")));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  const std::string arrived = Dir / "downloads/payload.bin";
  EXPECT_TRUE(WaitFor([&] { return test::FileText(arrived).size() == payload.size(); }, 60000))
      << s.Screen();
  // The box that says how it ended, closed by a key.
  ASSERT_TRUE(s.WaitForText("Zmodem Download ended", CallTimeoutMs)) << s.Screen();
  EXPECT_NE(s.Screen().find("payload.bin"), std::string::npos) << s.Screen();
  ASSERT_TRUE(s.SendKeys({"Space"}));
  // The transfer ends and the shell is back, in the same call.
  ASSERT_TRUE(s.Type("echo \"[$((6 * 7))]\""));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("[42]", CallTimeoutMs)) << s.Screen();
  EXPECT_TRUE(test::FileText(arrived) == payload);
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Connection terminated", CallTimeoutMs)) << s.Screen();
  BackToDirectoryAndQuit();
}

// No server is needed for these: the call is refused before any connection.
struct RefusedCase {
  const char* Name;
  const char* Library;  // "" for none
  const char* User;
  const char* Password;
  const char* Message;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.Name;
}

class SshRefusedE2E : public SshE2E, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SshRefusedE2E, ShowsWhySshCannotBeUsed) {
  const RefusedCase& c = GetParam();
  if (*c.Library != '\0') InstallLibrary(c.Library);
  WriteBook(std::string("[1]\n\tname=Loopback SSH\n\taddress=127.0.0.1\n\tport=1\n\tproto=3\n"
                        "\tiptype=0\n\tuser=") +
            c.User + "\n\tpass=" + c.Password + "\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n");
  CallEntry();
  TTmuxSession& s = *Session;
  ASSERT_TRUE(s.WaitForText(c.Message)) << s.Screen();
  EXPECT_EQ(s.Screen().find("Connecting"), std::string::npos) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(BackToDirectory());
  // The directory goes on working: the entry is still there, uncounted.
  EXPECT_NE(s.Line(13).find("Loopback SSH"), std::string::npos) << s.Screen();
  EXPECT_NE(Section(1).find("\tcalls=0\n"), std::string::npos) << Section(1);
  LeaveDirectory();
  Quit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshRefusedE2E,
    ::testing::Values(RefusedCase{"NoLibrary", "", "sysop", "secret",
                                  "Cannot use SSH; Cryptlib not detected"},
                      RefusedCase{"LibraryLackingAnEntryPoint", "libcl_lacking.so", "sysop",
                                  "secret", "Cannot use SSH; Cryptlib not detected"},
                      RefusedCase{"NoPassword", "libcl.so", "sysop", "",
                                  "You must set a username/password to use SSH"},
                      RefusedCase{"NoUserName", "libcl.so", "", "secret",
                                  "You must set a username/password to use SSH"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace warden::test
