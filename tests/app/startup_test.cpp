#include "app/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

using test::BbsSetup;
using test::MakeBbsConfig;
using test::WriteBbsConfig;

TEST(ConfigPathFromEnv, AddsASeparatorOnlyWhenMissing) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "tarpon.dat"},           {"/bbs", "/bbs/tarpon.dat"},
      {"/bbs/", "/bbs/tarpon.dat"}, {"C:\\BBS\\", "C:\\BBS\\tarpon.dat"},
      {"bbs", "bbs/tarpon.dat"},
  };
  for (const auto& [env, want] : cases) EXPECT_EQ(ConfigPathFromEnv(env), want) << env;
}

TEST(VersionMatches, OnlyTheExactText) {
  const std::pair<std::string, bool> cases[] = {
      {"1.12 A46", true}, {"1.12 A47", false}, {"1.12 a46", false},  {"1.12 A46 ", false},
      {"1.12 A4", false}, {"", false},         {" 1.12 A46", false},
  };
  for (const auto& [version, want] : cases) {
    BbsSetup setup;
    setup.Version = version;
    EXPECT_EQ(VersionMatches(MakeBbsConfig(setup)), want) << '"' << version << '"';
  }
}

// Start-up run against a pseudo-terminal in a scratch directory that becomes the
// working directory, with `tarponbbs` unset unless a test sets it.
class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    ASSERT_TRUE(Elsewhere.Ok());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    PreviousDir = cwd;
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
    unsetenv(BbsDirVariable);
    unsetenv(BbsDirVariableUpper);
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    fcntl(Master, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(tcgetattr(Slave, &Before), 0);
    Options.OutFd = Slave;
    Options.InFd = Slave;
    // No locale unless a test gives one: the BBS's flag decides then.
    Options.Env = [this](const char* name) -> const char* {
      for (const auto& [key, value] : Locale)
        if (key == name) return value.c_str();
      return nullptr;
    };
  }

  void TearDown() override {
    ShutDown(State);
    TInputLinux::DefaultInputFd = 0;
    TInputLinux::DefaultSizeFd = 1;
    unsetenv(BbsDirVariable);
    unsetenv(BbsDirVariableUpper);
    if (!PreviousDir.empty()) (void)chdir(PreviousDir.c_str());
    if (Master >= 0) close(Master);
    if (Slave >= 0) close(Slave);
  }

  // Everything the program wrote to the terminal so far.
  std::string Drain() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(Master, buffer, sizeof buffer);
      if (n <= 0) break;
      Written.append(buffer, static_cast<std::size_t>(n));
    }
    return Written;
  }

  // The console's first lines, as drawn, and the same texts sent to the terminal.
  void ExpectScreen(const std::vector<std::string>& lines) {
    ASSERT_NE(State.Console, nullptr);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string text;
      for (int x = 1; x <= 80; ++x) {
        uint8_t ch = State.Console->Cell(x, static_cast<int>(i) + 1).Ch;
        text += ch == 0 ? ' ' : static_cast<char>(ch);
      }
      text.erase(text.find_last_not_of(' ') + 1);
      EXPECT_EQ(text, lines[i]) << "line " << i + 1;
      EXPECT_NE(Drain().find(lines[i] + "\r\n"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(State.Console->CursorY, static_cast<int>(lines.size()));
  }

  bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
  }

  void WriteConfig(const std::string& dir, BbsSetup setup, std::size_t size = BbsConfig::Size) {
    ASSERT_TRUE(WriteBbsConfig(dir + "/tarpon.dat", MakeBbsConfig(setup), size));
  }

  test::TTempDir Dir, Elsewhere;
  std::string PreviousDir;
  int Master = -1, Slave = -1;
  termios Before{};
  StartupOptions Options;
  TAppState State;
  std::string Written;
  std::vector<std::pair<std::string, std::string>> Locale;
};

TEST_F(StartUpTest, NoConfigurationAnywhere) {
  EXPECT_EQ(StartUp(State, Options), StartupStatus::ConfigNotFound);
  ExpectScreen({"ERROR: Unable to read TARPON.DAT", "",
                "TARPON.DAT must exist in the same directory as Warden, or in the",
                "path defined by the TARPONBBS environment variable.", ""});
  ShutDown(State);
  termios after{};
  ASSERT_EQ(tcgetattr(Slave, &after), 0);
  EXPECT_TRUE(SameSettings(Before, after));
}

TEST_F(StartUpTest, VersionMismatch) {
  BbsSetup setup;
  setup.Version = "1.12 A46 ";
  setup.SystemPath = Dir.Slash();
  WriteConfig(Dir.Path(), setup);
  EXPECT_EQ(StartUp(State, Options), StartupStatus::VersionMismatch);
  ExpectScreen({"ERROR: Warden has detected a version mismatch", "",
                "Warden or another BBS utility is an older incompatible version.  Make",
                "sure you have upgraded properly!", ""});
  EXPECT_FALSE(DirectoryIsPresent(Dir / "temp255")) << "nothing is prepared for a foreign BBS";
}

