// tarpon_sim: a stand-in for the BBS on a machine without one.
//
//   tarpon_sim create DIR [--nodes N] [--history-days D] [--seed S] [--utf8]
//                         [--today YYYY-MM-DD]
//   tarpon_sim run DIR [--mode scripted|lively] [--control FIFO] [--seed S]
//                      [--pipe-prefix PREFIX]
//   tarpon_sim serve DIR [--port N] [--max-callers N]
//   tarpon_sim phonebook FILE --port N [--host H] [--name NAME] [--user U] [--password P]
//
// "create" lays out a BBS directory; "run" plays its nodes; "serve" answers telnet callers
// on a loopback port; "phonebook" writes a Warden phone book with an entry for the
// telnet port (see README.md here).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/text_utils.h"
#include "tarpon_sim/bbs_creator.h"
#include "tarpon_sim/node_simulator.h"
#include "tarpon_sim/phone_book_writer.h"
#include "tarpon_sim/telnet_server.h"

namespace {

using namespace warden;

// Kept by hand beside the parsing loops below: a new option needs a change in both.
constexpr const char* Usage =
    "usage: tarpon_sim create DIR [--nodes N] [--history-days D] [--seed S] [--utf8]\n"
    "                             [--today YYYY-MM-DD]\n"
    "       tarpon_sim run DIR [--mode scripted|lively] [--control FIFO] [--seed S]\n"
    "                          [--pipe-prefix PREFIX]\n"
    "       tarpon_sim serve DIR [--port N] [--max-callers N]\n"
    "       tarpon_sim phonebook FILE --port N [--host H] [--name NAME] [--user U]\n"
    "                            [--password P]\n";

// For mistakes on the command line, hence the usage text. Failures of the work itself print their
// message alone; both give exit code 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "tarpon_sim: %s\n%s", message.c_str(), Usage);
  return 1;
}

// Whole decimal numbers only: "12x" is refused instead of being read as 12.
bool ParseNumber(const std::string& text, long long& value) {
  // strtoll would stop at the terminator of an empty text, and the test below would take that for
  // a valid 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // Signs and leading blanks are accepted, and a number too large comes back as the largest long
  // long. The callers' range checks have to refuse what they cannot use.
  value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

bool ParseDate(const std::string& text, CivilDate& date) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra %c catches trailing text: "2024-05-01x" fills four fields instead of three.
  // One-digit months and days pass.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (m < 1 || m > 12 || d < 1 || y < 1980 || y > 2107) return false;
  // Written before the last check, so the caller must not use date after a false result.
  date = {y, m, d};
  // Reject days the month does not have (2023-02-29 and the like).
  CivilDate back = DayNumberToCivil(CivilToDayNumber(date));
  // A day beyond the end of its month does not survive the way to a day number and back unchanged.
  return back.Year == y && back.Month == m && back.Day == d;
}

// args[0] is the directory, which main has made sure of; options start at 1. Options may come in
// any order, and a repeated one overrides the earlier value.
int RunCreate(const std::vector<std::string>& args) {
  CreateOptions options;
  options.Directory = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Bound before ++i moves on to the value, so the error below names the option and not its bad
    // value. In the conditions hasValue must stand before args[++i], or a last option without a
    // value would read past the end.
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    long long value = 0;
    if (a == "--utf8") {
      options.Utf8 = true;
    } else if (a == "--nodes" && hasValue && ParseNumber(args[++i], value)) {
      // Checked as long long, before the cast to int could cut a large number down to one that
      // looks valid.
      if (value < 0 || value > 254) return Fail("--nodes must be 0 to 254");
      options.Nodes = static_cast<int>(value);
    } else if (a == "--history-days" && hasValue && ParseNumber(args[++i], value)) {
      if (value < 0 || value > 20000) return Fail("--history-days must be 0 to 20000");
      options.HistoryDays = static_cast<int>(value);
    } else if (a == "--seed" && hasValue && ParseNumber(args[++i], value)) {
      // No range check: a negative seed wraps, -1 becoming the largest 64-bit value.
      options.Seed = static_cast<uint64_t>(value);
    } else if (a == "--today" && hasValue && ParseDate(args[++i], options.Today)) {
      options.HaveToday = true;
    } else {
      return Fail("bad option " + a);
    }
  }
  TBbsCreator creator(options);
  if (!creator.Create()) {
    std::fprintf(stderr, "tarpon_sim: %s\n", creator.Error.c_str());
    return 1;
  }
  return 0;
}

