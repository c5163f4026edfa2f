#pragma once
// Where the terminal client gets its SSH connections. SSH runs over an outside library
// loaded at start (net/cryptlib.h); without it there are none, and callers show that SSH
// cannot be used.
#include <cstdint>
#include <memory>
#include <string>

#include "net/socket.h"

namespace warden {

// True when SSH connections can be made.
bool SshAvailable();

// Which algorithms a connection may use: what the library holds safe today, or also the
// older ones some servers still offer alone (SHA-1 key exchange, "ssh-rsa", CBC).
enum class SshAlgorithms { Current, AllowOlder };

// A socket that speaks SSH as a client with the given login once connected (a
// TSocketSSL; the server's host key is remembered in "warden.hosts" in the working
// directory, beside the phone book), or nullptr when SSH is not available.
std::unique_ptr<TSocket> CreateSshSocket(int32_t inSize, int32_t outSize, const std::string& user,
                                         const std::string& password,
                                         SshAlgorithms algorithms = SshAlgorithms::Current);

}  // namespace warden
