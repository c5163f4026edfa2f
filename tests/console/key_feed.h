#pragma once
// KeyFeed: typed keys for the widgets drawn on a console. The keys go into a pipe whose
// write end is then closed, and a keyboard on its read end is handed to the console while
// the feed lives, so a widget reads exactly these bytes and then sees end of input instead
// of waiting for a key that never comes. A screen that takes a keyboard of its own is
// handed the same one (Keyboard()).
//
//   warden::KeyFeed keys(tc.Con, "ab\r");          // before the widget is created
//   warden::KeyFeed keys(tc.Con, Ext(Key::Up) + "\x1b");   // Up, then Escape
//
// Given parts instead, it writes their bytes as they stand, one part at a time with a pause
// between them, so that an Escape ending a part stays a lone Escape instead of joining the
// next key into an ALT key (as keys all there at once would):
//
//   warden::KeyFeed keys(tc.Con, KeyParts{"nName\r\x1b", "y"});   // edit, leave, answer yes
//
// An Escape must be last or be followed by nothing the decoder could join to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/input.h"
#include "console/key_sequences.h"
#include "console/output.h"

namespace warden {

// Extended keys as the keyboard delivers them: 0 then the scan code.
inline std::string Ext(uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

using KeyParts = std::vector<std::string>;

class KeyFeed {
 public:
  KeyFeed(TOutput& console, const std::string& keys) : Console(console) {
    const int writeFd = Open();
    if (writeFd < 0) return;
    // Extended keys are sent as a terminal sends them, so that the decoder queues the 0
    // and the scan code together as widgets expect.
    WriteAll(writeFd, Encode(keys));
    close(writeFd);
  }
  KeyFeed(TOutput& console, KeyParts parts) : Console(console) {
    const int writeFd = Open();
    if (writeFd < 0) return;
    Writer = std::thread([parts = std::move(parts), writeFd] {
      for (const std::string& part : parts) {
        if (!WriteAll(writeFd, part)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      close(writeFd);
    });
  }
  ~KeyFeed() {
    if (Writer.joinable()) Writer.join();
    if (Keys) Console.SetKeyboard(Saved);
    Keys.reset();
    if (ReadFd >= 0) close(ReadFd);
  }
  KeyFeed(const KeyFeed&) = delete;
  KeyFeed& operator=(const KeyFeed&) = delete;

  // The keyboard on the feed (the console's while the feed lives).
  TInput& Keyboard() { return Keys ? *Keys : Console.Keyboard(); }

 private:
  // The pipe, its read end handed to the console; answers the write end, or -1.
  int Open() {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return -1;
    ReadFd = fds[0];
    Keys = std::make_unique<TInput>(ReadFd, ReadFd);
    Saved = Console.SetKeyboard(Keys.get());
    return fds[1];
  }

  static bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  static std::string Encode(const std::string& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != '\0' || i + 1 == keys.size()) {
        out += keys[i];
        continue;
      }
      out += Sequence(static_cast<uint8_t>(keys[++i]));
    }
    return out;
  }

  static std::string Sequence(uint8_t scan) {
    const std::string_view bytes = KeySequence(scan);
    if (bytes.empty()) ADD_FAILURE() << "no terminal sequence for scan code " << int(scan);
    return std::string(bytes);
  }

  TOutput& Console;
  std::thread Writer;
  int ReadFd = -1;
  std::unique_ptr<TInput> Keys;
  TInput* Saved = nullptr;
};

}  // namespace warden