TEST_F(StartUpTest, ValidRecordPreparesTheMonitor) {
  BbsSetup setup;
  setup.SystemPath = Dir.Slash();
  setup.DataPath = Dir / "data/";
  setup.NodeCount = 12;
  WriteConfig(Dir.Path(), setup);
  ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready);
  termios during{};
  ASSERT_EQ(tcgetattr(Slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the console owns the terminal in raw mode";

  EXPECT_TRUE(DirectoryIsPresent(Dir / "temp255"));
  EXPECT_EQ(State.NodeTable.Count(), 12);
  EXPECT_EQ(State.NodeFiles.SystemPath(), Dir.Slash());
  EXPECT_EQ(State.NodeFiles.DataPath(), Dir / "data/");
  EXPECT_EQ(State.Settings.TransferDir, CurrentDirectory() + "/downloads/");
  EXPECT_EQ(State.BbsConfig.Bytes, MakeBbsConfig(setup).Bytes);
  EXPECT_FALSE(State.Console->UTF8Mode);
  EXPECT_EQ(State.Keyboard->InputFd(), Slave);
  EXPECT_EQ(TInputLinux::DefaultInputFd, Slave) << "widgets' keyboards read the same input";

  ShutDown(State);
  EXPECT_EQ(State.Console, nullptr);
  EXPECT_EQ(State.Keyboard, nullptr);
  EXPECT_EQ(State.NodeTable.Count(), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(Slave, &after), 0);
  EXPECT_TRUE(SameSettings(Before, after));
  EXPECT_EQ(Drain().find("ERROR"), std::string::npos);
}

TEST_F(StartUpTest, Utf8ConsoleOnlyForTheValueOne) {
  for (uint8_t value : {1, 0, 2}) {
    BbsSetup setup;
    setup.SystemPath = Dir.Slash();
    setup.Utf8Console = value;
    WriteConfig(Dir.Path(), setup);
    ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready);
    // A pseudo-terminal of size 0 x 0 lets the keyboard start with Delete as Delete.
    EXPECT_EQ(State.Console->UTF8Mode, value == 1) << int(value);
    EXPECT_EQ(State.Keyboard->DelIsBackspace, value == 1) << int(value);
    // What the sysop types comes in the same encoding the console shows.
    EXPECT_EQ(State.Keyboard->UTF8Mode(), value == 1) << int(value);
    ShutDown(State);
  }
}

// The locale decides the character set under "utf8 = auto"; the BBS's flag only when no
// locale variable is set; "yes" and "no" force it. Delete as Backspace stays the flag's.
TEST_F(StartUpTest, CharacterSetFromTheSettingTheLocaleAndTheFlag) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* Setting;  // the utf8 line of warden.ini, nullptr for no file
    Env Locale;
    uint8_t Flag;
    bool Utf8;
  };
  const Case cases[] = {
      {nullptr, {}, 1, true},
      {nullptr, {}, 0, false},
      {"auto", {{"LANG", "en_US.UTF-8"}}, 0, true},
      {"auto", {{"LANG", "C"}}, 1, false},
      {"AUTO", {{"LANG", "de_DE.utf8@euro"}}, 0, true},
      {"auto", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, 1, false},
      {"auto", {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, 0, true},
      {"auto", {{"LC_ALL", ""}, {"LANG", "en_GB.ISO-8859-1"}}, 1, false},
      {"auto", {{"LC_ALL", ""}}, 1, true},
      {"yes", {{"LANG", "C"}}, 0, true},
      {"yes", {}, 0, true},
      {"no", {{"LANG", "en_US.UTF-8"}}, 1, false},
      {"No", {}, 1, false},
      {"maybe", {{"LANG", "en_US.UTF-8"}}, 0, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.Setting ? c.Setting : "(none)") + " flag " +
                             std::to_string(c.Flag) + " env " + std::to_string(c.Locale.size());
    BbsSetup setup;
    setup.SystemPath = Dir.Slash();
    setup.Utf8Console = c.Flag;
    WriteConfig(Dir.Path(), setup);
    unlink("warden.ini");
    if (c.Setting != nullptr) {
      FILE* ini = fopen("warden.ini", "w");
      ASSERT_NE(ini, nullptr);
      fprintf(ini, "[General]\nutf8 = %s\n", c.Setting);
      fclose(ini);
    }
    Locale = c.Locale;
    ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready) << name;
    EXPECT_EQ(State.Console->UTF8Mode, c.Utf8) << name;
    EXPECT_EQ(State.Keyboard->UTF8Mode(), c.Utf8) << name;
    EXPECT_EQ(State.Keyboard->DelIsBackspace, c.Flag == 1) << name;
    ShutDown(State);
  }
}

