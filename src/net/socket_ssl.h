#pragma once
// An SSH connection: a TSocket whose TCP connection carries a session of the SSH library
// (net/cryptlib.h). Connect makes the TCP connection as TSocket does and then starts the
// session (handshake, host key check, password login, shell); from then on ReadBuf and
// WriteBuf go through the library, and a socket that wants SSH refuses plain transfers.
//
// Host keys: the first successful call to a host name and port records the server's key
// fingerprint in HostKeyFile; later calls hand the recorded fingerprint to the library
// before activation, which stops the handshake before the password is sent when the
// server presents another key.
#include <cstdint>
#include <string>
#include <vector>

#include "net/host_key_file.h"
#include "net/socket.h"

namespace warden {

class TSocketSSL : public TSocket {
 public:
  explicit TSocketSSL(int32_t inSize = DefaultSocketBufSize,
                      int32_t outSize = DefaultSocketBufSize);
  // Destroys the session, then frees the socket as TSocket does.
  ~TSocketSSL() override;

  // True when input is buffered, the descriptor becomes readable within ms, the library
  // may hold data the descriptor does not show (more than a buffer's worth was there, or
  // a write waited and took in what arrived), or a failure waits for the next ReadBuf.
  // ReadBuf and WriteBuf also fetch such data into an empty InBuf, so that callers who
  // look only at InPos / InFill see it too.
  bool WaitForData(int ms) override;
  int32_t ReadBuf(uint8_t* data, int32_t len) override;
  int32_t WriteBuf(const uint8_t* data, int32_t len) override;
  int32_t SendStr(const std::string& text) override;
  // Over a session the library never waits for the server: it takes what the channel and
  // the network take now, and the rest stays in the send queue, in order, for PumpOutput.
  // WriteBuf waits (with poll) until the queue and its own bytes have all gone.
  bool OfferOutput(const std::string& text) override;
  void PumpOutput() override;
  // Over a session, room comes in two ways: a descriptor that takes bytes the library
  // holds, or a server that opens the channel's window, which arrives as input. Only the
  // first needs the descriptor polled for writing.
  bool WaitsForRoom() const override;
  // Deactivates the session when there is one, then closes the connection.
  void Disconnect() override;
  // TSocket's Connect; when that succeeds and SecureWanted is set, the result of
  // StartSession.
  bool Connect(const std::string& host, int32_t port, int32_t timeLimit,
               const TAbortCheck& abortCheck) override;

  int32_t SessionHandle = 0;
  bool SessionActive = false;
  bool SecureWanted = false;
  int32_t SessionType = 2;
  std::string UserName;
  std::string Password;
  // Where the host key fingerprints are kept: beside the phone book.
  std::string HostKeyFile = THostKeyFile::DefaultPath;
  // Lets this connection also use the older algorithms that some servers offer alone;
  // off, the library offers only what it holds safe today.
  bool AllowOlderAlgorithms = false;
  // After a Connect that failed with HostKeyChanged: the fingerprint recorded, the one
  // the server presented (empty when the library could not say) and the line of
  // HostKeyFile that holds the old one.
  std::vector<uint8_t> RecordedKey;
  std::vector<uint8_t> PresentedKey;
  int HostKeyLine = 0;

 private:
  bool StartSession(int32_t port);
  // Reports a failed step: the status, the closed connection, the destroyed session.
  bool FailStep(int status, const std::string& text);
  void DestroySession();
  // Fills the empty InBuf from the library without waiting; a failure is kept for the
  // next ReadBuf.
  void Prefetch();
  // Offers data to the library without waiting and sends on what it holds; returns the
  // bytes it took, or -1 when the connection failed (reported, Connected cleared).
  int32_t PushNow(const uint8_t* data, int32_t len);
  // Sends all len bytes, waiting with poll while the server takes nothing, at most a
  // write stall's time since the last progress.
  int32_t PushAll(const uint8_t* data, int32_t len);
  void FailWrite(const char* what, int status);
  bool MayHaveMore = false;
  // The library holds bytes the descriptor has not taken yet.
  bool LibraryHoldsOutput = false;
  int PendingStatus = 0;
};

}  // namespace warden
