// Stand-in crypto library for Warden's SSH calls, on top of libssh. A session is an SSH
// client on a TCP descriptor the caller has connected: activation runs the handshake,
// checks the server's host key against the expected fingerprint when one was given,
// logs in with the password and opens a shell on an "ansi" terminal of 80 x 25.
// Reads never wait with a read time-out of 0; writes wait for the channel at most the
// write time-out, and never with a write time-out of 0.
#include "libcl.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int FingerprintSize = 32;

// What a session that allows older algorithms offers, in order of preference: the current
// algorithms first, so that a server that has them still gets them, then the older ones.
// Names this build of libssh does not know are left out by libssh itself.
constexpr const char* OlderKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1";
constexpr const char* OlderHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr const char* OlderCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr,aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc";
constexpr const char* OlderMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";
// The older algorithms alone: a server whose offer of one kind holds only these needs them.
constexpr const char* OlderOnly[] = {"diffie-hellman-group14-sha1",
                                     "diffie-hellman-group-exchange-sha1",
                                     "diffie-hellman-group1-sha1",
                                     "ssh-rsa",
                                     "ssh-dss",
                                     "aes256-cbc",
                                     "aes192-cbc",
                                     "aes128-cbc",
                                     "3des-cbc",
                                     "blowfish-cbc",
                                     "hmac-sha1",
                                     "hmac-sha1-96",
                                     "hmac-md5"};

// From libssh's text for a failed negotiation ("... no match for method kex algos: server
// [a,b], client [c,d]"): what the server offered of the kind that found no match, when
// that offer holds an older algorithm, else empty.
std::string OlderOffer(const std::string& error) {
  const std::string marker = "no match for method ";
  const size_t at = error.find(marker);
  if (at == std::string::npos) return "";
  const size_t open = error.find("server [", at);
  if (open == std::string::npos) return "";
  const size_t from = open + 8;
  const size_t close = error.find(']', from);
  if (close == std::string::npos) return "";
  const std::string offer = error.substr(from, close - from);
  size_t start = 0;
  while (start <= offer.size()) {
    size_t end = offer.find(',', start);
    if (end == std::string::npos) end = offer.size();
    const std::string name = offer.substr(start, end - start);
    for (const char* old : OlderOnly)
      if (name == old) return offer;
    start = end + 1;
  }
  return "";
}
constexpr int TerminalColumns = 80;
constexpr int TerminalRows = 25;

struct Session {
  std::mutex Lock;  // one caller at a time per session
  int Type = 0;
  std::string UserName;
  std::string Password;
  std::vector<unsigned char> ExpectedFingerprint;
  std::vector<unsigned char> Fingerprint;  // of the key the server presented
  int Socket = -1;                         // the caller's descriptor
  int OwnSocket = -1;                      // libssh's copy of it
  int ReadTimeout = 0;
  int WriteTimeout = 30;
  bool AllowOlder = false;
  ssh_session Ssh = nullptr;
  ssh_channel Channel = nullptr;
  bool Active = false;
  std::string LastError;

  ~Session() {
    Close();
    // The password is not left behind in freed memory.
    if (!Password.empty()) explicit_bzero(Password.data(), Password.size());
  }

  // A write time-out of 0 asks that no write ever waits.
  bool NeverWait() const { return WriteTimeout == 0; }

  // Ends the SSH session; the caller's descriptor stays open (libssh has its own copy,
  // which is closed here unless libssh closed it already, as some versions do). A session
  // that never waits tells the server only as far as the network takes it now: a server
  // that reads nothing must not hold up the end of the call.
  void Close() {
    const int blocking = NeverWait() && Active ? 0 : 1;
    if (Channel != nullptr) {
      if (Ssh != nullptr) ssh_set_blocking(Ssh, blocking);
      ssh_channel_close(Channel);
      ssh_channel_free(Channel);
      Channel = nullptr;
    }
    if (Ssh != nullptr) {
      ssh_set_blocking(Ssh, blocking);
      ssh_disconnect(Ssh);
      ssh_free(Ssh);
      Ssh = nullptr;
    }
    if (OwnSocket >= 0) {
      if (fcntl(OwnSocket, F_GETFD) != -1) close(OwnSocket);
      OwnSocket = -1;
    }
    Active = false;
  }

