#pragma once
// KeyPackets: typed keys for a screen that hands the keyboard on to dialogs. Every key
// travels as one packet of a sequenced-packet socket, so each read takes exactly one key
// and no keyboard object swallows keys meant for the next one. After the last key the
// sending side is shut, and readers see the end of input. A keyboard on the receiving side
// is the console's while the object lives.
//
//   warden::KeyPackets keys(tc.Con, {Arrow(Key::Down), "\r", "K", "Y", "\x1b"});
//   warden::TInput keyboard(keys.Fd(), keys.Fd());
//
// An Escape must be the last key: the decoder would join a key right behind it.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/key_sequences.h"
#include "console/output.h"

namespace warden {

// The bytes a terminal sends for an extended key.
inline std::string Arrow(uint8_t scan) {
  return std::string(KeySequence(scan));
}

class KeyPackets {
 public:
  KeyPackets(TOutput& console, const std::vector<std::string>& keys) : Console(console) {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
    Reader = fds[0];
    for (const std::string& key : keys)
      if (send(fds[1], key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) break;
    close(fds[1]);
    Keys = std::make_unique<TInput>(Reader, Reader);
    Saved = Console.SetKeyboard(Keys.get());
  }
  ~KeyPackets() {
    if (Keys) Console.SetKeyboard(Saved);
    Keys.reset();
    if (Reader >= 0) close(Reader);
  }
  KeyPackets(const KeyPackets&) = delete;
  KeyPackets& operator=(const KeyPackets&) = delete;

  bool Ok() const { return Reader >= 0; }
  int Fd() const { return Reader; }

 private:
  TOutput& Console;
  int Reader = -1;
  std::unique_ptr<TInput> Keys;
  TInput* Saved = nullptr;
};

}  // namespace warden
