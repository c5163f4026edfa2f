#pragma once
// The fixture of the terminal client's end-to-end tests: a BBS directory that passes
// start-up, warden in tmux on its main screen, and the phone book file it writes there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bbs_fixture.h"
#include "file_text.h"
#include "pane_cells.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace warden::test {

// Today as the phone book's LastCall writes it.
inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  return text;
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

// Every file below `dir` with its size and modification time, to show what a run created
// or changed.
inline std::map<std::string, std::string> FileListing(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::function<void(const std::string&)> walk = [&](const std::string& at) {
    DIR* d = opendir(at.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = at + "/" + name;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) continue;
      files[path] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
      if (S_ISDIR(st.st_mode)) walk(path);
    }
    closedir(d);
  };
  walk(dir);
  return files;
}

// One phone book entry as the file holds it.
struct BookEntry {
  std::string Name, Address;
  int Port = 0, Proto = 1, IPType = 0;
  std::string User, Pass;
  int StatusBar = 1;
  std::string Last = "00/00/00", Calls = "0";
};

// An entry that calls `port` on 127.0.0.1 over the protocol (1 telnet, 2 RLOGIN, 3 SSH).
inline BookEntry LoopbackEntry(const std::string& name, int port, int proto = 1) {
  BookEntry e;
  e.Name = name;
  e.Address = "127.0.0.1";
  e.Port = port;
  e.Proto = proto;
  return e;
}

// A whole phone book file: the given entries at their positions, blank ones elsewhere.
inline std::string BookText(const std::vector<std::pair<int, BookEntry>>& entries) {
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    BookEntry e;
    for (const auto& [at, given] : entries)
      if (at == i) e = given;
    text += "[" + std::to_string(i) + "]\n\tname=" + e.Name + "\n\taddress=" + e.Address +
            "\n\tport=" + std::to_string(e.Port) + "\n\tproto=" + std::to_string(e.Proto) +
            "\n\tiptype=" + std::to_string(e.IPType) + "\n\tuser=" + e.User + "\n\tpass=" + e.Pass +
            "\n\tstatusbar=" + std::to_string(e.StatusBar) + "\n\tlast=" + e.Last +
            "\n\tcalls=" + e.Calls + "\n\n";
  }
  return text;
}

// True when some line of the screen is exactly `text` (trailing blanks dropped).
inline bool HasLine(TTmuxSession& session, const std::string& text) {
  for (int y = 1; y <= TTmuxSession::Rows; ++y)
    if (session.Line(y) == text) return true;
  return false;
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
  std::string ReadBook() const { return test::FileText(BookFile()); }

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

  void WriteBook(const std::string& text) { WriteFileText(BookFile(), text); }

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

  // Warden with `transferDir` as its transfer directory, in the directory of a phone book
  // whose first entry calls 127.0.0.1 at `port` over telnet.
  void OpenDirectoryOnHost(const std::string& name, int port, const std::string& transferDir) {
    std::ofstream(Dir / "warden.ini") << "[General]\ntransfer_dir=" << transferDir << "\n";
    BookEntry e = LoopbackEntry(name, port);
    WriteBook(BookText({{1, e}}));
    StartMain();
    OpenDirectory();
  }

  // The files below the BBS directory but those in `transferDir` and the phone book (a
  // call counts itself in it): what a call must leave as it was.
  std::map<std::string, std::string> FilesOutside(const std::string& transferDir) const {
    std::map<std::string, std::string> files = FileListing(Dir.Path());
    for (auto it = files.begin(); it != files.end();)
      it = it->first.rfind(transferDir, 0) == 0 || it->first == BookFile() ? files.erase(it) : ++it;
    return files;
  }

  // From the main screen, calls entry 1 of the phone book written (a shell account) and
  // logs in with ALT-L once the server asks, until the shell's prompt "$" shows.
  // `serverLog` tells what the server saw when no login prompt comes.
  void CallAndLogIn(const std::function<std::string()>& serverLog) {
    StartMain();
    OpenDirectory();
    TTmuxSession& s = *Session;
    ASSERT_TRUE(s.SendKeys({"Enter"}));
    ASSERT_TRUE(s.WaitForText("login:", 10000)) << s.Screen() << serverLog();
    ASSERT_TRUE(s.SendKeys({"M-l"}));
    ASSERT_TRUE(WaitFor([&] { return HasLine(s, "$"); }, 15000)) << s.Screen();
  }

  // A line typed into the session, and Enter.
  void Command(const std::string& line) {
    ASSERT_TRUE(Session->Type(line));
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
  }

  // In the directory: ALT-E opens the editor on the selected entry, `added` is typed at
  // the end of its name, and Escape leaves, so that "Save changes?" is asked.
  void EditNameAndLeave(const std::string& added) {
    ASSERT_TRUE(Session->SendKeys({"M-e"}));
    ASSERT_TRUE(Session->WaitForText("Book Editor")) << Session->Screen();
    ASSERT_TRUE(Session->Type("n"));
    ASSERT_TRUE(Session->Type(added));
    ASSERT_TRUE(Session->SendKeys({"Enter", "Escape"}));
    ASSERT_TRUE(Session->WaitForText("Save changes?")) << Session->Screen();
  }

  // Enter closes what the screen says (the end of a call, a refusal) and the directory
  // shows again.
  void BackToDirectory() {
    ASSERT_TRUE(Session->SendKeys({"Enter"}));
    ASSERT_TRUE(Session->WaitForText("Warden Telnet Directory")) << Session->Screen();
  }

  // BackToDirectory, then out of the directory and of Warden.
  void BackToDirectoryAndQuit() {
    ASSERT_NO_FATAL_FAILURE(BackToDirectory());
    LeaveDirectory();
    Quit();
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
