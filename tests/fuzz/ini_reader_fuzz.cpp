// The INI reader on any file content: lookups in both reading modes must end, stay in
// bounds and give back texts no longer than a line may be.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ini_reader.h"

namespace {

std::string ScratchFile() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/warden_ini_fuzz." +
         std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = ScratchFile();
  FILE* out = fopen(name.c_str(), "wb");
  if (out == nullptr) return 0;
  fwrite(data, 1, size, out);
  fclose(out);
  for (bool forward : {false, true}) {
    warden::TIniReader ini(name);
    ini.ForwardOnly = forward;
    const std::string text = ini.GetText("General", "transfer_dir", "");
    if (text.size() > 255) abort();
    (void)ini.GetNumberInRange("General", "autosnoop", 0, 0, 1);
    (void)ini.GetFlag("General", "auto_zmodem", true);
    (void)ini.GetText("Other", "id", "x");
    (void)ini.GetNumber("general", "AUTOSNOOP", -1);
  }
  unlink(name.c_str());
  return 0;
}
