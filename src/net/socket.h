#pragma once
// A TCP client connection: resolves a host name in a helper thread, connects over IPv4 or
// IPv6 in the order the phone book entry asks for, within a time limit and with an abort
// check, then moves bytes through the input and output buffers of TSocketBase. In telnet
// mode the input goes through the telnet filter (its replies go straight to the server)
// and buffered output has every byte 255 doubled; WriteBuf and SendStr send raw bytes.
//
// All I/O is non-blocking with poll: ReadBuf never waits (0 = nothing yet), writes wait
// for room with poll. A descriptor that is already connected (accept, socketpair) can be
// adopted with Attach.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket_base.h"
#include "net/telnet_filter.h"

namespace warden {

// Asked every 250 ms or so while connecting: true stops the attempt (the sysop pressed
// Escape). An empty function never aborts.
using TAbortCheck = std::function<bool()>;

// What name resolution found: the last address of each family in the system's answer.
struct TResolveResult {
  bool HasIPv4 = false;
  bool HasIPv6 = false;
  uint8_t IPv4[4] = {};
  uint8_t IPv6[16] = {};
};

// Resolves a host name; runs on the helper thread. Replaceable for tests (a slow or
// scripted resolver); the default asks getaddrinfo.
using TResolveFunction = std::function<TResolveResult(const std::string& host)>;
TResolveResult SystemResolve(const std::string& host);

// Why the last Connect failed, for the sysop: the call's message names the reason.
enum class ConnectFailure {
  None,
  NameNotFound,     // the name resolves to no address at all
  NoAddressOfKind,  // addresses, but none of the family the entry allows
  Refused,          // nothing listens on the port
  TimedOut,         // no answer within the time limit
  Unreachable,      // no route to the network or the host
  Cancelled,        // the sysop pressed Escape
  LoginRefused,     // SSH: the server refused the user name or password
  HostKeyChanged,   // SSH: the server presented another key than the one recorded
  OlderAlgorithms,  // SSH: the server offers only older algorithms the entry does not allow
  Other,            // anything else (no socket, the SSH handshake failed, ...)
};

// The reason line of a failed call's message; empty for None.
std::string ConnectFailureText(ConnectFailure failure);

// The address family order of a phone book entry.
enum class IPOrder : uint8_t { V4Only = 0, V6Only = 1, V4ThenV6 = 2, V6ThenV4 = 3 };

class TSocket : public TSocketBase {
 public:
  explicit TSocket(int32_t inSize = DefaultSocketBufSize, int32_t outSize = DefaultSocketBufSize);
  // Disconnects when DisconnectOnFree is set; otherwise the descriptor is left open for
  // whoever took it over.
  ~TSocket() override;

  // True when input is buffered, or the descriptor becomes readable within ms.
  bool WaitForData(int ms) override;
  // Sends all len bytes (raw, no telnet doubling), waiting for room as needed. Returns
  // len, or -1 when the connection failed (Connected is cleared).
  int32_t WriteBuf(const uint8_t* data, int32_t len) override;
  // Hands out up to len received bytes after telnet filtering; never waits. 0 when none
  // are available yet (or a receive held only telnet commands), -1 on a dead connection.
  // More than 30 consecutive empty receives (the peer closed) clear Connected.
  int32_t ReadBuf(uint8_t* data, int32_t len) override;
  // Sends OutBuf (255 doubled in telnet mode) and empties it whatever the outcome.
  void FlushBuffer() override;
  // Sends the text at once, raw; result as WriteBuf.
  int32_t SendStr(const std::string& text) override;
  uint8_t ReadChar() override;
  int PollFd() const override { return Connected ? Handle : -1; }
  // Never waits: what the descriptor does not take now stays queued.
  bool OfferOutput(const std::string& text) override;
  void PumpOutput() override;
  // Waits up to ms for the descriptor to become readable (forReading) or writable:
  // 1 ready, 0 time-out, -1 error (Connected is cleared).
  virtual int32_t WaitReady(int ms, bool forReading);
  // Shuts the connection down, drains what the peer still sends (at most DrainMs), closes
  // the descriptor. Connected is false afterwards in every case.
  virtual void Disconnect();
  // Resolves host and connects to port within timeLimit centiseconds (resolution and
  // connection together); abortCheck may stop it early. True when connected; on false
  // there is no descriptor. A refused or unreachable port fails at once.
  virtual bool Connect(const std::string& host, int32_t port, int32_t timeLimit,
                       const TAbortCheck& abortCheck);

  // Adopts a descriptor that is already connected (accepted, socketpair); the socket owns
  // it from now on. Any previous connection is disconnected first. False for fd < 0.
  bool Attach(int fd);
  // Discards buffered input; with timeLimit >= 1 (centiseconds) also reads and discards
  // what keeps arriving, until a receive yields nothing or the time is up.
  void Purge(int32_t timeLimit);
  // Sets (on) or clears the descriptor's blocking mode. I/O here works either way.
  void SetBlocking(bool on);

  int32_t Handle = -1;
  std::string HostName = "Unknown";  // at most 160
  TTelnetFilter Telnet;              // state of the telnet filter, carried across reads
  bool TelnetMode = false;
  bool DisconnectOnFree = true;
  // How long Disconnect takes in what the peer still sends before closing.
  int DrainMs = 30000;
  bool UseIPv6 = false;
  bool HasIPv4 = false;
  bool HasIPv6 = false;
  uint8_t IPType = 2;  // IPOrder
  uint8_t ZeroReads = 0;
  sockaddr_in Addr4{};
  sockaddr_in6 Addr6{};
  std::string IPv4Text;  // dotted decimal; empty when none
  uint8_t IPv4[4] = {};
  std::string IPv6Text;  // colon-hexadecimal; empty when none
  uint8_t IPv6[16] = {};
  // How host names are resolved; the default is SystemResolve.
  TResolveFunction Resolver;
  // Why the last Connect returned false; None after one that succeeded.
  ConnectFailure Failure = ConnectFailure::None;

  // True while a resolver thread started by this socket has not answered. The thread
  // shares its state with the socket, so it may outlive the socket safely.
  bool Resolving() const;

 private:
  struct ResolveJob;
  // Sends every byte, waiting for room; statusText/resultText name the failure.
  int32_t SendAll(const uint8_t* data, size_t len, const char* statusText, const char* resultText);
  // Sends telnet replies straight to the descriptor; the outcome is not checked.
  void SendReplies(const std::string& replies);
  bool ChooseAddress(int32_t port);
  void CloseHandle();

  std::shared_ptr<ResolveJob> Job;
};

}  // namespace warden
