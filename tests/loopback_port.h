#pragma once
// Loopback ports for tests that need a server to be missing or silent: a port nothing
// listens on, and a listener whose queue is full so a connect to it stays pending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace warden::test {

// A port on 127.0.0.1 the system just had free (bound to port 0, then let go), or -1. A
// server started on it may still lose it to another test: retry with a fresh one then.
inline int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A listener on 127.0.0.1 whose queue is full: the kernel drops further connection
// requests, so a connect to it stays pending the way one to a silent host does. Port is 0
// when it could not be set up.
struct TStalledListener {
  TStalledListener() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(Fd, 0) != 0 ||
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    Port = ntohs(a.sin_port);
    // Fill the queue with connections nobody accepts.
    for (int i = 0; i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&a), len);
      Fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~TStalledListener() {
    for (int c : Fillers) close(c);
    if (Fd >= 0) close(Fd);
  }
  TStalledListener(const TStalledListener&) = delete;
  TStalledListener& operator=(const TStalledListener&) = delete;

  // True when a fresh connection attempt really stays pending here.
  bool Stalls() const {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{c, POLLOUT, 0};
    const bool pending = poll(&p, 1, 300) == 0;
    close(c);
    return pending;
  }

  int Fd = -1;
  int Port = 0;
  std::vector<int> Fillers;
};

}  // namespace warden::test