// The options are complete before the simulator is built from them, and Run is reached only after
// a successful Open. Its result becomes the exit code.
int RunNodes(const std::vector<std::string>& args) {
  RunOptions options;
  options.Directory = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    long long value = 0;
    if (a == "--mode" && hasValue) {
      // The next word is taken as the value whatever it looks like: "--control --seed" would name
      // the FIFO "--seed".
      const std::string& mode = args[++i];
      if (mode == "scripted")
        options.Lively = false;
      else if (mode == "lively")
        options.Lively = true;
      else
        return Fail("--mode must be scripted or lively");
    } else if (a == "--control" && hasValue) {
      options.Control = args[++i];
    } else if (a == "--pipe-prefix" && hasValue) {
      options.PipePrefix = args[++i];
    } else if (a == "--seed" && hasValue && ParseNumber(args[++i], value)) {
      options.Seed = static_cast<uint64_t>(value);
    } else {
      return Fail("bad option " + a);
    }
  }
  TNodeSimulator simulator(options);
  if (!simulator.Open()) {
    std::fprintf(stderr, "tarpon_sim: %s\n", simulator.Error.c_str());
    return 1;
  }
  return simulator.Run();
}

// Follows the same steps as RunNodes: parse, Open, then Run for the exit code.
int RunServe(const std::vector<std::string>& args) {
  ServeOptions options;
  options.Directory = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    long long value = 0;
    if (a == "--port" && hasValue && ParseNumber(args[++i], value)) {
      // Port 0 is accepted here, while phonebook asks for 1 or more because its entry has to name
      // a port to call.
      if (value < 0 || value > 65535) return Fail("--port must be 0 to 65535");
      options.Port = static_cast<int>(value);
    } else if (a == "--max-callers" && hasValue && ParseNumber(args[++i], value)) {
      if (value < 1 || value > 253) return Fail("--max-callers must be 1 to 253");
      options.MaxCallers = static_cast<int>(value);
    } else {
      return Fail("bad option " + a);
    }
  }
  TTelnetServer server(options);
  if (!server.Open()) {
    std::fprintf(stderr, "tarpon_sim: %s\n", server.Error.c_str());
    return 1;
  }
  return server.Run();
}

// Starts from an entry for the local simulator and lets options replace its parts. args[0] is the
// file to write, not a directory.
int RunPhoneBook(const std::vector<std::string>& args) {
  PhoneBookSystem bbs;
  bbs.Name = "Tarpon BBS (simulator)";
  bbs.Address = "127.0.0.1";
  bbs.Protocol = 1;
  bbs.IPType = 0;  // the simulator listens on IPv4 loopback only
  // Remembers that --port was given, since the port is the one option without a usable default
  // here.
  bool havePort = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    long long value = 0;
    if (a == "--port" && hasValue && ParseNumber(args[++i], value)) {
      if (value < 1 || value > 65535) return Fail("--port must be 1 to 65535");
      bbs.Port = static_cast<int>(value);
      havePort = true;
    } else if (a == "--host" && hasValue) {
      bbs.Address = args[++i];
    } else if (a == "--name" && hasValue) {
      bbs.Name = args[++i];
    } else if (a == "--user" && hasValue) {
      bbs.User = args[++i];
    } else if (a == "--password" && hasValue) {
      bbs.Password = args[++i];
    } else {
      return Fail("bad option " + a);
    }
  }
  if (!havePort) return Fail("phonebook needs --port");
  std::string error;
  // Checked before Write, so an entry that is refused leaves the file untouched. The refusal comes
  // from option values and shows the usage; a write error does not.
  if (!TPhoneBookWriter::Check(bbs, error)) return Fail(error);
  if (!TPhoneBookWriter::Write(args[0], TPhoneBookWriter::Text({bbs}), error)) {
    std::fprintf(stderr, "tarpon_sim: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Two words are needed so that args[0] still exists once the command is taken off; the Run
  // functions read it without a check.
  if (args.size() < 2) return Fail("missing command or directory");
  std::string command = args.front();
  // From here on args[0] is the directory or file and the options follow.
  args.erase(args.begin());
  if (command == "create") return RunCreate(args);
  if (command == "run") return RunNodes(args);
  if (command == "serve") return RunServe(args);
  if (command == "phonebook") return RunPhoneBook(args);
  return Fail("unknown command " + command);
}
