// The command line from any bytes: the input split at NUL bytes into arguments, as the
// kernel hands them over. Whatever they are, the answer is to run (no arguments), a text
// with exit code 0 (exactly "--help" or "--version") or an error with exit code 2, and
// no text it prints carries a control byte other than the line end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace warden;
  std::vector<std::string> args;
  if (size > 0) {
    args.emplace_back();
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0)
        args.emplace_back();
      else
        args.back() += static_cast<char>(data[i]);
    }
  }
  const CommandLine line = ParseCommandLine(args);
  switch (line.Action) {
    case CommandLineAction::Run:
      Check(args.empty() && line.ExitCode == 0);
      break;
    case CommandLineAction::Help:
      Check(args.size() == 1 && args[0] == "--help" && line.ExitCode == 0 &&
            line.Output == UsageText());
      break;
    case CommandLineAction::Version:
      Check(args.size() == 1 && args[0] == "--version" && line.ExitCode == 0 &&
            line.Output == VersionText());
      break;
    case CommandLineAction::Error:
      Check(!args.empty() && line.ExitCode == UsageExitCode && !line.Output.empty());
      break;
  }
  for (const char c : line.Output) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte == '\n' || (byte >= 32 && byte != 127));
  }
  return 0;
}
