// deaf_host: a host on a loopback port that never reads what its client sends. Usage:
//   deaf_host [--flood HEX] [--window BYTES]
// Prints "port N" as its first line (127.0.0.1, a port the system picks), accepts one
// client and from then on only writes: the bytes of --flood over and over, as fast as the
// client takes them (nothing without --flood), and "accepted" once the client is there.
// --window sets the connection's socket buffers (default 4096), so that what the client
// sends fills them soon. SIGTERM or SIGINT ends it.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hex_bytes.h"
#include "loopback_listen.h"
#include "stop_on_signal.h"

int main(int argc, char** argv) {
  std::string flood;
  int window = 4096;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--flood" && i + 1 < argc && warden::HexToBytes(argv[i + 1], flood)) {
      ++i;
    } else if (arg == "--window" && i + 1 < argc) {
      window = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: deaf_host [--flood HEX] [--window BYTES]\n");
      return 2;
    }
  }
  warden::StopOnSignals();

  int port = 0;
  const int listener = warden::ListenOnLoopback(0, 1, port);
  if (listener < 0) {
    std::fprintf(stderr, "cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  // Set before the connection exists, so that the window it offers starts small.
  if (window > 0) {
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);

  int client = -1;
  while (!warden::StopRequested && client < 0) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) == 1) client = accept(listener, nullptr, nullptr);
  }
  close(listener);
  if (client < 0) return 0;
  // Whole copies of the bytes, some kilobytes at a time, so the flood keeps up with any
  // client.
  std::string block;
  while (!flood.empty() && block.size() < 16384) block += flood;
  std::printf("accepted\n");
  std::fflush(stdout);
  while (!warden::StopRequested) {
    // Only ever waits to write: what the client sends stays unread.
    pollfd p{client, static_cast<short>(block.empty() ? 0 : POLLOUT), 0};
    const int r = poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) break;
    if (send(client, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
        errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      break;
  }
  close(client);
  return 0;
}
