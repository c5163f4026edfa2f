#pragma once
// The listening socket the tools' servers open: TCP on 127.0.0.1 only, since test traffic
// never leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace warden {

// Listens on 127.0.0.1 at `port` (0: one the system picks), close-on-exec plus any of
// `socketFlags` (SOCK_NONBLOCK), with SO_REUSEADDR so a tool started again gets its port
// back at once. The descriptor, with the port it listens on in `boundPort`; -1 with errno
// telling why when it cannot be made.
inline int ListenOnLoopback(int port, int backlog, int& boundPort, int socketFlags = 0) {
  boundPort = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  boundPort = ntohs(address.sin_port);
  return fd;
}

}  // namespace warden
