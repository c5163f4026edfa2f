#pragma once
// The SSH library, loaded at run time when it is present: "libs/libcl.so" under the
// working directory, else "libcl.so" from the library path. Without it (or with a copy
// that lacks an entry point, or whose start fails) SSH is unavailable for the whole run
// and everything else works. Loaded once at start, unloaded at the very end.
#include <cstdint>
#include <mutex>
#include <string>

namespace warden {

// Status codes, attribute numbers and special values the calls pass.
namespace crypt {
inline constexpr int Ok = 0;
// The server offers only older algorithms, which the session was not allowed to use.
inline constexpr int ErrorOlderAlgorithms = -13;
inline constexpr int ErrorWrongKey = -16;  // the server's host key is not the one expected
inline constexpr int ErrorAuth = -17;      // the server refused the user name or password
inline constexpr int ErrorComplete = -24;  // the remote ended the session
inline constexpr int ErrorTimeout = -25;
inline constexpr int ErrorBadData = -32;
inline constexpr int ErrorRead = -41;
inline constexpr int UnusedUser = -101;
inline constexpr int RandomSlowPoll = -301;
inline constexpr int SessionSshServer = 2;
inline constexpr int SessionSshClient = 1;
inline constexpr int AttrErrorMessage = 12;
inline constexpr int OptionReadTimeout = 138;
inline constexpr int OptionWriteTimeout = 139;
inline constexpr int SessActive = 6001;
inline constexpr int SessUserName = 6003;
inline constexpr int SessPassword = 6004;
// The SHA-256 of the server's host key, 32 bytes: set before activation it is the key the
// server must present (the handshake stops before the login otherwise); read after
// activation it is the key the server did present.
inline constexpr int SessServerFingerprint = 6010;
inline constexpr int SessNetworkSocket = 6014;
// 1 before activation: the session may also use the older algorithms (SHA-1 key
// exchange, "ssh-rsa" host keys, CBC ciphers) that servers of many years ago offer alone.
inline constexpr int SessOlderAlgorithms = 6030;
inline constexpr int FingerprintSize = 32;
}  // namespace crypt

// The library's entry points, in the order they are looked up.
struct TCryptEntryPoints {
  int (*cryptInit)();
  int (*cryptEnd)();
  int (*cryptAddRandom)(const void* data, int length);
  int (*cryptCreateSession)(int* session, int user, int type);
  int (*cryptDestroySession)(int session);
  int (*cryptSetAttribute)(int object, int attribute, int value);
  int (*cryptSetAttributeString)(int object, int attribute, const void* value, int length);
  int (*cryptGetAttribute)(int object, int attribute, int* value);
  int (*cryptGetAttributeString)(int object, int attribute, void* value, int* length);
  int (*cryptCreateContext)(int* context, int user, int algorithm);
  int (*cryptDestroyContext)(int context);
  int (*cryptGenerateKey)(int context);
  int (*cryptKeysetOpen)(int* keyset, int user, int type, const char* name, int options);
  int (*cryptKeysetClose)(int keyset);
  int (*cryptAddPrivateKey)(int keyset, int key, const char* password);
  int (*cryptGetPrivateKey)(int keyset, int* context, int idType, const char* id,
                            const char* password);
  int (*cryptCreateCert)(int* certificate, int user, int type);
  int (*cryptDestroyCert)(int certificate);
  int (*cryptSignCert)(int certificate, int signContext);
  int (*cryptAddPublicKey)(int keyset, int certificate);
  int (*cryptPushData)(int envelope, const void* data, int length, int* copied);
  int (*cryptFlushData)(int envelope);
  int (*cryptPopData)(int envelope, void* data, int length, int* copied);
  int (*cryptGetPublicKey)(int keyset, int* context, int idType, const char* id);
  int (*cryptEncrypt)(int context, void* data, int length);
  int (*cryptDecrypt)(int context, void* data, int length);
};

inline constexpr int CryptEntryPointCount = 26;
extern const char* const CryptEntryPointNames[CryptEntryPointCount];

// True when the library was loaded, every entry point was found and cryptInit succeeded.
bool CryptlibLoaded();
// The entry points; only meaningful while CryptlibLoaded().
const TCryptEntryPoints& Crypt();
// Held around every data transfer call into the library.
std::mutex& CryptLock();

// Loads the library once (later calls do nothing) and returns CryptlibLoaded().
bool LoadCryptlib();
// Ends and unloads the library when it is loaded.
void UnloadCryptlib();

// The text for a status code.
std::string CryptErrorText(int status);
// The session's last error message; empty when there is none or no library.
std::string CryptErrorMessage(int session);

}  // namespace warden
