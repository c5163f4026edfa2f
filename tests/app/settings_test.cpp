#include "app/settings.h"

#include <gtest/gtest.h>

#include <fstream>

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
    FileMode = ModeExclusive;
    Settings s = LoadSettings(ini, here);
    EXPECT_EQ(s.AutoSnoop, c.AutoSnoop) << c.Name;
    EXPECT_EQ(s.TransferDir, c.TransferDir.empty() ? here + "/downloads/" : c.TransferDir)
        << c.Name;
    EXPECT_EQ(s.TransferDirIsDefault, c.TransferDir.empty()) << c.Name;
    EXPECT_EQ(s.AutoZmodem, c.AutoZmodem) << c.Name;
    EXPECT_EQ(s.MonitorId, c.MonitorId) << c.Name;
    EXPECT_EQ(FileMode, ModeShared) << c.Name;
  }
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
