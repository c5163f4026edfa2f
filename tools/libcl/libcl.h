#pragma once
// The entry points, attribute numbers and status codes of the stand-in crypto library
// Warden loads for SSH. Only an SSH client session is real; the key, keyset, certificate
// and envelope calls exist so that a loader finds every name, and refuse with
// ClStatus::NotAvailable.
#ifdef __cplusplus
extern "C" {
#endif

#define CL_API __attribute__((visibility("default")))

// Status codes: 0 is success, everything else a negative code.
enum {
  CL_OK = 0,
  CL_ERROR_PARAM = -2,           // a bad argument or attribute value
  CL_ERROR_NOTINITED = -10,      // cryptInit has not been called
  CL_ERROR_NOTAVAIL = -11,       // the stand-in does not provide this
  CL_ERROR_NOTFOUND = -12,       // no such handle, or the attribute is not set
  CL_ERROR_OLDALGORITHMS = -13,  // the server offers only older algorithms, not allowed here
  CL_ERROR_WRONGKEY = -16,       // the server's host key is not the expected one
  CL_ERROR_AUTH = -17,           // the server refused the user name and password
  CL_ERROR_STATE = -20,          // the session is (or is not) active already
  CL_ERROR_OVERFLOW = -21,       // the caller's buffer is too small
  CL_ERROR_COMPLETE = -24,       // the remote side ended the session
  CL_ERROR_TIMEOUT = -25,        // a write or flush did not finish within the write time-out
  CL_ERROR_BADDATA = -32,        // the peer broke the protocol
  CL_ERROR_READ = -41,           // the connection failed while reading
  CL_ERROR_WRITE = -42,          // the connection failed while writing
};

// Special values.
enum {
  CL_UNUSED_USER = -101,      // "no user object" for the create calls
  CL_RANDOM_SLOWPOLL = -301,  // cryptAddRandom: gather from the system's sources
  CL_SESSION_SSH = 1,         // an SSH client session
  CL_SESSION_SSH_SERVER = 2,  // an SSH server session (not provided)
};

// Attributes.
enum {
  CL_ATTR_ERRORMESSAGE = 12,    // text: the last error of this object
  CL_OPTION_READTIMEOUT = 138,  // seconds a read waits; 0 never waits
  // Seconds a write or flush may take. 0 never waits: a push takes what the channel and
  // the network take now (perhaps nothing, which is no error), and a flush that leaves
  // bytes unsent answers CL_ERROR_TIMEOUT; later pushes, flushes and pops send them on.
  CL_OPTION_WRITETIMEOUT = 139,
  CL_SESSINFO_ACTIVE = 6001,  // 1 activates (handshake, login, shell), 0 ends
  CL_SESSINFO_USERNAME = 6003,
  CL_SESSINFO_PASSWORD = 6004,
  // The SHA-256 of the server's host key (32 bytes). Set before activation, the handshake
  // stops before the login when the server presents another key; after activation it
  // reads back the key the server presented.
  CL_SESSINFO_SERVER_FINGERPRINT = 6010,
  CL_SESSINFO_NETWORKSOCKET = 6014,  // a connected TCP descriptor; the caller keeps it
  // 1 lets this session also use the older algorithms servers of many years ago offer
  // alone (SHA-1 Diffie-Hellman key exchange, "ssh-rsa" host keys, CBC ciphers, HMAC-SHA1),
  // after the current ones; 0 (the default) does not. Set before activation.
  CL_SESSINFO_OLDER_ALGORITHMS = 6030,
};

CL_API int cryptInit(void);
CL_API int cryptEnd(void);
CL_API int cryptAddRandom(const void* data, int length);

CL_API int cryptCreateSession(int* session, int user, int type);
CL_API int cryptDestroySession(int session);
CL_API int cryptSetAttribute(int object, int attribute, int value);
CL_API int cryptSetAttributeString(int object, int attribute, const void* value, int length);
CL_API int cryptGetAttribute(int object, int attribute, int* value);
CL_API int cryptGetAttributeString(int object, int attribute, void* value, int* length);
CL_API int cryptPushData(int envelope, const void* data, int length, int* copied);
CL_API int cryptFlushData(int envelope);
CL_API int cryptPopData(int envelope, void* data, int length, int* copied);

CL_API int cryptCreateContext(int* context, int user, int algorithm);
CL_API int cryptDestroyContext(int context);
CL_API int cryptGenerateKey(int context);
CL_API int cryptEncrypt(int context, void* data, int length);
CL_API int cryptDecrypt(int context, void* data, int length);
CL_API int cryptKeysetOpen(int* keyset, int user, int type, const char* name, int options);
CL_API int cryptKeysetClose(int keyset);
CL_API int cryptAddPrivateKey(int keyset, int key, const char* password);
CL_API int cryptGetPrivateKey(int keyset, int* context, int idType, const char* id,
                              const char* password);
CL_API int cryptAddPublicKey(int keyset, int certificate);
CL_API int cryptGetPublicKey(int keyset, int* context, int idType, const char* id);
CL_API int cryptCreateCert(int* certificate, int user, int type);
CL_API int cryptDestroyCert(int certificate);
CL_API int cryptSignCert(int certificate, int signContext);

#ifdef __cplusplus
}
#endif
