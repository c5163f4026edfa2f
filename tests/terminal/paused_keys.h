#pragma once
// PausedKeys: typed keys for the widgets drawn on a console, written in parts with a pause
// between them, so that an Escape ending a part stays a lone Escape instead of joining the
// next key into an ALT key (as KeyFeed's keys, all there at once, would). A keyboard on
// them is the console's while the object lives (and Keyboard() for a screen's own).
//
//   warden::PausedKeys keys(tc.Con, {"nName\r\x1b", "y"});   // edit, leave, answer yes
//
// The write end closes after the last part: the widget then sees the end of input.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/input.h"
#include "console/output.h"

namespace warden {

class PausedKeys {
 public:
  PausedKeys(TOutput& console, std::vector<std::string> parts) : Console(console) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ReadFd = fds[0];
    Keys = std::make_unique<TInput>(ReadFd, ReadFd);
    Saved = Console.SetKeyboard(Keys.get());
    Writer = std::thread([parts = std::move(parts), fd = fds[1]] {
      for (const std::string& part : parts) {
        if (write(fd, part.data(), part.size()) != static_cast<ssize_t>(part.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      close(fd);
    });
  }
  ~PausedKeys() {
    if (Writer.joinable()) Writer.join();
    if (Keys) Console.SetKeyboard(Saved);
    Keys.reset();
    if (ReadFd >= 0) close(ReadFd);
  }
  PausedKeys(const PausedKeys&) = delete;
  PausedKeys& operator=(const PausedKeys&) = delete;

  TInput& Keyboard() { return Keys ? *Keys : Console.Keyboard(); }

 private:
  TOutput& Console;
  std::thread Writer;
  int ReadFd = -1;
  std::unique_ptr<TInput> Keys;
  TInput* Saved = nullptr;
};

}  // namespace warden
