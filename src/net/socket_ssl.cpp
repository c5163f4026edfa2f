#include "net/socket_ssl.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "net/cryptlib.h"
#include "net/host_key_file.h"
#include "support/clock.h"

namespace warden {

namespace {

constexpr int WriteTimeoutSeconds = 30;
constexpr int SettleMs = 100;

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
  status = c.cryptSetAttribute(SessionHandle, crypt::OptionWriteTimeout, WriteTimeoutSeconds);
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

int32_t TSocketSSL::WriteBuf(const uint8_t* data, int32_t len) {
  if (!SessionActive) return SecureWanted ? -1 : TSocket::WriteBuf(data, len);
  int32_t total = 0;
  {
    std::lock_guard<std::mutex> hold(CryptLock());
    // The library may take fewer bytes than offered; the rest is offered again, so that a
    // caller's block is never cut short without a word.
    while (total < len) {
      int copied = 0;
      const int status = Crypt().cryptPushData(SessionHandle, data + total, len - total, &copied);
      if (status != crypt::Ok) {
        Connected = false;
        SendStatus(3, 33,
                   "Write error (" + CryptErrorText(status) + " " +
                       CryptErrorMessage(SessionHandle) + ")");
        return -1;
      }
      if (copied <= 0 || copied > len - total) break;
      total += copied;
    }
    const int status = Crypt().cryptFlushData(SessionHandle);
    if (status != crypt::Ok) {
      Connected = false;
      SendStatus(3, 33,
                 "Flush error " + CryptErrorText(status) + " " + CryptErrorMessage(SessionHandle));
      return -1;
    }
  }
  // While a write waits for room in the channel the library takes in what arrives, and
  // the descriptor no longer shows it: it is fetched into the buffer now when that is
  // empty, and otherwise the next wait asks the library.
  MayHaveMore = true;
  Prefetch();
  return total;
}

bool TSocketSSL::OfferOutput(const std::string& text) {
  // The session's queue is the base's; TSocket's own would write past the library.
  if (SessionActive) return TSocketBase::OfferOutput(text);  // NOLINT(bugprone-parent-virtual-call)
  return !SecureWanted && TSocket::OfferOutput(text);
}

void TSocketSSL::PumpOutput() {
  if (!SessionActive && !SecureWanted) TSocket::PumpOutput();
}

int32_t TSocketSSL::SendStr(const std::string& text) {
  return WriteBuf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

}  // namespace warden
