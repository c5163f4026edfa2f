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
//   --spoil-data N     flips bits of the byte N bytes after every ZDATA header of the
//                      stream: the data of every frame fails its check
//   --window BYTES     socket buffer size on both connections (default: the system's),
//                      to bound how much of a stream is in flight
//   --telnetd          the client stands behind a text-mode telnet server, the server is
//                      its telnet client: the client's bytes go on with 255 doubled and a
//                      NUL after every CR not followed by LF (as Debian's telnetd sends a
//                      shell's output), and in the bytes coming back IAC IAC becomes 255
//                      and the NUL after a CR is dropped; offsets count the bytes after it
//   --log FILE         writes every ZModem header seen in either stream to FILE: the time
//                      in milliseconds, the stream, the offset, the frame type, the four
//                      header bytes as a position, and "bad" when its check fails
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

#include "zmodem/zmodem.h"

namespace {

using warden::FrameName;

enum class FaultKind { Corrupt, Drop, Stall, Cut };

struct Fault {
  FaultKind Kind;
  uint64_t Offset;
  uint64_t Amount;  // bytes dropped, or milliseconds stalled
  bool Done = false;
};

// Finds ZModem headers in one stream as it passes, to log who asked for what and when.
// Fed every byte in order; reads hex and binary headers with their checks, across reads.
class THeaderSniffer {
 public:
  // Returns true when a header has just ended; its fields are then set.
  bool Feed(uint8_t b) {
    switch (State) {
      case SniffState::Scan:
        if (b == '*') State = SniffState::Pad;
        return false;
      case SniffState::Pad:
        if (b == 0x18) {
          State = SniffState::Zdle;
        } else if (b != '*') {
          State = SniffState::Scan;
        }
        return false;
      case SniffState::Zdle:
        Count = 0;
        Escape = false;
        HighPending = false;
        Kind = b;
        State = b == 'A' || b == 'C' ? SniffState::Binary
                : b == 'B'           ? SniffState::Hex
                                     : SniffState::Scan;
        return false;
      case SniffState::Hex: {
        const char* digits = "0123456789abcdef";
        const char* at = b != 0 ? std::strchr(digits, b) : nullptr;
        const int v = at != nullptr ? static_cast<int>(at - digits) : 0;
        if (!HighPending) {
          High = v;
          HighPending = true;
          return false;
        }
        HighPending = false;
        return Take(static_cast<uint8_t>(High << 4 | v), 7);
      }
      case SniffState::Binary:
        if (Escape) {
          Escape = false;
          b = b == 'm' ? 0xFF : b == 'l' ? 0x7F : static_cast<uint8_t>(b ^ 0x40);
        } else if (b == 0x18) {
          Escape = true;
          return false;
        } else if (b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93) {
          return false;
        }
        return Take(b, Kind == 'C' ? 9 : 7);
    }
    return false;
  }

  uint8_t Type = 0;
  uint32_t Position = 0;
  bool Good = false;
  char Kind = 0;

 private:
  enum class SniffState { Scan, Pad, Zdle, Hex, Binary };

  bool Take(uint8_t v, int total) {
    Bytes[Count++] = v;
    if (Count < total) return false;
    State = SniffState::Scan;
    Type = Bytes[0];
    Position = static_cast<uint32_t>(Bytes[1]) | static_cast<uint32_t>(Bytes[2]) << 8 |
               static_cast<uint32_t>(Bytes[3]) << 16 | static_cast<uint32_t>(Bytes[4]) << 24;
    Good = Kind == 'C' ? Crc32(Bytes, 9) == 0xDEBB20E3u : Crc16(Bytes, 7) == 0;
    return true;
  }
  static uint16_t Crc16(const uint8_t* p, int n) {
    uint16_t crc = 0;
    for (int i = 0; i < n; ++i) {
      crc ^= static_cast<uint16_t>(p[i] << 8);
      for (int k = 0; k < 8; ++k) {
        crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>(crc << 1 ^ 0x1021)
                                  : static_cast<uint16_t>(crc << 1);
      }
    }
    return crc;
  }
  static uint32_t Crc32(const uint8_t* p, int n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
  }

  SniffState State = SniffState::Scan;
  uint8_t Bytes[9] = {};
  int Count = 0;
  bool Escape = false;
  bool HighPending = false;
  int High = 0;
};

FILE* Log = nullptr;
std::chrono::steady_clock::time_point LogStart;

long long LogMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               LogStart)
      .count();
}

// Text-mode telnet as a server does it, for --telnetd.
enum class TelnetSide { None, Encode, Decode };

