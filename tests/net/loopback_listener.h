#pragma once
// A listening TCP socket on a loopback address and a port the system picks, for tests that
// connect a TSocket to something real. Ok() is false when the address is not available
// (no ::1 on this machine).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace warden::test {

class TLoopbackListener {
 public:
  explicit TLoopbackListener(bool ipv6 = false) {
    Fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0) return;
    const int on = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage addr{};
    socklen_t len;
    if (ipv6) {
      setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (bind(Fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(Fd, 8) != 0 ||
        getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      Close();
      return;
    }
    Port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  ~TLoopbackListener() { Close(); }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  bool Ok() const { return Fd >= 0; }
  int PortNumber() const { return Port; }
  // The next connection, waiting up to ms; -1 when none came. The caller owns it.
  int Accept(int ms = 5000) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Closes the listener, so the port refuses connections from now on.
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }

 private:
  int Fd = -1;
  int Port = 0;
};

// Everything that arrives on fd within ms (stops early once want bytes are in).
inline std::string ReadFor(int fd, int ms, size_t want = static_cast<size_t>(-1)) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace warden::test
