// The host key list as a sysop may have edited it: any text, looked up for a few hosts;
// whatever is found must be a whole fingerprint that survives being written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/host_key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  struct Probe {
    const char* Host;
    int32_t Port;
  } probes[] = {{"localhost", 22}, {"bbs.example.org", 2222}, {"127.0.0.1", 22}, {"::1", 22}};
  for (const Probe& p : probes) {
    std::vector<uint8_t> fingerprint;
    if (warden::THostKeyFile::FindInText(text, p.Host, p.Port, fingerprint)) {
      if (fingerprint.size() != 32) std::abort();
      std::vector<uint8_t> back;
      if (!warden::THostKeyFile::ParseFingerprint(
              warden::THostKeyFile::FingerprintText(fingerprint), back) ||
          back != fingerprint)
        std::abort();
    }
  }
  std::vector<uint8_t> parsed;
  if (warden::THostKeyFile::ParseFingerprint(text, parsed) && parsed.size() != 32) std::abort();
  return 0;
}
