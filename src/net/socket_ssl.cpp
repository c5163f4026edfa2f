#include "net/socket_ssl.h"

#include <poll.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "net/cryptlib.h"
#include "net/host_key_file.h"
#include "support/clock.h"

namespace warden {

namespace {

constexpr int SettleMs = 100;
// How long a plain send may wait for the server to take bytes before the connection
// counts as dead.
constexpr int WriteStallMs = 30000;

bool ConnectionGone(int status) {
  return status == crypt::ErrorComplete || status == crypt::ErrorRead ||
         status == crypt::ErrorBadData;
}

// The fingerprint of the key the server presented in this session; false when the
// library cannot say.
bool PresentedFingerprint(int session, std::vector<uint8_t>& fingerprint) {
  int length = 0;
  if (Crypt().cryptGetAttributeString(session, crypt::SessServerFingerprint, nullptr, &length) !=
          crypt::Ok ||
      length != crypt::FingerprintSize)
    return false;
  fingerprint.assign(static_cast<size_t>(length), 0);
  return Crypt().cryptGetAttributeString(session, crypt::SessServerFingerprint, fingerprint.data(),
                                         &length) == crypt::Ok &&
         length == crypt::FingerprintSize;
}

}  // namespace

TSocketSSL::TSocketSSL(int32_t inSize, int32_t outSize) : TSocket(inSize, outSize) {}

TSocketSSL::~TSocketSSL() {
  DestroySession();
  // The password is not left behind in freed memory.
  if (!Password.empty()) explicit_bzero(Password.data(), Password.size());
}

void TSocketSSL::DestroySession() {
  if (CryptlibLoaded() && SessionHandle != 0) Crypt().cryptDestroySession(SessionHandle);
  SessionHandle = 0;
  SessionActive = false;
}

void TSocketSSL::Disconnect() {
  if (CryptlibLoaded() && SessionHandle != 0)
    Crypt().cryptSetAttribute(SessionHandle, crypt::SessActive, 0);
  SessionActive = false;
  MayHaveMore = false;
  LibraryHoldsOutput = false;
  PendingStatus = crypt::Ok;
  TSocket::Disconnect();
}

bool TSocketSSL::Connect(const std::string& host, int32_t port, int32_t timeLimit,
                         const TAbortCheck& abortCheck) {
  if (!TSocket::Connect(host, port, timeLimit, abortCheck)) return false;
  if (!SecureWanted) return true;
  return StartSession(port);
}

bool TSocketSSL::FailStep(int status, const std::string& text) {
  if (status != crypt::Ok) {
    SendStatus(3, 33, "Error " + std::to_string(status) + " (" + CryptErrorText(status) + ")");
    // The library's own account of what went wrong, while the session still exists.
    if (SessionHandle != 0) {
      const std::string detail = CryptErrorMessage(SessionHandle);
      if (!detail.empty()) SendStatus(3, 33, detail);
    }
  }
  Disconnect();
  DestroySession();
  SendStatus(3, 33, text);
  return false;
}

bool TSocketSSL::StartSession(int32_t port) {
  Connected = false;
  Failure = ConnectFailure::Other;
  RecordedKey.clear();
  PresentedKey.clear();
  HostKeyLine = 0;
  if (!CryptlibLoaded()) {
    // Nothing may travel in the clear on a socket meant for SSH: the TCP connection goes.
    TSocket::Disconnect();
    return false;
  }
  DestroySession();
  const TCryptEntryPoints& c = Crypt();

  int handle = 0;
  int status = c.cryptCreateSession(&handle, crypt::UnusedUser, SessionType);
  if (status != crypt::Ok) return FailStep(status, "Unable to create session");
  SessionHandle = handle;

  if (!UserName.empty() && !Password.empty()) {
    (void)c.cryptSetAttributeString(SessionHandle, crypt::SessUserName, UserName.data(),
                                    static_cast<int>(UserName.size()));
    (void)c.cryptSetAttributeString(SessionHandle, crypt::SessPassword, Password.data(),
                                    static_cast<int>(Password.size()));
  }
  status = c.cryptSetAttribute(SessionHandle, crypt::SessNetworkSocket, Handle);
  if (status != crypt::Ok) return FailStep(status, "Error setting socket");
  status = c.cryptSetAttribute(SessionHandle, crypt::OptionReadTimeout, 0);
  if (status != crypt::Ok) return FailStep(status, "Error setting read timeout");
  // Writes never wait inside the library either: a server that reads nothing must not
  // freeze the session's loop. Sends that must finish wait here, with poll.
  status = c.cryptSetAttribute(SessionHandle, crypt::OptionWriteTimeout, 0);
  if (status != crypt::Ok) return FailStep(status, "Error setting write timeout");

  // A server seen before must present the key it presented then; the library checks it
  // during the handshake, before the password goes out.
  const THostKeyFile keys(HostKeyFile);
  std::vector<uint8_t> recorded;
  int recordedLine = 0;
  const HostKeyLookup lookup = keys.Find(HostName, port, recorded, &recordedLine);
  if (lookup == HostKeyLookup::Unreadable)
    return FailStep(crypt::Ok, "Unable to read the server fingerprints");
  if (lookup == HostKeyLookup::Recorded) {
    status = c.cryptSetAttributeString(SessionHandle, crypt::SessServerFingerprint, recorded.data(),
                                       static_cast<int>(recorded.size()));
    if (status != crypt::Ok) return FailStep(status, "Error setting server fingerprint");
  }

  if (AllowOlderAlgorithms) {
    status = c.cryptSetAttribute(SessionHandle, crypt::SessOlderAlgorithms, 1);
    if (status != crypt::Ok) return FailStep(status, "Error allowing older algorithms");
  }

  // A server that presents another key than the one recorded may be an impostor: the
  // sysop is shown both keys and the line that holds the old one.
  auto keyChanged = [&](const std::vector<uint8_t>& presented) {
    Failure = ConnectFailure::HostKeyChanged;
    RecordedKey = recorded;
    PresentedKey = presented;
    HostKeyLine = recordedLine;
  };
  status = c.cryptSetAttribute(SessionHandle, crypt::SessActive, 1);
  if (status != crypt::Ok) {
    std::vector<uint8_t> presented;
    const bool known = PresentedFingerprint(SessionHandle, presented);
    if (lookup == HostKeyLookup::Recorded &&
        (status == crypt::ErrorWrongKey || (known && presented != recorded)))
      keyChanged(known ? presented : std::vector<uint8_t>{});
    else if (status == crypt::ErrorAuth)
      Failure = ConnectFailure::LoginRefused;
    else if (status == crypt::ErrorOlderAlgorithms)
      Failure = ConnectFailure::OlderAlgorithms;
    return FailStep(status, "Error activating session");
  }

  std::vector<uint8_t> presented;
  const bool known = PresentedFingerprint(SessionHandle, presented);
  if (lookup == HostKeyLookup::Recorded) {
    // Checked here as well, so that a library that let another key through still gives
    // no session.
    if (!known || presented != recorded) {
      keyChanged(known ? presented : std::vector<uint8_t>{});
      return FailStep(crypt::Ok, "Server key does not match the recorded fingerprint");
    }
  } else if (!known || !keys.Record(HostName, port, presented)) {
    SendStatus(3, 33, "Unable to record server fingerprint");
  }

  SessionActive = true;
  Connected = true;
  Failure = ConnectFailure::None;
  SleepMs(SettleMs);
  return true;
}

bool TSocketSSL::WaitForData(int ms) {
  // What the library holds beyond the descriptor counts as waiting data, also for
  // callers that take bytes from InBuf themselves rather than through ReadBuf.
  if (SessionActive && Connected && InPos >= InFill && (MayHaveMore || PendingStatus != crypt::Ok))
    return true;
  return TSocket::WaitForData(ms);
}

void TSocketSSL::Prefetch() {
  if (!SessionActive || InPos < InFill || PendingStatus != crypt::Ok) return;
  int fill = 0;
  int status;
  {
    std::lock_guard<std::mutex> hold(CryptLock());
    status = Crypt().cryptPopData(SessionHandle, InBuf.get(), InSize, &fill);
  }
  InPos = 0;
  InFill = status == crypt::Ok ? std::clamp(fill, 0, InSize) : 0;
  // A failure belongs to the read that comes next; the wait reports it as ready.
  PendingStatus = status;
  MayHaveMore = status == crypt::Ok && InFill == InSize;
}

int32_t TSocketSSL::ReadBuf(uint8_t* data, int32_t len) {
  if (!SessionActive) return SecureWanted ? -1 : TSocket::ReadBuf(data, len);
  if (InPos >= InFill) {
    int status = PendingStatus;
    PendingStatus = crypt::Ok;
    if (status == crypt::Ok) {
      int fill = 0;
      {
        std::lock_guard<std::mutex> hold(CryptLock());
        InPos = 0;
        status = Crypt().cryptPopData(SessionHandle, InBuf.get(), InSize, &fill);
      }
      InFill = std::clamp(fill, 0, InSize);
      MayHaveMore = status == crypt::Ok && InFill == InSize;
    }
    if (status != crypt::Ok) {
      InPos = InFill = 0;
      MayHaveMore = false;
      if (ConnectionGone(status)) {
        if (Connected)
          SendStatus(1, 33,
                     "Connection dropped (" + CryptErrorText(status) + " " +
                         CryptErrorMessage(SessionHandle) + ")");
        Connected = false;
        return -1;
      }
      SendStatus(3, 33,
                 "Read error 0-" + CryptErrorText(status) + " " + CryptErrorMessage(SessionHandle));
      return -1;
    }
    if (InFill == 0) return 0;
  }
  const int32_t taken = TakeInput(data, len);
  // A full buffer may have left more inside the library, where the descriptor does not
  // show it: it is fetched now, so that callers who look at the buffer see it waiting.
  if (MayHaveMore) Prefetch();
  return taken;
}

void TSocketSSL::FailWrite(const char* what, int status) {
  Connected = false;
  Pending.clear();
  LibraryHoldsOutput = false;
  SendStatus(3, 33,
             std::string(what) + " (" + CryptErrorText(status) + " " +
                 CryptErrorMessage(SessionHandle) + ")");
}

int32_t TSocketSSL::PushNow(const uint8_t* data, int32_t len) {
  if (!Connected) return -1;
  int copied = 0;
  int pushStatus = crypt::Ok;
  int flushStatus;
  {
    std::lock_guard<std::mutex> hold(CryptLock());
    if (len > 0) pushStatus = Crypt().cryptPushData(SessionHandle, data, len, &copied);
    flushStatus = pushStatus == crypt::Ok ? Crypt().cryptFlushData(SessionHandle) : crypt::Ok;
  }
  // Pushing and flushing take in what arrived meanwhile, where the descriptor no longer
  // shows it: the next wait asks the library.
  MayHaveMore = true;
  if (pushStatus != crypt::Ok) {
    FailWrite("Write error", pushStatus);
    return -1;
  }
  // A time-out here only means that bytes wait for the descriptor.
  if (flushStatus != crypt::Ok && flushStatus != crypt::ErrorTimeout) {
    FailWrite("Flush error", flushStatus);
    return -1;
  }
  LibraryHoldsOutput = flushStatus == crypt::ErrorTimeout;
  return std::clamp(copied, 0, std::max(len, 0));
}

int32_t TSocketSSL::PushAll(const uint8_t* data, int32_t len) {
  int32_t total = 0;
  auto stallDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteStallMs);
  for (;;) {
    const int32_t taken = PushNow(data + total, len - total);
    if (taken < 0) return -1;
    if (taken > 0) {
      total += taken;
      stallDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteStallMs);
    }
    if (total >= len && !LibraryHoldsOutput) return total;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          stallDeadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      FailWrite("Write error", crypt::ErrorTimeout);
      return -1;
    }
    // Room comes as a window the server opens (input) or a descriptor that takes bytes.
    pollfd fd = {Handle, static_cast<short>(POLLIN | (LibraryHoldsOutput ? POLLOUT : 0)), 0};
    (void)poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
  }
}

