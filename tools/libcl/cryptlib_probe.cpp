// Loads the SSH library as Warden does at start (libs/libcl.so under the working
// directory, else libcl.so from the library path) and says what happened:
// "loaded FILE" with the file the entry points came from, or "absent".
#include <dlfcn.h>

#include <cstdio>

#include "net/cryptlib.h"

int main() {
  if (!warden::LoadCryptlib()) {
    std::puts("absent");
    return 0;
  }
  Dl_info info{};
  const bool found =
      dladdr(reinterpret_cast<void*>(warden::Crypt().cryptInit), &info) != 0 && info.dli_fname;
  std::printf("loaded %s\n", found ? info.dli_fname : "?");
  warden::UnloadCryptlib();
  return warden::CryptlibLoaded() ? 1 : 0;
}
