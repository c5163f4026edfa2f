#pragma once
// The command line: Warden runs with no arguments; "--help" and "--version" print a text
// and end before anything else happens (no owner switch, no terminal, no file read).
#include <string>
#include <vector>

namespace warden {

enum class CommandLineAction { Run, Help, Version, Error };

struct CommandLine {
  CommandLineAction Action = CommandLineAction::Run;
  std::string Output;  // for standard output (Help, Version) or standard error (Error)
  int ExitCode = 0;    // when the action is not Run
};

inline constexpr int UsageExitCode = 2;

// What the arguments after the program's name ask for.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string VersionText();
std::string UsageText();

}  // namespace warden