TEST_F(StartUpTest, BbsDirectoryFromTheEnvironment) {
  BbsSetup setup;
  setup.SystemPath = Elsewhere.Slash();
  setup.NodeCount = 3;
  WriteConfig(Elsewhere.Path(), setup);
  setenv(BbsDirVariable, Elsewhere.Path().c_str(), 1);  // no trailing slash
  ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready);
  EXPECT_EQ(State.NodeTable.Count(), 3);
  EXPECT_TRUE(DirectoryIsPresent(Elsewhere / "temp255"));
  ShutDown(State);

  // The current directory's record wins over the environment's.
  setup.NodeCount = 5;
  WriteConfig(Dir.Path(), setup);
  ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready);
  EXPECT_EQ(State.NodeTable.Count(), 5);
}

TEST_F(StartUpTest, ShortRecordReadsAsZeros) {
  BbsSetup setup;
  setup.SystemPath = Dir.Slash();
  setup.NodeCount = 200;  // at 4413, beyond the end of the file written
  WriteConfig(Dir.Path(), setup, 4000);
  ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready);
  EXPECT_EQ(State.NodeTable.Count(), 0);
  EXPECT_EQ(State.BbsConfig.Bytes[4413], 0);
}

TEST_F(StartUpTest, UpperCaseVariableWhenTheLowerCaseOneIsUnsetOrEmpty) {
  test::TTempDir third;
  ASSERT_TRUE(third.Ok());
  BbsSetup setup;
  setup.SystemPath = Elsewhere.Slash();
  setup.NodeCount = 3;
  WriteConfig(Elsewhere.Path(), setup);
  setup.SystemPath = third.Slash();
  setup.NodeCount = 7;
  WriteConfig(third.Path(), setup);
  struct Case {
    bool LowerSet;
    std::string Lower;
    std::string Upper;
    int WantNodes;
  } cases[] = {
      {false, "", Elsewhere.Path(), 3},
      {true, "", Elsewhere.Path(), 3},
      // Both set: the lower-case name keeps precedence.
      {true, third.Path(), Elsewhere.Path(), 7},
  };
  for (const Case& c : cases) {
    if (c.LowerSet)
      setenv(BbsDirVariable, c.Lower.c_str(), 1);
    else
      unsetenv(BbsDirVariable);
    setenv(BbsDirVariableUpper, c.Upper.c_str(), 1);
    ASSERT_EQ(StartUp(State, Options), StartupStatus::Ready);
    EXPECT_EQ(State.NodeTable.Count(), c.WantNodes);
    ShutDown(State);
  }
}

TEST_F(StartUpTest, AMissingSystemDirectoryIsAnErrorNotANewBbs) {
  BbsSetup setup;
  setup.SystemPath = Dir / "moved/bbs/";
  setup.NodeCount = 4;
  WriteConfig(Dir.Path(), setup);
  EXPECT_EQ(StartUp(State, Options), StartupStatus::SystemPathMissing);
  ExpectScreen({"ERROR: The BBS system directory does not exist:", "", Dir / "moved/bbs/",
                "Check SystemPath in TARPON.DAT.", ""});
  EXPECT_FALSE(FileIsPresent(Dir / "moved"));
  EXPECT_EQ(State.NodeTable.Count(), 0);
}

TEST_F(StartUpTest, TheRecordIsOpenedForReadingOnly) {
  BbsSetup setup;
  setup.SystemPath = Dir.Slash();
  WriteConfig(Dir.Path(), setup);
  ASSERT_EQ(chmod((Dir / "tarpon.dat").c_str(), 0444), 0);
  static int flags = -1;
  Options.Files.Open = [](const std::string& name, int f, int perms, int& fd) {
    if (name.find("tarpon.dat") != std::string::npos) flags = f;
    return SystemOpen(name, f, perms, fd);
  };
  const StartupStatus status = StartUp(State, Options);
  EXPECT_EQ(status, StartupStatus::Ready);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(State.BbsOwner, geteuid());
}

TEST_F(StartUpTest, ATerminalTooSmallStopsBeforeAnythingIsRead) {
  BbsSetup setup;
  setup.SystemPath = Dir.Slash();
  WriteConfig(Dir.Path(), setup);
  winsize size{};
  size.ws_col = 60;
  size.ws_row = 20;
  ASSERT_EQ(ioctl(Slave, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(StartUp(State, Options), StartupStatus::TerminalTooSmall);
  ExpectScreen(
      {"ERROR: The terminal is too small (60 x 20)", "", "Warden needs at least 80 x 25.", ""});
  EXPECT_FALSE(DirectoryIsPresent(Dir / "temp255"));
  ShutDown(State);
  termios after{};
  ASSERT_EQ(tcgetattr(Slave, &after), 0);
  EXPECT_TRUE(SameSettings(Before, after));
}

}  // namespace
}  // namespace warden
