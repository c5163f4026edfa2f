// fault_proxy: relays one TCP connection on loopback and damages the byte stream at
// chosen offsets, to test how transfers recover.
//
//   fault_proxy --to PORT [--listen PORT] [FAULT...] [--back FAULT...]
// Listens (port 0 picks a free one, printed as "port N"), accepts one client, connects it
// to PORT and relays both ways. Faults apply to the client-to-server stream, or to the
// server-to-client stream after --back; offsets count the bytes of that stream:
//   --corrupt OFF      flips bits of the byte at OFF
//   --drop OFF:LEN     leaves out LEN bytes from OFF
//   --stall OFF:MS     holds the stream for MS milliseconds at OFF
//   --cut OFF          closes both connections when the stream reaches OFF
//   --window BYTES     socket buffer size on both connections (default: the system's),
//                      to bound how much of a stream is in flight
// At the end it prints "forward N back M": the bytes that reached each side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class FaultKind { Corrupt, Drop, Stall, Cut };

struct Fault {
  FaultKind Kind;
  uint64_t Offset;
  uint64_t Amount;  // bytes dropped, or milliseconds stalled
  bool Done = false;
};

struct Direction {
  int From = -1;
  int To = -1;
  uint64_t Offset = 0;  // bytes of the stream read so far
  uint64_t Delivered = 0;
  std::vector<Fault> Faults;
  bool Open = true;
};

bool SendAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Moves one read's worth of bytes; false when the connection is to be cut.
bool Relay(Direction& d, bool& cut) {
  uint8_t buf[65536];
  ssize_t n;
  do {
    n = ::recv(d.From, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    d.Open = false;
    ::shutdown(d.To, SHUT_WR);
    return true;
  }
  const uint64_t start = d.Offset;
  d.Offset += static_cast<uint64_t>(n);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(n));
  for (ssize_t i = 0; i < n; ++i) {
    const uint64_t at = start + static_cast<uint64_t>(i);
    bool keep = true;
    uint8_t b = buf[i];
    for (Fault& f : d.Faults) {
      switch (f.Kind) {
        case FaultKind::Corrupt:
          if (at == f.Offset) b ^= 0x5A;
          break;
        case FaultKind::Drop:
          if (at >= f.Offset && at < f.Offset + f.Amount) keep = false;
          break;
        case FaultKind::Stall:
          if (at == f.Offset && !f.Done) {
            f.Done = true;
            if (!SendAll(d.To, out.data(), out.size())) return false;
            d.Delivered += out.size();
            out.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(f.Amount));
          }
          break;
        case FaultKind::Cut:
          if (at == f.Offset) {
            if (SendAll(d.To, out.data(), out.size())) d.Delivered += out.size();
            cut = true;
            return false;
          }
          break;
      }
    }
    if (keep) out.push_back(b);
  }
  if (!SendAll(d.To, out.data(), out.size())) return false;
  d.Delivered += out.size();
  return true;
}

bool ParsePair(const char* text, uint64_t& a, uint64_t& b) {
  char* end = nullptr;
  a = std::strtoull(text, &end, 10);
  if (end == nullptr || *end != ':') return false;
  b = std::strtoull(end + 1, &end, 10);
  return end != nullptr && *end == '\0';
}

int Usage() {
  std::fprintf(stderr,
               "usage: fault_proxy --to PORT [--listen PORT] [--corrupt OFF] [--drop OFF:LEN]\n"
               "       [--stall OFF:MS] [--cut OFF] [--back ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int to = -1;
  int listenPort = 0;
  int window = 0;
  std::vector<Fault> forward;
  std::vector<Fault> back;
  std::vector<Fault>* faults = &forward;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t x = 0;
    uint64_t y = 0;
    if (a == "--back") {
      faults = &back;
      continue;
    }
    if (v == nullptr) return Usage();
    ++i;
    if (a == "--to") {
      to = std::atoi(v);
    } else if (a == "--window") {
      window = std::atoi(v);
    } else if (a == "--listen") {
      listenPort = std::atoi(v);
    } else if (a == "--corrupt") {
      faults->push_back({FaultKind::Corrupt, std::strtoull(v, nullptr, 10), 0});
    } else if (a == "--cut") {
      faults->push_back({FaultKind::Cut, std::strtoull(v, nullptr, 10), 0});
    } else if (a == "--drop" && ParsePair(v, x, y)) {
      faults->push_back({FaultKind::Drop, x, y});
    } else if (a == "--stall" && ParsePair(v, x, y)) {
      faults->push_back({FaultKind::Stall, x, y});
    } else {
      return Usage();
    }
  }
  if (to <= 0) return Usage();

  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  (void)::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(listenPort));
  socklen_t len = sizeof addr;
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server, 1) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("fault_proxy: listen");
    return 1;
  }
  std::printf("port %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(server);
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<uint16_t>(to));
  if (client < 0 || upstream < 0 ||
      ::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    std::perror("fault_proxy: connect");
    return 1;
  }

  if (window > 0) {
    for (int fd : {client, upstream}) {
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    }
  }
  Direction dirs[2];
  dirs[0].From = client;
  dirs[0].To = upstream;
  dirs[0].Faults = forward;
  dirs[1].From = upstream;
  dirs[1].To = client;
  dirs[1].Faults = back;
  bool cut = false;
  while ((dirs[0].Open || dirs[1].Open) && !cut) {
    pollfd p[2];
    int count = 0;
    int which[2];
    for (int k = 0; k < 2; ++k) {
      if (!dirs[k].Open) continue;
      p[count] = {dirs[k].From, POLLIN, 0};
      which[count++] = k;
    }
    // A relay that hears nothing for a minute ends: no test waits that long.
    const int ready = ::poll(p, static_cast<nfds_t>(count), 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    bool ok = true;
    for (int k = 0; k < count && ok; ++k) {
      if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ok = Relay(dirs[which[k]], cut);
    }
    if (!ok) break;
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(upstream, SHUT_RDWR);
  ::close(client);
  ::close(upstream);
  std::printf("forward %llu back %llu%s\n", static_cast<unsigned long long>(dirs[0].Delivered),
              static_cast<unsigned long long>(dirs[1].Delivered), cut ? " cut" : "");
  return 0;
}
