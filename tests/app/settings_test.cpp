#include "app/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "support/file_access.h"
#include "temp_dir.h"

namespace warden {
namespace {

struct SettingsCase {
  const char* Name;
  const char* Ini;  // nullptr: no file at all
  bool AutoSnoop;
  std::string TransferDir;  // "" means "downloads/" in the current directory given
  bool AutoZmodem;
  std::string MonitorId;
};

TEST(LoadSettings, ReadsTheGeneralSection) {
  const SettingsCase cases[] = {
      {"missing file", nullptr, false, "", true, ""},
      {"empty file", "", false, "", true, ""},
      {"all set", "[General]\nautosnoop=1\ntransfer_dir=/srv/files\nauto_zmodem=FALSE\nid=Main\n",
       true, "/srv/files/", false, "Main"},
      {"blanks around =", "[General]\nautosnoop = 1\n", true, "", true, ""},
      {"TRUE is not 1", "[General]\nautosnoop=TRUE\n", false, "", true, ""},
      {"yes is not 1", "[General]\nautosnoop=yes\n", false, "", true, ""},
      {"slash kept", "[General]\ntransfer_dir=/srv/files/\n", false, "/srv/files/", true, ""},
      {"empty dir is root", "[General]\ntransfer_dir=\n", false, "/", true, ""},
      {"id cut to 20", "[General]\nid=ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", false, "", true,
       "ABCDEFGHIJKLMNOPQRST"},
      {"control bytes dropped from the id",
       "[General]\nid=A\x07"
       "B\x1b]0;C\x9c\x9b\x7f\n",
       false, "", true, "AB]0;C"},
      {"dropped before the cut",
       "[General]\nid=\x01\x02\x03"
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n",
       false, "", true, "ABCDEFGHIJKLMNOPQRST"},
      {"zmodem 0", "[General]\nauto_zmodem=0\n", false, "", false, ""},
      {"zmodem no", "[General]\nauto_zmodem=no\n", false, "", false, ""},
      {"zmodem true any case", "[General]\nauto_zmodem=true\n", false, "", true, ""},
      {"zmodem 1", "[General]\nauto_zmodem=1\n", false, "", true, ""},
      {"other section ignored", "[Other]\nautosnoop=1\nid=X\n[General]\nid=Y\n", false, "", true,
       "Y"},
      {"section case", "[GENERAL]\r\nautosnoop=1\r\n", true, "", true, ""},
  };
  for (const SettingsCase& c : cases) {
    test::TTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string ini = dir / "warden.ini";
    if (c.Ini != nullptr) std::ofstream(ini) << c.Ini;
    const std::string here = "/home/sysop";
    Settings s = LoadSettings(ini, here);
    EXPECT_EQ(s.AutoSnoop, c.AutoSnoop) << c.Name;
    EXPECT_EQ(s.TransferDir, c.TransferDir.empty() ? here + "/downloads/" : c.TransferDir)
        << c.Name;
    EXPECT_EQ(s.TransferDirIsDefault, c.TransferDir.empty()) << c.Name;
    EXPECT_EQ(s.AutoZmodem, c.AutoZmodem) << c.Name;
    EXPECT_EQ(s.MonitorId, c.MonitorId) << c.Name;
  }
}

TEST(LoadSettings, ScrollbackSizeIsBroughtIntoItsRange) {
  struct Case {
    const char* Ini;
    int Lines;
  } const cases[] = {
      {"", 1000},
      {"[General]\nscrollback=5000\n", 5000},
      {"[General]\nscrollback = 100000\n", 100000},
      {"[General]\nscrollback=100001\n", 100000},
      {"[General]\nscrollback=99999999999999999999\n", 100000},
      {"[General]\nscrollback=999\n", 1000},
      {"[General]\nscrollback=0\n", 1000},
      {"[General]\nscrollback=-5000\n", 1000},
      {"[General]\nscrollback=20k\n", 1000},
      {"[General]\nscrollback=\n", 1000},
      {"[Other]\nscrollback=5000\n", 1000},
  };
  for (const Case& c : cases) {
    test::TTempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::ofstream(dir / "warden.ini") << c.Ini;
    EXPECT_EQ(LoadSettings(dir / "warden.ini", "/").ScrollbackLines, c.Lines) << c.Ini;
  }
}

TEST(LoadSettings, Utf8IsAutoUnlessYesOrNo) {
  const std::pair<const char*, Utf8Choice> cases[] = {
      {nullptr, Utf8Choice::Auto},       {"", Utf8Choice::Auto},
      {"utf8=auto\n", Utf8Choice::Auto}, {"utf8 = yes\n", Utf8Choice::Yes},
      {"UTF8=YES\n", Utf8Choice::Yes},   {"utf8=no\n", Utf8Choice::No},
      {"utf8=No\r\n", Utf8Choice::No},   {"utf8=1\n", Utf8Choice::Auto},
      {"utf8=nope\n", Utf8Choice::Auto},
  };
  for (const auto& [line, want] : cases) {
    test::TTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string ini = dir / "warden.ini";
    if (line != nullptr) std::ofstream(ini) << "[General]\n" << line;
    EXPECT_EQ(LoadSettings(ini, "/").Utf8, want) << (line ? line : "no file");
  }
}

TEST(UseUtf8, FirstSetLocaleVariableElseTheFlag) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  auto lookup = [](const Env& env) {
    return [env](const char* name) -> const char* {
      for (const auto& [key, value] : env)
        if (key == name) return value.c_str();
      return nullptr;
    };
  };
  struct Case {
    Utf8Choice Choice;
    Env Vars;
    uint8_t Flag;
    bool Want;
  };
  const Case cases[] = {
      {Utf8Choice::Auto, {}, 1, true},
      {Utf8Choice::Auto, {}, 0, false},
      {Utf8Choice::Auto, {}, 2, false},
      {Utf8Choice::Auto, {{"LANG", "en_US.UTF-8"}}, 0, true},
      {Utf8Choice::Auto, {{"LANG", "POSIX"}}, 1, false},
      {Utf8Choice::Auto, {{"LC_CTYPE", "C.utf8"}, {"LANG", "C"}}, 0, true},
      {Utf8Choice::Auto, {{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}}, 1, false},
      {Utf8Choice::Auto, {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", ""}}, 1, true},
      {Utf8Choice::Yes, {{"LANG", "C"}}, 0, true},
      {Utf8Choice::No, {{"LANG", "en_US.UTF-8"}}, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UseUtf8(c.Choice, lookup(c.Vars), c.Flag), c.Want)
        << static_cast<int>(c.Choice) << " " << c.Vars.size() << " " << int(c.Flag);
}

TEST(LocaleIsUtf8, ReadsTheCodesetOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"en_US.UTF-8", true}, {"en_US.utf8", true},
      {"C.UTF-8", true},     {"de_DE.UTF-8@euro", true},
      {"C", false},          {"POSIX", false},
      {"UTF-8", false},      {"en_US.ISO-8859-1", false},
      {"en_US", false},      {"ja_JP.eucJP", false},
      {"x.UTF-16", false},   {"sr_RS@latin.UTF-8", false},
  };
  for (const auto& [locale, want] : cases) EXPECT_EQ(LocaleIsUtf8(locale), want) << locale;
}

TEST(LoadSettings, DefaultsToTheWorkingDirectory) {
  test::TTempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string before = CurrentDirectory();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  // Resolved, since the temporary directory may be reached through a link.
  const std::string here = CurrentDirectory();
  std::ofstream("warden.ini") << "[General]\nid=Here\n";
  Settings s = LoadSettings();
  ASSERT_EQ(chdir(before.c_str()), 0);
  // Never the start directory itself, which holds the program's own files.
  EXPECT_EQ(s.TransferDir, here + "/downloads/");
  EXPECT_TRUE(s.TransferDirIsDefault);
  EXPECT_EQ(s.MonitorId, "Here");
}

TEST(LoadSettings, OverwriteIsOffUnlessSaidYes) {
  const struct {
    const char* Ini;
    bool Overwrite;
  } cases[] = {
      {nullptr, false},
      {"[General]\n", false},
      {"[General]\noverwrite = yes\n", true},
      {"[General]\noverwrite=YES\n", true},
      {"[General]\noverwrite=true\n", true},
      {"[General]\noverwrite=1\n", true},
      {"[General]\noverwrite=no\n", false},
      {"[General]\noverwrite=0\n", false},
      {"[General]\noverwrite=yess\n", false},
      {"[Other]\noverwrite=yes\n", false},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string ini = dir / "warden.ini";
    if (c.Ini != nullptr) std::ofstream(ini) << c.Ini;
    EXPECT_EQ(LoadSettings(ini, "/home/sysop").Overwrite, c.Overwrite)
        << (c.Ini != nullptr ? c.Ini : "no file");
  }
}

}  // namespace
}  // namespace warden
