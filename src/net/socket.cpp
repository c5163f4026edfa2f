#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace warden {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MaxHostName = 160;
constexpr int ConnectSliceMs = 250;
constexpr int MaxZeroReads = 30;
// What telnet replies may add to a full send queue.
constexpr size_t ReplyRoom = 1024;
// How long a write may wait for the peer to take bytes before the connection counts as
// dead (as long as 1000 retries 25 ms apart).
constexpr int WriteStallMs = 25000;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

// A failed connect's error as the sysop's reason.
ConnectFailure FailureOfError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ConnectFailure::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return ConnectFailure::Unreachable;
    case ETIMEDOUT:
      return ConnectFailure::TimedOut;
    default:
      return ConnectFailure::Other;
  }
}

}  // namespace

std::string ConnectFailureText(ConnectFailure failure) {
  switch (failure) {
    case ConnectFailure::None:
      return "";
    case ConnectFailure::NameNotFound:
      return "The name could not be found";
    case ConnectFailure::NoAddressOfKind:
      return "The name has no address of the kind the entry's IP type allows";
    case ConnectFailure::Refused:
      return "The connection was refused";
    case ConnectFailure::TimedOut:
      return "There was no answer within the time";
    case ConnectFailure::Unreachable:
      return "The network could not be reached";
    case ConnectFailure::Cancelled:
      return "The call was cancelled";
    case ConnectFailure::LoginRefused:
      return "The server refused the login (user name or password)";
    case ConnectFailure::HostKeyChanged:
      return "The server's host key has changed";
    case ConnectFailure::OlderAlgorithms:
      return "The server offers only older SSH algorithms: allow them in the book editor";
    case ConnectFailure::Other:
      break;
  }
  return "The connection could not be made";
}

// What the resolver thread and the socket share. The thread holds its own reference, so
// a socket that gave up (time-out, Escape) or was freed leaves the thread writing into
// state that is still alive; the socket simply never looks at the late answer.
struct TSocket::ResolveJob {
  std::mutex Lock;
  std::condition_variable Answered;
  bool Done = false;
  TResolveResult Result;
  TResolveFunction Resolve;
  std::string Host;
};

TResolveResult SystemResolve(const std::string& host) {
  TResolveResult result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return result;
  // When a family occurs more than once, the last entry of it is kept.
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      std::memcpy(result.IPv4, &in4->sin_addr, 4);
      result.HasIPv4 = true;
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      std::memcpy(result.IPv6, &in6->sin6_addr, 16);
      result.HasIPv6 = true;
    }
  }
  freeaddrinfo(list);
  return result;
}

TSocket::TSocket(int32_t inSize, int32_t outSize) : TSocketBase(inSize, outSize) {}

TSocket::~TSocket() {
  if (DisconnectOnFree) Disconnect();
}

bool TSocket::Resolving() const {
  if (!Job) return false;
  std::lock_guard<std::mutex> hold(Job->Lock);
  return !Job->Done;
}

bool TSocket::Attach(int fd) {
  if (fd < 0) return false;
  Disconnect();
  Handle = fd;
  Connected = true;
  ZeroReads = 0;
  InPos = InFill = 0;
  OutCount = 0;
  Telnet.Reset();
  return true;
}

