/*
 * Hands out an SSH client socket that is set up but not yet connected. SecureWanted is set before
 * the caller gets it, so its Connect succeeds only when the SSH session starts too.
 */
#include "net/ssh_factory.h"

#include "net/cryptlib.h"
#include "net/socket_ssl.h"

namespace warden {

bool SshAvailable() {
  return CryptlibLoaded();
}

std::unique_ptr<TSocket> CreateSshSocket(int32_t inSize, int32_t outSize, const std::string& user,
                                         const std::string& password, SshAlgorithms algorithms) {
  if (!CryptlibLoaded()) return nullptr;
  auto socket = std::make_unique<TSocketSSL>(inSize, outSize);
  socket->SecureWanted = true;
  socket->SessionType = crypt::SessionSshClient;
  socket->UserName = user;
  socket->Password = password;
  socket->AllowOlderAlgorithms = algorithms == SshAlgorithms::AllowOlder;
  return socket;
}

}  // namespace warden
