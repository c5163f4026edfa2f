#pragma once
// The fixture of the terminal client's end-to-end tests: a BBS directory that passes
// start-up, warden in tmux on its main screen, and the phone book file it writes there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bbs_fixture.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden::test {

// Waits, bounded, until `done` holds.
template <typename Check>
bool WaitFor(Check done, int timeoutMs = TTmuxSession::DefaultTimeoutMs) {
  for (int waited = 0;; waited += TTmuxSession::PollMs) {
    if (done()) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(TTmuxSession::PollMs));
  }
}

inline int FileMode(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline bool FileIsThere(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
}

inline long long FileMtimeNs(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

inline std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class TerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Ok());
    BbsSetup setup;
    setup.SystemPath = Dir.Slash();
    setup.DataPath = Dir / "data/";
    setup.NodeCount = 2;
    setup.Utf8Console = 1;
    BbsConfig config = MakeBbsConfig(setup);
    // The session's status bar colour: black on cyan.
    config.Bytes[BbsConfig::OffStatusBarColor2] = 0x30;
    ASSERT_TRUE(WriteBbsConfig(Dir / "tarpon.dat", config));
  }

  std::string BookFile() const { return Dir / "warden.phn"; }
  std::string ReadBook() const { return ReadText(BookFile()); }

  // The 12 lines of section n of the phone book file, or "" when there is none.
  std::string Section(int n) const {
    const std::string text = ReadBook();
    const std::string head = "[" + std::to_string(n) + "]\n";
    std::size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
    if (at == std::string::npos) return "";
    if (at != 0) ++at;
    const std::size_t end = text.find("\n\n", at);
    return end == std::string::npos ? text.substr(at) : text.substr(at, end + 2 - at);
  }

  void WriteBook(const std::string& text) {
    std::ofstream out(BookFile(), std::ios::binary | std::ios::trunc);
    out << text;
  }

  void StartMain() {
    Session = std::make_unique<TTmuxSession>(Dir.Path());
    ASSERT_TRUE(Session->Start()) << Session->Error();
    ASSERT_TRUE(Session->WaitForText("ESC/Quit")) << Session->Screen();
  }

  void OpenDirectory() {
    ASSERT_TRUE(Session->SendKeys({"Space"}));
    ASSERT_TRUE(Session->WaitForText("Warden Telnet Directory")) << Session->Screen();
    ASSERT_TRUE(WaitFor([&] { return Session->Line(13).find("  ") != std::string::npos; }));
  }

  void LeaveDirectory() {
    ASSERT_TRUE(Session->SendKeys({"Escape"}));
    ASSERT_TRUE(Session->WaitForText("ESC/Quit")) << Session->Screen();
  }

  void Quit() {
    ASSERT_TRUE(Session->SendKeys({"Escape"}));
    ASSERT_TRUE(Session->WaitForExit()) << Session->Screen();
    EXPECT_EQ(Session->ExitCode(), 0);
    EXPECT_EQ(Session->SttyAfter(), Session->SttyBefore()) << "terminal settings changed";
  }

  TTempDir Dir;
  std::unique_ptr<TTmuxSession> Session;
};

}  // namespace warden::test
