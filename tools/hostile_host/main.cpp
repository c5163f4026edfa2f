// hostile_host: a telnet "BBS" on loopback that treats its caller badly on purpose, for the
// end-to-end tests of how Warden holds up. It takes one caller, plays one scenario, and
// prints a line for what it saw, then "done".
//
//   hostile_host SCENARIO [--port N] [--files N]
//
// Scenarios (every text the caller should see ends with a marker like "OPTIONS-DONE"):
//   options   10^5 option requests (WILL/WONT/DO/DONT of any option, 255 included)
//   subneg    a subnegotiation that never ends (16 MiB without IAC SE)
//   flood     100 MB of coloured text as fast as the caller takes it
//   cpr       10^5 cursor-position requests; reads nothing for 10 s, then counts replies
//   noread    a greeting, then never reads again (its receive buffer kept small)
//   cursor    cursor moves and parameters far out of range
//   strings   unterminated OSC, DCS and APC strings of 4 MiB each, then the marker
//   zm-names  a ZModem batch offering ../../x, /etc/passwd, names with escape sequences and
//             line ends, a 10 KB name, and ok.txt
//   zm-batch  a ZModem batch of --files (default 10000) small files
//   zm-size   a ZModem file offered as 5 GB, then after.txt
//   zm-lies   ZModem files whose data is shorter and longer than the size offered
//   zm-big    one ZModem file of --files KiB, then after.txt
// The ZModem sender here is deliberately simple: it speaks just enough of the protocol to
// offer its files (hex headers read, binary CRC-32 frames sent, every control escaped).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loopback_listen.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, WILL = 251;
constexpr uint8_t ZDLE = 0x18;
enum : uint8_t { ZRQINIT = 0, ZRINIT = 1, ZFILE = 4, ZSKIP = 5, ZFIN = 8, ZRPOS = 9, ZDATA = 10 };
enum : uint8_t { ZEOF = 11, ZCRC = 13 };

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TCaller {
 public:
  explicit TCaller(int fd) : Fd(fd) {}
  ~TCaller() { ::close(Fd); }
  TCaller(const TCaller&) = delete;
  TCaller& operator=(const TCaller&) = delete;

  // Sends all of `bytes`, reading (and keeping) what the caller sends meanwhile unless
  // told not to. False once the caller is gone.
  bool Send(const std::string& bytes, bool readToo = true) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      pollfd p{Fd, static_cast<short>(POLLOUT | (readToo ? POLLIN : 0)), 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      if ((p.revents & POLLIN) && !ReadSome()) return false;
      if (p.revents & (POLLERR | POLLHUP)) return false;
      if (p.revents & POLLOUT) {
        const ssize_t n = ::send(Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
      }
    }
    return true;
  }

  // Reads what is there, waiting up to `ms`; false once the caller is gone.
  bool Read(int ms) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    return ReadSome();
  }

  // Waits until the caller hangs up, reading and dropping, at most `ms`.
  void WaitForHangUp(int ms) {
    const int64_t end = NowMs() + ms;
    while (NowMs() < end) {
      pollfd p{Fd, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0 && !ReadSome()) return;
      Received.clear();
    }
  }

  int Fd;
  std::string Received;
  int64_t TotalRead = 0;

 private:
  bool ReadSome() {
    char buffer[65536];
    const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    Received.append(buffer, static_cast<std::size_t>(n));
    TotalRead += n;
    return true;
  }
};

// Text for a telnet stream: every 255 doubled.
std::string Telnet(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    out += c;
    if (static_cast<uint8_t>(c) == IAC) out += static_cast<char>(IAC);
  }
  return out;
}