int32_t TSocketSSL::WriteBuf(const uint8_t* data, int32_t len) {
  if (!SessionActive) return SecureWanted ? -1 : TSocket::WriteBuf(data, len);
  if (!Connected) return -1;
  // What the session queued goes first: the bytes are the connection's in the order given.
  if (!Pending.empty()) {
    std::string queued;
    queued.swap(Pending);
    if (PushAll(reinterpret_cast<const uint8_t*>(queued.data()),
                static_cast<int32_t>(queued.size())) < 0)
      return -1;
  }
  const int32_t total = PushAll(data, std::max(len, 0));
  if (total < 0) return -1;
  Prefetch();
  return total;
}

bool TSocketSSL::OfferOutput(const std::string& text) {
  if (!SessionActive) return !SecureWanted && TSocket::OfferOutput(text);
  if (!Connected) return false;
  return QueueOutput(text);
}

void TSocketSSL::PumpOutput() {
  if (!SessionActive) {
    if (!SecureWanted) TSocket::PumpOutput();
    return;
  }
  if (!Connected || (Pending.empty() && !LibraryHoldsOutput)) return;
  const int32_t taken = PushNow(reinterpret_cast<const uint8_t*>(Pending.data()),
                                static_cast<int32_t>(Pending.size()));
  if (taken > 0) Pending.erase(0, static_cast<size_t>(taken));
  if (taken >= 0) Prefetch();
}

bool TSocketSSL::WaitsForRoom() const {
  if (!SessionActive) return TSocket::WaitsForRoom();
  return LibraryHoldsOutput;
}

int32_t TSocketSSL::SendStr(const std::string& text) {
  return WriteBuf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

}  // namespace warden
