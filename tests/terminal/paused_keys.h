#pragma once
// PausedKeys: typed keys for widgets that make their own keyboard objects, written in parts
// with a pause between them, so that an Escape ending a part stays a lone Escape instead
// of joining the next key into an ALT key (as KeyFeed's keys, all there at once, would).
//
//   warden::PausedKeys keys({"nName\r\x1b", "y"});   // edit, leave, answer yes
//
// The write end closes after the last part: the widget then sees the end of input.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/input_linux.h"

namespace warden {

class PausedKeys {
 public:
  explicit PausedKeys(std::vector<std::string> parts) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ReadFd = fds[0];
    SavedIn = TInputLinux::DefaultInputFd;
    SavedSize = TInputLinux::DefaultSizeFd;
    TInputLinux::DefaultInputFd = ReadFd;
    TInputLinux::DefaultSizeFd = ReadFd;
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
    TInputLinux::DefaultInputFd = SavedIn;
    TInputLinux::DefaultSizeFd = SavedSize;
    if (ReadFd >= 0) close(ReadFd);
  }
  PausedKeys(const PausedKeys&) = delete;
  PausedKeys& operator=(const PausedKeys&) = delete;

 private:
  std::thread Writer;
  int ReadFd = -1;
  int SavedIn = 0;
  int SavedSize = 1;
};

}  // namespace warden
