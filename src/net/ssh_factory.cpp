#include "net/ssh_factory.h"

namespace warden {

bool SshAvailable() {
  return false;
}

std::unique_ptr<TSocket> CreateSshSocket(int32_t, int32_t, const std::string&, const std::string&) {
  return nullptr;
}

}  // namespace warden