struct Direction {
  const char* Name = "";
  TelnetSide Telnet = TelnetSide::None;
  bool PendingIac = false;  // Decode: an IAC ended the last read
  bool AfterCr = false;     // Decode: a CR ended the last read
  const Direction* Other = nullptr;
  THeaderSniffer Sniffer;
  int From = -1;
  int To = -1;
  uint64_t Offset = 0;  // bytes of the stream read so far
  uint64_t Delivered = 0;
  std::vector<Fault> Faults;
  // --spoil-data: bytes after a ZDATA header, and how many are still to pass before the
  // one spoiled (-1: none due).
  int64_t SpoilAfter = -1;
  int64_t SpoilIn = -1;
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
  std::vector<uint8_t> in;
  in.reserve(static_cast<size_t>(n) + 64);
  for (ssize_t i = 0; i < n; ++i) {
    const uint8_t b = buf[i];
    switch (d.Telnet) {
      case TelnetSide::None:
        in.push_back(b);
        break;
      case TelnetSide::Encode:
        in.push_back(b);
        if (b == 255) in.push_back(255);
        if (b == '\r' && (i + 1 == n || buf[i + 1] != '\n')) in.push_back(0);
        break;
      case TelnetSide::Decode:
        if (d.PendingIac) {
          d.PendingIac = false;
          if (b == 255) in.push_back(b);  // any other command is the client's; none expected
        } else if (b == 255) {
          d.PendingIac = true;
        } else if (!(d.AfterCr && b == 0)) {
          in.push_back(b);
        }
        d.AfterCr = b == '\r' && !d.PendingIac;
        break;
    }
  }
  const uint64_t start = d.Offset;
  d.Offset += in.size();
  std::vector<uint8_t> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const uint64_t at = start + static_cast<uint64_t>(i);
    bool keep = true;
    uint8_t b = in[i];
    for (Fault& f : d.Faults) {
      switch (f.Kind) {
        case FaultKind::Corrupt:
          if (at == f.Offset) {
            b ^= 0x5A;
            if (Log != nullptr)
              std::fprintf(Log, "%lld %s %llu corrupt\n", LogMs(), d.Name,
                           static_cast<unsigned long long>(at));
          }
          break;
        case FaultKind::Drop:
          if (at >= f.Offset && at < f.Offset + f.Amount) keep = false;
          if (at == f.Offset && Log != nullptr) {
            std::fprintf(Log, "%lld %s %llu drop %llu\n", LogMs(), d.Name,
                         static_cast<unsigned long long>(at),
                         static_cast<unsigned long long>(f.Amount));
          }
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
    if (keep) {
      if (d.SpoilIn == 0) {
        b ^= 0x5A;
        d.SpoilIn = -1;
        if (Log != nullptr)
          std::fprintf(Log, "%lld %s %llu spoil\n", LogMs(), d.Name,
                       static_cast<unsigned long long>(at));
      } else if (d.SpoilIn > 0) {
        --d.SpoilIn;
      }
      out.push_back(b);
      const bool header = d.Sniffer.Feed(b);
      if (header && d.SpoilAfter >= 0 && d.Sniffer.Type == warden::ZDATA) d.SpoilIn = d.SpoilAfter;
      if (Log != nullptr && header) {
        std::fprintf(Log, "%lld %s %llu %s %u%s (other stream at %llu)\n", LogMs(), d.Name,
                     static_cast<unsigned long long>(d.Delivered + out.size()),
                     FrameName(d.Sniffer.Type), d.Sniffer.Position, d.Sniffer.Good ? "" : " bad",
                     static_cast<unsigned long long>(d.Other->Delivered));
      }
    }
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
  std::fprintf(
      stderr,
      "usage: fault_proxy --to PORT [--listen PORT] [--corrupt OFF] [--drop OFF:LEN]\n"
      "       [--stall OFF:MS] [--cut OFF] [--spoil-data N] [--window BYTES] [--log FILE]\n"
      "       [--telnetd] [--back ...]\n");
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
  bool telnetd = false;
  int64_t spoil[2] = {-1, -1};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t x = 0;
    uint64_t y = 0;
    if (a == "--back") {
      faults = &back;
      continue;
    }
    if (a == "--telnetd") {
      telnetd = true;
      continue;
    }
    if (v == nullptr) return Usage();
    ++i;
    if (a == "--to") {
      to = std::atoi(v);
    } else if (a == "--window") {
      window = std::atoi(v);
    } else if (a == "--log") {
      Log = std::fopen(v, "w");
      if (Log == nullptr) {
        std::perror("fault_proxy: log");
        return 1;
      }
      std::setvbuf(Log, nullptr, _IOLBF, 0);
      LogStart = std::chrono::steady_clock::now();
    } else if (a == "--listen") {
      listenPort = std::atoi(v);
    } else if (a == "--corrupt") {
      faults->push_back({FaultKind::Corrupt, std::strtoull(v, nullptr, 10), 0});
    } else if (a == "--spoil-data") {
      spoil[faults == &forward ? 0 : 1] = std::strtoll(v, nullptr, 10);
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
  dirs[0].Other = &dirs[1];
  dirs[1].Other = &dirs[0];
  dirs[0].Name = "forward";
  dirs[1].Name = "back";
  dirs[0].From = client;
  dirs[0].To = upstream;
  dirs[0].Faults = forward;
  dirs[1].From = upstream;
  dirs[1].To = client;
  dirs[1].Faults = back;
  if (telnetd) {
    dirs[0].Telnet = TelnetSide::Encode;
    dirs[1].Telnet = TelnetSide::Decode;
  }
  dirs[0].SpoilAfter = spoil[0];
  dirs[1].SpoilAfter = spoil[1];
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
  if (Log != nullptr) std::fclose(Log);
  std::printf("forward %llu back %llu%s\n", static_cast<unsigned long long>(dirs[0].Delivered),
              static_cast<unsigned long long>(dirs[1].Delivered), cut ? " cut" : "");
  return 0;
}