void TSocket::SetBlocking(bool on) {
  if (Handle == -1) return;
  const int flags = fcntl(Handle, F_GETFL);
  if (flags < 0) return;
  (void)fcntl(Handle, F_SETFL, on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int32_t TSocket::WaitReady(int ms, bool forReading) {
  if (Handle == -1) return 0;
  pollfd p{Handle, static_cast<short>(forReading ? POLLIN : POLLOUT), 0};
  const int r = poll(&p, 1, std::max(ms, 0));
  if (r < 0) {
    if (errno == EINTR) return 0;
    Connected = false;
    SendStatus(3, 33, "WFD result " + std::to_string(errno));
    return -1;
  }
  if (r > 0 && (p.revents & POLLNVAL) != 0) {
    Connected = false;
    SendStatus(3, 33, "WFD result " + std::to_string(EBADF));
    return -1;
  }
  // An error or hang-up counts as ready: the receive or send that follows reports it.
  return r > 0 ? 1 : 0;
}

bool TSocket::WaitForData(int ms) {
  if (InPos < InFill) return true;
  if (Handle == -1 || !Connected) return false;
  return WaitReady(ms, true) == 1;
}

int32_t TSocket::ReadBuf(uint8_t* data, int32_t len) {
  if (InPos >= InFill) {
    if (!Connected || Handle == -1) return -1;
    InPos = 0;
    InFill = 0;
    ssize_t got;
    do {
      got = recv(Handle, InBuf.get(), static_cast<size_t>(InSize), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
      if (len <= 0) return 0;
      if (++ZeroReads > MaxZeroReads) {
        Connected = false;
        return -1;
      }
      return 0;
    }
    if (got < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return 0;  // nothing yet
      SendStatus(3, 33, "RB Socket read status " + std::to_string(error));
      Connected = false;
      if (error != 0) SendStatus(3, 33, "RB Socket read result " + std::to_string(error));
      return -1;
    }
    ZeroReads = 0;
    // Acknowledged at once, not after the kernel's delayed-ACK wait: a server that sends
    // with Nagle's algorithm (Debian's telnetd) holds its next small segment until then,
    // 40 ms each time, which would be most of a small file's transfer.
    const int one = 1;
    (void)setsockopt(Handle, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    InFill = static_cast<int32_t>(got);
    if (TelnetMode) {
      std::string replies;
      InFill = static_cast<int32_t>(
          Telnet.Feed(InBuf.get(), static_cast<size_t>(InFill), InBuf.get(), replies));
      if (!replies.empty()) SendReplies(replies);
    }
  }
  return TakeInput(data, len);
}

uint8_t TSocket::ReadChar() {
  uint8_t b = 0;
  (void)ReadBuf(&b, 1);
  return b;
}

int32_t TSocket::SendAll(const uint8_t* data, size_t len, const char* statusText,
                         const char* resultText) {
  if (!Connected || Handle == -1) return -1;
  // What a session queued goes first: the bytes are the connection's in the order given.
  if (!Pending.empty()) {
    std::string queued;
    queued.swap(Pending);
    if (SendAll(reinterpret_cast<const uint8_t*>(queued.data()), queued.size(), statusText,
                resultText) < 0)
      return -1;
  }
  size_t sent = 0;
  auto stallDeadline = Clock::now() + std::chrono::milliseconds(WriteStallMs);
  while (sent < len) {
    const ssize_t n = send(Handle, data + sent, len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      stallDeadline = Clock::now() + std::chrono::milliseconds(WriteStallMs);
      continue;
    }
    const int error = n < 0 ? errno : EPIPE;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // The peer is slow: wait for room instead of spinning.
      const int left = RemainingMs(stallDeadline);
      if (left > 0 && WaitReady(std::min(left, 1000), false) >= 0) continue;
    }
    SendStatus(3, 33, statusText + std::to_string(error));
    Connected = false;
    SendStatus(3, 33, resultText + std::to_string(error));
    return -1;
  }
  return static_cast<int32_t>(sent);
}

int32_t TSocket::WriteBuf(const uint8_t* data, int32_t len) {
  if (len <= 0) return (Connected && Handle != -1) ? 0 : -1;
  return SendAll(data, static_cast<size_t>(len), "WB Socket Write status ",
                 "WB Socket Write result ");
}

int32_t TSocket::SendStr(const std::string& text) {
  if (text.empty()) return (Connected && Handle != -1) ? 0 : -1;
  return SendAll(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                 "WS Socket write status ", "WB Socket Write result ");
}

void TSocket::FlushBuffer() {
  if (OutCount > 0) {
    if (TelnetMode) {
      const std::string wire =
          TTelnetFilter::EscapeOutput(OutBuf.get(), static_cast<size_t>(OutCount));
      (void)SendAll(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(),
                    "WBE Socket Write status ", "WBE Socket Write result ");
    } else {
      (void)WriteBuf(OutBuf.get(), OutCount);
    }
  }
  OutCount = 0;
}

void TSocket::SendReplies(const std::string& replies) {
  if (Handle == -1) return;
  // Behind queued bytes, a reply sent now could split a doubled 255 of theirs. A full
  // queue still takes a server's few replies, up to a bound a flood of requests cannot pass.
  if (!Pending.empty()) {
    if (Pending.size() + replies.size() <= static_cast<size_t>(PendingLimit) + ReplyRoom)
      Pending += replies;
    return;
  }
  const ssize_t sent = send(Handle, replies.data(), replies.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // A full send buffer may take a reply only in part: the rest leads the queue, so that
  // nothing is sent between its halves. Replies it took nothing of are dropped whole.
  if (sent > 0 && static_cast<size_t>(sent) < replies.size())
    Pending.assign(replies, static_cast<size_t>(sent));
}

bool TSocket::OfferOutput(const std::string& text) {
  if (!Connected || Handle == -1) return false;
  const std::string wire =
      TelnetMode
          ? TTelnetFilter::EscapeOutput(reinterpret_cast<const uint8_t*>(text.data()), text.size())
          : text;
  return QueueOutput(wire);
}

void TSocket::PumpOutput() {
  while (!Pending.empty() && Connected && Handle != -1) {
    const ssize_t n = send(Handle, Pending.data(), Pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      Pending.erase(0, static_cast<size_t>(n));
      continue;
    }
    const int error = n < 0 ? errno : EPIPE;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    SendStatus(3, 33, "WB Socket Write status " + std::to_string(error));
    Connected = false;
    Pending.clear();
    SendStatus(3, 33, "WB Socket Write result " + std::to_string(error));
  }
}

void TSocket::Purge(int32_t timeLimit) {
  InPos = 0;
  InFill = 0;
  if (timeLimit < 1) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(int64_t{timeLimit} * 10);
  uint8_t scrap[2048];
  while (Connected && Clock::now() < deadline && WaitForData(1)) {
    if (ReadBuf(scrap, sizeof scrap) <= 0) break;
    InPos = InFill = 0;
  }
  InPos = 0;
  InFill = 0;
}

void TSocket::CloseHandle() {
  if (Handle != -1) {
    ::close(Handle);
    Handle = -1;
  }
}

void TSocket::Disconnect() {
  if (Handle != -1) {
    (void)shutdown(Handle, SHUT_RDWR);
    // Take what the peer still sends until it closes, so the close does not reset the
    // connection under data it has in flight.
    const auto deadline = Clock::now() + std::chrono::milliseconds(DrainMs);
    uint8_t scrap[4096];
    for (;;) {
      const int left = RemainingMs(deadline);
      if (left <= 0) break;
      pollfd p{Handle, POLLIN, 0};
      const int r = poll(&p, 1, std::min(left, 1000));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      const ssize_t n = recv(Handle, scrap, sizeof scrap, MSG_DONTWAIT);
      if (n <= 0) break;
    }
    CloseHandle();
  }
  // Queued bytes were this connection's: none may reach the next one.
  Pending.clear();
  Connected = false;
}

bool TSocket::ChooseAddress(int32_t port) {
  auto chooseV4 = [&] {
    if (IPv4Text.empty()) return false;
    Addr4 = sockaddr_in{};
    Addr4.sin_family = AF_INET;
    Addr4.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&Addr4.sin_addr, IPv4, 4);
    UseIPv6 = false;
    return true;
  };
  auto chooseV6 = [&] {
    if (IPv6Text.empty()) return false;
    Addr6 = sockaddr_in6{};
    Addr6.sin6_family = AF_INET6;
    Addr6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&Addr6.sin6_addr, IPv6, 16);
    UseIPv6 = true;
    return true;
  };
  switch (static_cast<IPOrder>(IPType)) {
    case IPOrder::V4Only:
      return chooseV4();
    case IPOrder::V6Only:
      return chooseV6();
    case IPOrder::V6ThenV4:
      return chooseV6() || chooseV4();
    case IPOrder::V4ThenV6:
    default:
      return chooseV4() || chooseV6();
  }
}

bool TSocket::Connect(const std::string& host, int32_t port, int32_t timeLimit,
                      const TAbortCheck& abortCheck) {
  Disconnect();
  Failure = ConnectFailure::Other;
  HostName = host.substr(0, MaxHostName);
  HasIPv4 = HasIPv6 = UseIPv6 = false;
  IPv4Text.clear();
  IPv6Text.clear();
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(int64_t{std::max<int32_t>(timeLimit, 0)} * 10);

  // Resolution runs on a helper thread that shares the job with this socket; on a
  // time-out or abort the thread is abandoned and its answer, whenever it comes, ignored.
  auto job = std::make_shared<ResolveJob>();
  job->Resolve = Resolver ? Resolver : TResolveFunction(SystemResolve);
  job->Host = HostName;
  Job = job;
  try {
    std::thread([job] {
      TResolveResult result = job->Resolve(job->Host);
      std::lock_guard<std::mutex> hold(job->Lock);
      job->Result = result;
      job->Done = true;
      job->Answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    Job.reset();
    return false;
  }

  TResolveResult found;
  bool answered = false;
  bool cancelled = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(job->Lock);
      const int slice = std::min(RemainingMs(deadline), ConnectSliceMs);
      job->Answered.wait_for(hold, std::chrono::milliseconds(slice), [&] { return job->Done; });
      if (job->Done) {
        found = job->Result;
        answered = true;
      }
    }
    if (answered) break;
    if (abortCheck && abortCheck()) {
      cancelled = true;
      break;
    }
    if (RemainingMs(deadline) <= 0) break;
  }
  Job.reset();
  if (!answered) {
    Failure = cancelled ? ConnectFailure::Cancelled : ConnectFailure::TimedOut;
    return false;
  }

  HasIPv4 = found.HasIPv4;
  HasIPv6 = found.HasIPv6;
  std::memcpy(IPv4, found.IPv4, 4);
  std::memcpy(IPv6, found.IPv6, 16);
  char text[INET6_ADDRSTRLEN] = {};
  if (HasIPv4 && inet_ntop(AF_INET, IPv4, text, sizeof text) != nullptr) IPv4Text = text;
  if (HasIPv6 && inet_ntop(AF_INET6, IPv6, text, sizeof text) != nullptr) IPv6Text = text;
  if (!HasIPv4 && !HasIPv6) {
    Failure = ConnectFailure::NameNotFound;
    return false;
  }
  if (port < 1 || port > 65535) return false;
  if (!ChooseAddress(port)) {
    Failure = ConnectFailure::NoAddressOfKind;
    return false;
  }

  SendStatus(3, 43, "Using address " + (UseIPv6 ? IPv6Text : IPv4Text));
  const int fd = socket(UseIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SendStatus(3, 33, "Cannot create socket " + std::to_string(errno));
    return false;
  }
  Handle = fd;
  Connected = true;
  SetBlocking(false);
  bool made = false;
  const sockaddr* target = UseIPv6 ? reinterpret_cast<const sockaddr*>(&Addr6)
                                   : reinterpret_cast<const sockaddr*>(&Addr4);
  const socklen_t targetLen = UseIPv6 ? sizeof Addr6 : sizeof Addr4;
  int r;
  do {
    r = ::connect(Handle, target, targetLen);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    made = true;
  } else if (errno == EINPROGRESS) {
    for (;;) {
      const int ready = WaitReady(std::min(RemainingMs(deadline), ConnectSliceMs), false);
      if (ready < 0) break;
      if (ready == 1) {
        // Writable also means the attempt failed (refused, unreachable): ask which.
        int error = 0;
        socklen_t errorLen = sizeof error;
        made = getsockopt(Handle, SOL_SOCKET, SO_ERROR, &error, &errorLen) == 0 && error == 0;
        if (!made) Failure = FailureOfError(error);
        break;
      }
      if (abortCheck && abortCheck()) {
        Failure = ConnectFailure::Cancelled;
        break;
      }
      if (RemainingMs(deadline) <= 0) {
        Failure = ConnectFailure::TimedOut;
        break;
      }
    }
  } else {
    Failure = FailureOfError(errno);
  }
  SetBlocking(true);
  if (!made) {
    CloseHandle();
    Connected = false;
    return false;
  }
  Connected = true;
  Failure = ConnectFailure::None;
  ZeroReads = 0;
  // Keys and ZModem's headers are small writes that must go at once: with Nagle's
  // algorithm each waits for the peer's delayed acknowledgement of the one before, 40 ms
  // a time, which is most of what a batch of small files takes over telnet.
  const int one = 1;
  (void)::setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  InPos = InFill = OutCount = 0;
  Telnet.Reset();
  const int on = 1;
  if (setsockopt(Handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    SendStatus(3, 33, "Cannot set keepalive");
  }
  return true;
}

}  // namespace warden
