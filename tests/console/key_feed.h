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
// An Escape must be last or be followed by nothing the decoder could join to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "console/input.h"
#include "console/key_sequences.h"
#include "console/output.h"

namespace warden {

// Extended keys as the keyboard delivers them: 0 then the scan code.
inline std::string Ext(uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

class KeyFeed {
 public:
  KeyFeed(TOutput& console, const std::string& keys) : Console(console) {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return;
    ReadFd = fds[0];
    // Extended keys are sent as a terminal sends them, so that the decoder queues the 0
    // and the scan code together as widgets expect.
    const std::string bytes = Encode(keys);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
    Keys = std::make_unique<TInput>(ReadFd, ReadFd);
    Saved = Console.SetKeyboard(Keys.get());
  }
  ~KeyFeed() {
    if (Keys) Console.SetKeyboard(Saved);
    Keys.reset();
    if (ReadFd >= 0) close(ReadFd);
  }
  KeyFeed(const KeyFeed&) = delete;
  KeyFeed& operator=(const KeyFeed&) = delete;

  // The keyboard on the feed (the console's while the feed lives).
  TInput& Keyboard() { return Keys ? *Keys : Console.Keyboard(); }

 private:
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
  int ReadFd = -1;
  std::unique_ptr<TInput> Keys;
  TInput* Saved = nullptr;
};

}  // namespace warden