uint16_t Crc16(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Every control byte (both halves), DEL and 255 behind ZDLE, so nothing on the wire can be
// taken for telnet, flow control or a line end.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if ((c & 0x60) == 0) {
      out += static_cast<char>(ZDLE);
      out += static_cast<char>(c ^ 0x40);
    } else if (c == 0x7F) {
      out += "\x18l";
    } else if (c == 0xFF) {
      out += "\x18m";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Hex2(uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return {digits[b >> 4], digits[b & 15]};
}

std::string HexHeader(uint8_t type, uint32_t arg) {
  const uint8_t h[5] = {type, static_cast<uint8_t>(arg), static_cast<uint8_t>(arg >> 8),
                        static_cast<uint8_t>(arg >> 16), static_cast<uint8_t>(arg >> 24)};
  std::string out =
      "**\x18"
      "B";
  for (uint8_t b : h) out += Hex2(b);
  const uint16_t crc = Crc16(h, 5);
  out += Hex2(static_cast<uint8_t>(crc >> 8)) + Hex2(static_cast<uint8_t>(crc)) + "\r\x8a";
  if (type != ZFIN) out += '\x11';
  return out;
}

std::string BinHeader(uint8_t type, uint32_t arg) {
  std::string h = {static_cast<char>(type), static_cast<char>(arg), static_cast<char>(arg >> 8),
                   static_cast<char>(arg >> 16), static_cast<char>(arg >> 24)};
  const uint32_t crc = Crc32(h);
  for (int i = 0; i < 4; ++i) h += static_cast<char>(crc >> (8 * i));
  return std::string(
             "*\x18"
             "C") +
         Escaped(h);
}

std::string Subpacket(const std::string& data, char end) {
  std::string out = Escaped(data);
  out += static_cast<char>(ZDLE);
  out += end;
  const uint32_t crc = Crc32(data + end);
  std::string tail;
  for (int i = 0; i < 4; ++i) tail += static_cast<char>(crc >> (8 * i));
  return out + Escaped(tail);
}

struct THexHeader {
  uint8_t Type = 0;
  uint32_t Arg = 0;
};

// The next hex header the caller sent, within `ms`; false on time-out or hang-up.
bool NextHeader(TCaller& caller, THexHeader& header, int ms) {
  const int64_t end = NowMs() + ms;
  for (;;) {
    const std::size_t at = caller.Received.find(
        "*\x18"
        "B");
    if (at != std::string::npos && caller.Received.size() >= at + 3 + 14) {
      const std::string hex = caller.Received.substr(at + 3, 10);
      caller.Received.erase(0, at + 3 + 14);
      uint8_t b[5];
      for (int i = 0; i < 5; ++i)
        b[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
      header.Type = b[0];
      header.Arg = b[1] | (b[2] << 8) | (b[3] << 16) | (static_cast<uint32_t>(b[4]) << 24);
      return true;
    }
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    if (!caller.Read(static_cast<int>(left))) return false;
  }
}

struct TOffer {
  std::string Name;
  std::string Data;
  std::string SizeText;  // empty: the data's length
};

// Plays a ZModem sender for `offers`; prints what the receiver answered to each.
void SendBatch(TCaller& caller, const std::vector<TOffer>& offers) {
  if (!caller.Send(Telnet("rz\r" + HexHeader(ZRQINIT, 0)))) return;
  THexHeader h;
  do {
    if (!NextHeader(caller, h, 15000)) {
      std::printf("no ZRINIT\n");
      return;
    }
  } while (h.Type != ZRINIT);
  int answered = 0;
  for (const TOffer& f : offers) {
    const std::string size = f.SizeText.empty() ? std::to_string(f.Data.size()) : f.SizeText;
    const std::string info = f.Name + std::string(1, '\0') + size + " 14000000000 100644 0 1 " +
                             size + std::string(1, '\0');
    if (!caller.Send(Telnet(BinHeader(ZFILE, 0) + Subpacket(info, 'k')))) return;
    // A ZRINIT before the file's data went out is one the receiver sent while waiting (it
    // repeats them), not its answer to this offer.
    bool sent = false;
    int resends = 0;
    bool next = false;
    while (!next) {
      if (!NextHeader(caller, h, 20000)) {
        std::printf("file %zu: no answer\n", f.Name.size());
        return;
      }
      if (h.Type == ZSKIP) {
        std::printf("skipped %d\n", answered);
        next = true;
      } else if (h.Type == ZCRC) {
        const std::string part = f.Data.substr(0, h.Arg == 0 ? f.Data.size() : h.Arg);
        if (!caller.Send(Telnet(HexHeader(ZCRC, Crc32(part))))) return;
      } else if (h.Type == ZRPOS && resends++ < 20) {
        const uint32_t from = std::min<uint32_t>(h.Arg, static_cast<uint32_t>(f.Data.size()));
        std::string frame = BinHeader(ZDATA, from);
        for (std::size_t at = from; at < f.Data.size(); at += 1024)
          frame += Subpacket(f.Data.substr(at, 1024), at + 1024 >= f.Data.size() ? 'h' : 'i');
        if (from == f.Data.size()) frame += Subpacket("", 'h');
        frame += BinHeader(ZEOF, static_cast<uint32_t>(f.Data.size()));
        if (!caller.Send(Telnet(frame))) return;
        sent = true;
      } else if (h.Type == ZRINIT && sent) {
        std::printf("taken %d\n", answered);
        next = true;
      }
    }
    ++answered;
  }
  if (!caller.Send(Telnet(HexHeader(ZFIN, 0)))) return;
  if (NextHeader(caller, h, 10000) && h.Type == ZFIN) (void)caller.Send("OO");
  std::printf("batch %d\n", answered);
  (void)caller.Send(Telnet("\r\nZMODEM-DONE\r\n"));
}

void Play(const std::string& scenario, TCaller& caller, int files) {
  const std::string greeting = "\x1b[0m\x1b[2JHostile host: " + scenario + "\r\n";
  if (!caller.Send(Telnet(greeting))) return;
  if (scenario == "options") {
    std::string flood;
    uint32_t seed = 7;
    for (int i = 0; i < 100000; ++i) {
      seed = seed * 1103515245u + 12345u;
      flood += static_cast<char>(IAC);
      flood += static_cast<char>(WILL + (seed >> 16) % 4);
      flood += static_cast<char>(i % 7 == 0 ? 255 : (seed >> 8) & 0xFF);
    }
    (void)caller.Send(flood + "OPTIONS-DONE\r\n");
    caller.Read(2000);
    std::printf("answers %lld\n", static_cast<long long>(caller.TotalRead));
  } else if (scenario == "subneg") {
    (void)caller.Send("SUBNEG-START\r\n");
    std::string sb = {static_cast<char>(IAC), static_cast<char>(SB), 24};
    std::string block(1 << 20, 'x');
    (void)caller.Send(sb);
    for (int i = 0; i < 16; ++i)
      if (!caller.Send(block)) break;
    std::printf("sent 16 MiB of subnegotiation\n");
  } else if (scenario == "flood") {
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i)
      block += "\x1b[1;3" + std::to_string(i % 8) + "mflood line " + std::to_string(i) +
               " the quick brown fox jumps over the lazy dog\r\n";
    int64_t sent = 0;
    while (sent < 100 * 1000 * 1000 && caller.Send(block))
      sent += static_cast<int64_t>(block.size());
    (void)caller.Send("\x1b[0mFLOOD-DONE\r\n");
    std::printf("sent %lld\n", static_cast<long long>(sent));
  } else if (scenario == "cpr") {
    std::string requests;
    for (int i = 0; i < 100000; ++i) requests += "\x1b[6n";
    (void)caller.Send(requests, false);
    (void)caller.Send("CPR-SENT\r\n", false);
    ::sleep(10);
    const int64_t end = NowMs() + 3000;
    while (NowMs() < end) caller.Read(200);
    std::size_t replies = 0;
    for (std::size_t at = 0; (at = caller.Received.find("R", at)) != std::string::npos; ++at)
      ++replies;
    std::printf("cpr-replies %zu\n", replies);
    (void)caller.Send("CPR-DONE\r\n");
  } else if (scenario == "noread") {
    (void)caller.Send("NOREAD-START\r\n", false);
    ::pause();
  } else if (scenario == "cursor") {
    const char* far[] = {"\x1b[99999;99999HX",
                         "\x1b[4294967297;4294967297HX",
                         "\x1b[99999999999999999999999A",
                         "\x1b[0;0H",
                         "\x1b[-1;-1H",
                         "\x1b[999999m",
                         "\x1b[38;5;99999m",
                         "\x1b[38;2;999;999;999m",
                         "\x1b[99999L",
                         "\x1b[99999M",
                         "\x1b[99999P",
                         "\x1b[99999@",
                         "\x1b[99999J",
                         "\x1b[99999X",
                         "\x1b[99999S",
                         "\x1b[99999T",
                         "\x1b[?99999h",
                         "\x1b[99999;99999r",
                         "\x1b[99999G",
                         "\x1b[99999d"};
    // And a colour change of forty parameters.
    std::string many = "\x1b[1";
    for (int p = 2; p <= 40; ++p) many += ";" + std::to_string(p);
    many += "m";
    std::string bytes;
    for (int round = 0; round < 100; ++round) {
      for (const char* s : far) bytes += s;
      bytes += many;
    }
    (void)caller.Send(bytes + "\x1b[0m\x1b[H\x1b[2JCURSOR-DONE\r\n");
  } else if (scenario == "strings") {
    const std::string body(4 << 20, 'S');
    (void)caller.Send("\x1b]0;" + body);
    (void)caller.Send("\x1bP" + body);
    (void)caller.Send("\x1b_" + body + "\x1b\\");
    (void)caller.Send("\x1b[0mSTRINGS-DONE\r\n");
  } else if (scenario == "zm-names") {
    SendBatch(caller, {{"../../x", "evil one\n", ""},
                       {"/etc/passwd", "root::0:0::/:/bin/sh\n", ""},
                       {"\x1b[2J\x1b]0;pwned\x07name.txt", "evil three\n", ""},
                       {std::string(10240, 'A') + ".txt", "evil four\n", ""},
                       {"a\nb\rc.txt", "evil five\n", ""},
                       {"ok.txt", "fine\n", ""}});
  } else if (scenario == "zm-batch") {
    std::vector<TOffer> offers;
    for (int i = 1; i <= files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05d.txt", i);
      offers.push_back({name, "file " + std::to_string(i) + "\n", ""});
    }
    SendBatch(caller, offers);
  } else if (scenario == "zm-size") {
    SendBatch(caller, {{"huge.bin", "not really five gigabytes", "5368709120"},
                       {"after.txt", "after\n", ""}});
  } else if (scenario == "zm-big") {
    // One file of `files` KiB, for a receiver whose disk fills during it.
    SendBatch(caller, {{"big.bin", std::string(static_cast<std::size_t>(files) * 1024, 'b'), ""},
                       {"after.txt", "after\n", ""}});
  } else if (scenario == "zm-lies") {
    SendBatch(caller, {{"short.bin", std::string(10, 's'), "1000"},
                       {"long.bin", std::string(5000, 'l'), "10"},
                       {"after.txt", "after\n", ""}});
  } else {
    std::printf("unknown scenario %s\n", scenario.c_str());
    return;
  }
  std::fflush(stdout);
  caller.WaitForHangUp(600000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostile_host SCENARIO [--port N] [--files N (zm-big: KiB)]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int port = 0, files = 10000;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
  }
  int bound = 0;
  const int listener = warden::ListenOnLoopback(port, 1, bound);
  if (listener < 0) {
    std::perror("hostile_host: listen");
    return 1;
  }
  // A host that reads little or nothing takes a small window, so the caller's writes
  // back up within a few kilobytes rather than the system's megabytes.
  if (std::strcmp(argv[1], "noread") == 0 || std::strcmp(argv[1], "cpr") == 0) {
    const int small = 4096;
    (void)::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  std::printf("port %d\n", bound);
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (fd < 0) return 1;
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::printf("caller\n");
  {
    TCaller caller(fd);
    Play(argv[1], caller, files);
  }
  std::printf("done\n");
  return 0;
}
