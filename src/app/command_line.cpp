#include "app/command_line.h"

#include "app/version.h"

namespace warden {

namespace {

// An argument is echoed in the error line; control bytes in it must not act on the
// terminal the line is shown on.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    shown += (byte < 32 || byte == 127) ? '?' : c;
  }
  return shown;
}

}  // namespace

std::string VersionText() {
  return std::string("warden ") + WARDEN_VERSION + "\n";
}

std::string UsageText() {
  // Short enough for the 25 lines of the terminal Warden runs in.
  return "Usage: warden            start Warden (no arguments)\n"
         "       warden --help     show this text\n"
         "       warden --version  show the version\n"
         "\n"
         "The sysop's console for a multi-node Tarpon BBS: node monitor, call statistics,\n"
         "snoop, chat, and a telnet, RLOGIN and SSH terminal client with ZModem.\n"
         "\n"
         "Start it in the BBS directory (where tarpon.dat lies), or anywhere with the\n"
         "environment variable tarponbbs naming that directory:\n"
         "  cd /bbs && warden\n"
         "  tarponbbs=/bbs warden\n"
         "\n"
         "Files in the current directory: tarpon.dat (else in $tarponbbs), warden.ini\n"
         "(settings), warden.phn (phone book), warden.hosts (SSH host keys), warden (its\n"
         "owner becomes Warden's), libs/libcl.so (the SSH library); and the BBS's node,\n"
         "chat and history files.\n"
         "\n"
         "Exit codes: 0 normal end, 1 start-up error, 2 bad arguments, 128+N signal N.\n"
         "More in warden(1).\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty()) return line;
  if (args.size() == 1 && args[0] == "--help") {
    line.Action = CommandLineAction::Help;
    line.Output = UsageText();
    return line;
  }
  if (args.size() == 1 && args[0] == "--version") {
    line.Action = CommandLineAction::Version;
    line.Output = VersionText();
    return line;
  }
  line.Action = CommandLineAction::Error;
  line.ExitCode = UsageExitCode;
  const bool known = args[0] == "--help" || args[0] == "--version";
  line.Output = known ? "warden: " + Printable(args[0]) + " takes no further arguments\n"
                      : "warden: unknown argument '" + Printable(args[0]) + "'\n";
  line.Output += "Try 'warden --help'.\n";
  return line;
}

}  // namespace warden
