/*
 * Checks ParseCommandLine through what it returns: an action, an exit code and the text to print.
 * A table fixes which argument lists are accepted, and further tests look at the help and version
 * texts and at how a rejected argument is quoted back.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version.h"

namespace warden {
namespace {

// Options must match in full and stand alone: short forms, other letter case, a trailing "=" or a
// second argument all give an error with exit code 2.
TEST(ParseCommandLine, OnlyNoArgumentsHelpAndVersionAreTaken) {
  struct Case {
    std::vector<std::string> Args;
    CommandLineAction Action;
    int ExitCode;
  };
  const Case cases[] = {
      {{}, CommandLineAction::Run, 0},
      {{"--help"}, CommandLineAction::Help, 0},
      {{"--version"}, CommandLineAction::Version, 0},
      {{"-h"}, CommandLineAction::Error, 2},
      {{"-V"}, CommandLineAction::Error, 2},
      {{"--HELP"}, CommandLineAction::Error, 2},
      {{"--help="}, CommandLineAction::Error, 2},
      {{""}, CommandLineAction::Error, 2},
      {{"/bbs"}, CommandLineAction::Error, 2},
      {{"--help", "--version"}, CommandLineAction::Error, 2},
      {{"--version", "x"}, CommandLineAction::Error, 2},
      {{"x", "--help"}, CommandLineAction::Error, 2},
  };
  for (const Case& c : cases) {
    // Brackets around the arguments keep their limits visible in a failure message.
    std::string shown;
    for (const std::string& a : c.Args) shown += "[" + a + "]";
    const CommandLine line = ParseCommandLine(c.Args);
    EXPECT_EQ(line.Action, c.Action) << shown;
    EXPECT_EQ(line.ExitCode, c.ExitCode) << shown;
    if (c.Action == CommandLineAction::Error) {
      EXPECT_NE(line.Output.find("Try 'warden --help'."), std::string::npos) << shown;
    }
  }
}

TEST(ParseCommandLine, TextsSayWhatTheSysopNeeds) {
  EXPECT_EQ(ParseCommandLine({"--version"}).Output, std::string("warden ") + WARDEN_VERSION + "\n");
  const std::string usage = ParseCommandLine({"--help"}).Output;
  for (const char* needed : {"Usage: warden", "tarpon.dat", "tarponbbs", "warden.ini", "warden.phn",
                             "warden.hosts", "--version", "warden(1)"})
    EXPECT_NE(usage.find(needed), std::string::npos) << needed;
  // Every line fits the 80 columns Warden asks of its terminal.
  std::size_t start = 0;
  while (start < usage.size()) {
    // The line end itself is not counted in end - start, so 79 is the longest visible text, and a
    // last line without an end fails here.
    const std::size_t end = usage.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

TEST(ParseCommandLine, AnArgumentEchoedBackCannotActOnTheTerminal) {
  const CommandLine line = ParseCommandLine({"\x1b]52;c;AAAA\x07\x7f--x"});
  EXPECT_EQ(line.Action, CommandLineAction::Error);
  EXPECT_EQ(line.Output.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.Output.find('\x07'), std::string::npos);
  EXPECT_EQ(line.Output.find('\x7f'), std::string::npos);
  // Each of the three control bytes becomes one question mark and the printable rest stays. The
  // literal is split because two question marks followed by a minus sign form a trigraph in older
  // C++ standards.
  EXPECT_NE(line.Output.find("'?]52;c;AAAA?"
                             "?--x'"),
            std::string::npos)
      << line.Output;
}

}  // namespace
}  // namespace warden