  int Fail(int status, const std::string& text) {
    LastError = text;
    return status;
  }

  int FailSsh(int status, const std::string& what) {
    LastError = what + ": " + (Ssh != nullptr ? ssh_get_error(Ssh) : "no session");
    return status;
  }

  int Activate();
  int Login();
  int OpenShell();
};

struct Library {
  std::mutex Lock;
  bool Initialised = false;
  int NextHandle = 1;
  std::map<int, std::shared_ptr<Session>> Sessions;
};

Library& Lib() {
  static Library lib;
  return lib;
}

std::shared_ptr<Session> Find(int handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> guard(lib.Lock);
  auto it = lib.Sessions.find(handle);
  return it == lib.Sessions.end() ? nullptr : it->second;
}

int Session::Activate() {
  if (Active) return Fail(CL_ERROR_STATE, "The session is active already");
  if (Type != CL_SESSION_SSH) return Fail(CL_ERROR_NOTAVAIL, "Only SSH client sessions");
  if (Socket < 0) return Fail(CL_ERROR_NOTFOUND, "No network socket set");
  if (UserName.empty() || Password.empty())
    return Fail(CL_ERROR_NOTFOUND, "No user name and password set");

  Close();  // whatever a failed earlier activation left
  Ssh = ssh_new();
  if (Ssh == nullptr) return Fail(CL_ERROR_PARAM, "Out of memory");
  // The caller closes its descriptor itself, and may do so before or after the session
  // ends: libssh works on a copy of it.
  int own = fcntl(Socket, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    Close();
    return Fail(CL_ERROR_READ, std::string("dup: ") + strerror(errno));
  }
  OwnSocket = own;
  // libssh's I/O expects a descriptor that never blocks.
  int flags = fcntl(own, F_GETFL);
  if (flags >= 0) fcntl(own, F_SETFL, flags | O_NONBLOCK);
  bool no = false;
  long timeout = WriteTimeout > 0 ? WriteTimeout : 30;
  // No client configuration file, agent, key files or Kerberos: this session logs in with
  // the password it was given and nothing else.
  ssh_options_set(Ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
  if (ssh_options_set(Ssh, SSH_OPTIONS_FD, &own) != SSH_OK) {
    int status = FailSsh(CL_ERROR_PARAM, "Socket");
    Close();
    return status;
  }
  ssh_options_set(Ssh, SSH_OPTIONS_USER, UserName.c_str());
  ssh_options_set(Ssh, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(Ssh, SSH_OPTIONS_PUBKEY_AUTH, &no);
  ssh_options_set(Ssh, SSH_OPTIONS_GSSAPI_AUTH, &no);
  if (AllowOlder) {
    const std::pair<ssh_options_e, const char*> lists[] = {
        {SSH_OPTIONS_KEY_EXCHANGE, OlderKex},    {SSH_OPTIONS_HOSTKEYS, OlderHostKeys},
        {SSH_OPTIONS_CIPHERS_C_S, OlderCiphers}, {SSH_OPTIONS_CIPHERS_S_C, OlderCiphers},
        {SSH_OPTIONS_HMAC_C_S, OlderMacs},       {SSH_OPTIONS_HMAC_S_C, OlderMacs}};
    for (const auto& [option, list] : lists) {
      if (ssh_options_set(Ssh, option, list) != SSH_OK) {
        int status = FailSsh(CL_ERROR_PARAM, "Older algorithms");
        Close();
        return status;
      }
    }
  }
  ssh_set_blocking(Ssh, 1);

  if (ssh_connect(Ssh) != SSH_OK) {
    const std::string offer = AllowOlder ? "" : OlderOffer(ssh_get_error(Ssh));
    int status = offer.empty() ? FailSsh(CL_ERROR_READ, "Handshake")
                               : Fail(CL_ERROR_OLDALGORITHMS,
                                      "The server offers only older algorithms (" + offer +
                                          "), which this session does not allow");
    Close();
    return status;
  }

  ssh_key key = nullptr;
  unsigned char* hash = nullptr;
  size_t hashLen = 0;
  if (ssh_get_server_publickey(Ssh, &key) != SSH_OK ||
      ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) != 0) {
    ssh_key_free(key);
    int status = FailSsh(CL_ERROR_BADDATA, "Server key");
    Close();
    return status;
  }
  Fingerprint.assign(hash, hash + hashLen);
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(key);

  // The key is checked before anything is sent that a stranger must not see.
  if (!ExpectedFingerprint.empty() && ExpectedFingerprint != Fingerprint) {
    Close();
    return Fail(CL_ERROR_WRONGKEY,
                "The server's host key is not the one expected; nothing was sent to it");
  }

  int status = Login();
  if (status == CL_OK) status = OpenShell();
  if (status != CL_OK) {
    Close();
    return status;
  }
  ssh_set_blocking(Ssh, 0);
  Active = true;
  LastError.clear();
  return CL_OK;
}

int Session::Login() {
  // "none" asks the server which methods it offers.
  int rc = ssh_userauth_none(Ssh, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return CL_OK;
  if (rc == SSH_AUTH_ERROR) return FailSsh(CL_ERROR_READ, "Login");
  int methods = ssh_userauth_list(Ssh, nullptr);
  if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
    rc = ssh_userauth_password(Ssh, nullptr, Password.c_str());
    if (rc == SSH_AUTH_SUCCESS) return CL_OK;
    if (rc == SSH_AUTH_ERROR) return FailSsh(CL_ERROR_READ, "Login");
    return Fail(CL_ERROR_AUTH, "The server refused the user name or password");
  }
  if ((methods & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
    // Servers that ask for the password as a keyboard-interactive prompt get it there,
    // once: a prompt that echoes, or a second round of questions, is not a password.
    rc = ssh_userauth_kbdint(Ssh, nullptr, nullptr);
    bool answered = false;
    while (rc == SSH_AUTH_INFO) {
      int prompts = ssh_userauth_kbdint_getnprompts(Ssh);
      if (prompts == 1 && !answered) {
        char echo = 1;
        ssh_userauth_kbdint_getprompt(Ssh, 0, &echo);
        if (echo != 0) break;
        ssh_userauth_kbdint_setanswer(Ssh, 0, Password.c_str());
        answered = true;
      } else if (prompts != 0) {
        break;
      }
      rc = ssh_userauth_kbdint(Ssh, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS) return CL_OK;
    if (rc == SSH_AUTH_ERROR) return FailSsh(CL_ERROR_READ, "Login");
    return Fail(CL_ERROR_AUTH, "The server refused the user name or password");
  }
  return Fail(CL_ERROR_AUTH, "The server offers no password login");
}

int Session::OpenShell() {
  Channel = ssh_channel_new(Ssh);
  if (Channel == nullptr) return FailSsh(CL_ERROR_PARAM, "Channel");
  if (ssh_channel_open_session(Channel) != SSH_OK) return FailSsh(CL_ERROR_READ, "Channel");
  if (ssh_channel_request_pty_size(Channel, "ansi", TerminalColumns, TerminalRows) != SSH_OK)
    return FailSsh(CL_ERROR_READ, "Terminal");
  if (ssh_channel_request_shell(Channel) != SSH_OK) return FailSsh(CL_ERROR_READ, "Shell");
  return CL_OK;
}

// Why a channel read gave nothing: still open (0), or ended.
int EndStatus(Session& s) {
  if (ssh_channel_is_eof(s.Channel) || ssh_channel_is_closed(s.Channel))
    return s.Fail(CL_ERROR_COMPLETE, "The server ended the session");
  if ((ssh_get_status(s.Ssh) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0)
    return s.FailSsh(CL_ERROR_READ, "Read");
  return CL_OK;
}

int Pop(Session& s, void* data, int length, int* copied) {
  int n = 0;
  if (s.ReadTimeout > 0) {
    n = ssh_channel_read_timeout(s.Channel, data, static_cast<uint32_t>(length), 0,
                                 s.ReadTimeout * 1000);
  } else {
    auto* bytes = static_cast<char*>(data);
    n = ssh_channel_read_nonblocking(s.Channel, bytes, static_cast<uint32_t>(length), 0);
    if (n == 0) {
      // With a terminal the server sends no separate error stream, but whatever it sends
      // there is read too so that it never holds the channel's window shut. Looking at it
      // takes in what arrived on the socket, so the output stream is read once more after
      // it: what came meanwhile must not stay inside, where the caller's wait on the
      // descriptor cannot see it.
      n = ssh_channel_read_nonblocking(s.Channel, bytes, static_cast<uint32_t>(length), 1);
      if (n >= 0 && n < length) {
        const int more = ssh_channel_read_nonblocking(s.Channel, bytes + n,
                                                      static_cast<uint32_t>(length - n), 0);
        if (more > 0) n += more;
        if (more < 0 && n == 0) n = more;
      }
    }
  }
  if (n > 0) {
    *copied = n;
    return CL_OK;
  }
  if (n == SSH_EOF) return s.Fail(CL_ERROR_COMPLETE, "The server ended the session");
  if (n == SSH_ERROR) return s.FailSsh(CL_ERROR_READ, "Read");
  return EndStatus(s);
}

int NotAvailable() {
  return Lib().Initialised ? CL_ERROR_NOTAVAIL : CL_ERROR_NOTINITED;
}

}  // namespace

extern "C" {

int cryptInit(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> guard(lib.Lock);
  if (lib.Initialised) return CL_OK;
  if (ssh_init() != SSH_OK) return CL_ERROR_PARAM;
  lib.Initialised = true;
  return CL_OK;
}

int cryptEnd(void) {
  Library& lib = Lib();
  std::map<int, std::shared_ptr<Session>> left;
  {
    std::lock_guard<std::mutex> guard(lib.Lock);
    if (!lib.Initialised) return CL_ERROR_NOTINITED;
    left.swap(lib.Sessions);
    lib.Initialised = false;
  }
  left.clear();  // ends every session still open
  ssh_finalize();
  return CL_OK;
}

int cryptAddRandom(const void* data, int length) {
  if (!Lib().Initialised) return CL_ERROR_NOTINITED;
  // libssh draws on the system's randomness itself; a slow poll asks for nothing more.
  if (length == CL_RANDOM_SLOWPOLL) return CL_OK;
  if (data == nullptr || length <= 0) return CL_ERROR_PARAM;
  return CL_OK;
}

int cryptCreateSession(int* session, int user, int type) {
  Library& lib = Lib();
  if (session == nullptr) return CL_ERROR_PARAM;
  *session = 0;
  if (user != CL_UNUSED_USER) return CL_ERROR_PARAM;
  if (type != CL_SESSION_SSH)
    return type == CL_SESSION_SSH_SERVER ? CL_ERROR_NOTAVAIL : CL_ERROR_PARAM;
  std::lock_guard<std::mutex> guard(lib.Lock);
  if (!lib.Initialised) return CL_ERROR_NOTINITED;
  auto s = std::make_shared<Session>();
  s->Type = type;
  int handle = lib.NextHandle++;
  lib.Sessions[handle] = std::move(s);
  *session = handle;
  return CL_OK;
}

int cryptDestroySession(int session) {
  Library& lib = Lib();
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> guard(lib.Lock);
    auto it = lib.Sessions.find(session);
    if (it == lib.Sessions.end()) return CL_ERROR_NOTFOUND;
    s = std::move(it->second);
    lib.Sessions.erase(it);
  }
  std::lock_guard<std::mutex> guard(s->Lock);
  s->Close();
  return CL_OK;
}

int cryptSetAttribute(int object, int attribute, int value) {
  auto s = Find(object);
  if (s == nullptr) return CL_ERROR_NOTFOUND;
  std::lock_guard<std::mutex> guard(s->Lock);
  switch (attribute) {
    case CL_SESSINFO_NETWORKSOCKET:
      if (value < 0) return s->Fail(CL_ERROR_PARAM, "Bad socket");
      if (s->Active) return s->Fail(CL_ERROR_STATE, "The session is active");
      s->Socket = value;
      return CL_OK;
    case CL_OPTION_READTIMEOUT:
    case CL_OPTION_WRITETIMEOUT:
      if (value < 0 || value > 3600) return s->Fail(CL_ERROR_PARAM, "Bad time-out");
      (attribute == CL_OPTION_READTIMEOUT ? s->ReadTimeout : s->WriteTimeout) = value;
      return CL_OK;
    case CL_SESSINFO_OLDER_ALGORITHMS:
      if (value != 0 && value != 1) return s->Fail(CL_ERROR_PARAM, "Bad value");
      if (s->Active) return s->Fail(CL_ERROR_STATE, "The session is active");
      s->AllowOlder = value == 1;
      return CL_OK;
    case CL_SESSINFO_ACTIVE:
      if (value != 0) return s->Activate();
      if (!s->Active) return s->Fail(CL_ERROR_STATE, "The session is not active");
      s->Close();
      return CL_OK;
    default:
      return s->Fail(CL_ERROR_PARAM, "Unknown attribute");
  }
}

int cryptSetAttributeString(int object, int attribute, const void* value, int length) {
  auto s = Find(object);
  if (s == nullptr) return CL_ERROR_NOTFOUND;
  std::lock_guard<std::mutex> guard(s->Lock);
  if (value == nullptr || length <= 0 || length > 1024)
    return s->Fail(CL_ERROR_PARAM, "Bad attribute value");
  if (s->Active) return s->Fail(CL_ERROR_STATE, "The session is active");
  const char* text = static_cast<const char*>(value);
  switch (attribute) {
    case CL_SESSINFO_USERNAME:
    case CL_SESSINFO_PASSWORD:
      // A NUL would cut the text short inside libssh.
      if (std::memchr(text, 0, static_cast<size_t>(length)) != nullptr)
        return s->Fail(CL_ERROR_PARAM, "Bad attribute value");
      (attribute == CL_SESSINFO_USERNAME ? s->UserName : s->Password)
          .assign(text, static_cast<size_t>(length));
      return CL_OK;
    case CL_SESSINFO_SERVER_FINGERPRINT:
      if (length != FingerprintSize) return s->Fail(CL_ERROR_PARAM, "Bad fingerprint size");
      s->ExpectedFingerprint.assign(text, text + length);
      return CL_OK;
    default:
      return s->Fail(CL_ERROR_PARAM, "Unknown attribute");
  }
}

int cryptGetAttribute(int, int, int* value) {
  if (value != nullptr) *value = 0;
  return NotAvailable();
}

int cryptGetAttributeString(int object, int attribute, void* value, int* length) {
  if (length == nullptr) return CL_ERROR_PARAM;
  auto s = Find(object);
  if (s == nullptr) return CL_ERROR_NOTFOUND;
  std::lock_guard<std::mutex> guard(s->Lock);
  std::string bytes;
  switch (attribute) {
    case CL_ATTR_ERRORMESSAGE:
      if (s->LastError.empty()) return CL_ERROR_NOTFOUND;
      bytes = s->LastError;
      break;
    case CL_SESSINFO_SERVER_FINGERPRINT:
      if (s->Fingerprint.empty()) return CL_ERROR_NOTFOUND;
      bytes.assign(s->Fingerprint.begin(), s->Fingerprint.end());
      break;
    default:
      return CL_ERROR_PARAM;
  }
  // Without a buffer the caller learns the length; with one it must have room for it.
  if (value != nullptr) std::memcpy(value, bytes.data(), bytes.size());
  *length = static_cast<int>(bytes.size());
  return CL_OK;
}

int cryptPushData(int envelope, const void* data, int length, int* copied) {
  if (copied == nullptr) return CL_ERROR_PARAM;
  *copied = 0;
  auto s = Find(envelope);
  if (s == nullptr) return CL_ERROR_NOTFOUND;
  std::lock_guard<std::mutex> guard(s->Lock);
  if (!s->Active) return s->Fail(CL_ERROR_STATE, "The session is not active");
  if (length < 0 || (data == nullptr && length > 0)) return s->Fail(CL_ERROR_PARAM, "Bad data");
  if (length == 0) return CL_OK;
  if (s->NeverWait()) {
    // What an earlier push left in libssh goes first; while it cannot, nothing more is
    // taken, so that libssh never holds more than one push's worth the server has not read.
    const int rc = ssh_blocking_flush(s->Ssh, 0);
    if (rc == SSH_AGAIN) return CL_OK;
    if (rc != SSH_OK) return s->FailSsh(CL_ERROR_WRITE, "Write");
    // The session never waits: the channel takes what its window has room for.
    const int n = ssh_channel_write(s->Channel, data, static_cast<uint32_t>(length));
    if (n == SSH_ERROR) return s->FailSsh(CL_ERROR_WRITE, "Write");
    *copied = std::max(n, 0);
    return CL_OK;
  }
  // A write waits for room in the channel (at most the write time-out), then the session
  // goes back to never waiting.
  ssh_set_blocking(s->Ssh, 1);
  int n = ssh_channel_write(s->Channel, data, static_cast<uint32_t>(length));
  ssh_set_blocking(s->Ssh, 0);
  if (n == SSH_ERROR) return s->FailSsh(CL_ERROR_WRITE, "Write");
  if (n == 0) return s->Fail(CL_ERROR_TIMEOUT, "The server took no data within the time-out");
  *copied = n;
  return CL_OK;
}

int cryptFlushData(int envelope) {
  auto s = Find(envelope);
  if (s == nullptr) return CL_ERROR_NOTFOUND;
  std::lock_guard<std::mutex> guard(s->Lock);
  if (!s->Active) return s->Fail(CL_ERROR_STATE, "The session is not active");
  // Without a time-out this sends what the network takes now.
  int rc = ssh_blocking_flush(s->Ssh, s->WriteTimeout * 1000);
  if (rc == SSH_OK) return CL_OK;
  if (rc == SSH_AGAIN)
    return s->Fail(CL_ERROR_TIMEOUT,
                   s->NeverWait() ? "Bytes wait to be sent" : "Flush did not finish in time");
  return s->FailSsh(CL_ERROR_WRITE, "Flush");
}

int cryptPopData(int envelope, void* data, int length, int* copied) {
  if (copied == nullptr) return CL_ERROR_PARAM;
  *copied = 0;
  auto s = Find(envelope);
  if (s == nullptr) return CL_ERROR_NOTFOUND;
  std::lock_guard<std::mutex> guard(s->Lock);
  if (!s->Active) return s->Fail(CL_ERROR_STATE, "The session is not active");
  if (data == nullptr || length <= 0) return s->Fail(CL_ERROR_PARAM, "Bad buffer");
  return Pop(*s, data, length, copied);
}

int cryptCreateContext(int* context, int, int) {
  if (context != nullptr) *context = 0;
  return NotAvailable();
}
int cryptDestroyContext(int) {
  return NotAvailable();
}
int cryptGenerateKey(int) {
  return NotAvailable();
}
int cryptEncrypt(int, void*, int) {
  return NotAvailable();
}
int cryptDecrypt(int, void*, int) {
  return NotAvailable();
}
int cryptKeysetOpen(int* keyset, int, int, const char*, int) {
  if (keyset != nullptr) *keyset = 0;
  return NotAvailable();
}
int cryptKeysetClose(int) {
  return NotAvailable();
}
int cryptAddPrivateKey(int, int, const char*) {
  return NotAvailable();
}
int cryptGetPrivateKey(int, int* context, int, const char*, const char*) {
  if (context != nullptr) *context = 0;
  return NotAvailable();
}
int cryptAddPublicKey(int, int) {
  return NotAvailable();
}
int cryptGetPublicKey(int, int* context, int, const char*) {
  if (context != nullptr) *context = 0;
  return NotAvailable();
}
int cryptCreateCert(int* certificate, int, int) {
  if (certificate != nullptr) *certificate = 0;
  return NotAvailable();
}
int cryptDestroyCert(int) {
  return NotAvailable();
}
#ifndef CL_LEAVE_OUT_SIGNCERT
// The test build "libcl_lacking.so" leaves this one out, as an incomplete library would.
int cryptSignCert(int, int) {
  return NotAvailable();
}
#endif

}  // extern "C"
