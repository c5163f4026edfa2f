#pragma once
// What a node sends its caller: ANSI screens in code page 437, one per kind of activity,
// and the small pieces of output a caller sees while busy there. Every screen fits in
// lines 1-24, so a snoop status line on line 25 is never overwritten.
#include <string>
#include <vector>

namespace warden {

// One line of the "who is online" list: a node in use and what its caller does.
struct WhoEntry {
  int Node;
  std::string User, Action;
};

class TNodeScreens {
 public:
  enum class Area { MainMenu, Messages, Files, Doors, Bulletins, Mail, WhoIsOn, LoggingOn };

  // The area an action text belongs to ("Reading messages" is Messages, and so on).
  static Area AreaOf(const std::string& action);
  // The whole screen of the area, drawn from a cleared screen. `who` lists the nodes in use
  // for the "who is online" screen, in node order.
  static std::string Screen(int node, const std::string& user, const std::string& action,
                            const std::vector<WhoEntry>& who = {});
  // Output of the step-th moment of activity in the area (a new message, download
  // progress, a turn of the game, ...).
  static std::string Activity(const std::string& action, int step);
  // The menu key a caller presses to enter the area.
  static char MenuKey(Area area);

  // What a telnet caller sees before logging on: the BBS's banner, then the two prompts.
  static std::string LogonBanner(int node);
  static std::string AskName();
  static std::string AskPassword();
  // The command prompt on line 23, in the areas' style.
  static std::string Prompt(const std::string& text);
  // Hanging up on a caller who stopped typing, and on one who found every node in use.
  static std::string TimedOut();
  static std::string NodesBusy();

  static std::string ChatOpened();
  static std::string ChatClosed();
  static std::string Kicked();
  static std::string Goodbye(const std::string& user);
  // Characters echoed on the caller's screen during a chat, in the colour of their side.
  static std::string ChatEcho(const std::string& bytes, bool fromSysop);

  // ANSI helpers.
  static std::string At(int column, int line);
  static std::string Color(int attr);
};

}  // namespace warden
