/*
 * Runs one call as a state machine driven by bytes and by time. Receive passes bytes through
 * Decode, which turns them into keys; Key hands each to the handler of the current stage, and the
 * handlers append screens to Output and lines to Events. While a planned screen is pending, keys
 * wait in TypeAhead until Service has shown it. Service must therefore be called by the time
 * NextDeadline gives, and it also ends idle calls. End is the one way into the last stage.
 */
#include "tarpon_sim/caller_session.h"

#include <algorithm>
#include <cctype>

#include "support/text_utils.h"
#include "tarpon_sim/sim_log.h"

namespace warden {

namespace {

constexpr char Cr = '\r', Backspace = '\b', Delete = 127, Esc = 27;

char Upper(char c) {
  // toupper is undefined for negative values, which bytes from 128 up become where char is signed.
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

void TCallerSession::Start(int64_t nowMs) {
  // The idle time runs from the start of the call, so a caller who never types is timed out too.
  LastKeyMs = nowMs;
  Show(TNodeScreens::LogonBanner(Node) + TNodeScreens::AskName());
}

void TCallerSession::Receive(const std::string& data, int64_t nowMs) {
  // Telnet traffic alone (a keep-alive, a late answer) is not a caller typing.
  if (Now == Stage::Ended || data.empty()) return;
  LastKeyMs = nowMs;
  for (char c : data) Decode(c, nowMs);
}

// Turns the byte stream into keys: CR LF and CR NUL are one Enter (telnet's two ends of
// line), a lone LF is Enter too, and the escape sequences of cursor and function keys
// are dropped whole instead of arriving as letters.
void TCallerSession::Decode(char c, int64_t nowMs) {
  switch (Keys) {
    case KeyState::AfterCr:
      Keys = KeyState::Plain;
      // Only the partner of the CR is swallowed; any other byte goes on as a key of its own, so
      // two CRs are two Enters.
      if (c == '\n' || c == '\0') return;
      break;
    case KeyState::Escape:
      Keys = KeyState::Plain;
      if (c == '[' || c == 'O') {
        Keys = KeyState::EscapeBody;
        EscapeLength = 0;
        return;
      }
      // Any other byte after ESC is handled as if typed alone, and a second ESC starts over.
      break;
    case KeyState::EscapeBody:
      // A byte from 0x40 to 0x7E ends the sequence: in ESC [ 1 5 ~ the digits are skipped and the
      // tilde closes it. The length limit keeps a sequence that never ends from swallowing all
      // later keys.
      if ((c >= 0x40 && c <= 0x7E) || ++EscapeLength >= MaxEscape) Keys = KeyState::Plain;
      return;
    case KeyState::Plain:
      break;
  }
  if (c == Esc) {
    Keys = KeyState::Escape;
    return;
  }
  if (c == '\0') return;
  if (c == Cr) Keys = KeyState::AfterCr;
  if (c == '\n') c = Cr;
  // Keys also queue behind ones already waiting, so that none overtakes another. They are stored
  // decoded, which is why RunTypeAhead passes them to Key and not to Decode.
  if (!Planned.empty() || !TypeAhead.empty()) {
    if (TypeAhead.size() < MaxTypeAhead) TypeAhead += c;
    return;
  }
  Key(c, nowMs);
}

void TCallerSession::Key(char c, int64_t nowMs) {
  switch (Now) {
    case Stage::AskName:
      LineKey(c, Name, MaxName, false, nowMs);
      return;
    case Stage::AskPassword:
      LineKey(c, Password, MaxPassword, true, nowMs);
      return;
    case Stage::Menu:
      MenuKey(c, nowMs);
      return;
    case Stage::Messages:
    case Stage::Files:
    case Stage::Doors:
    case Stage::Reading:
      AreaKey(c, nowMs);
      return;
    case Stage::Transfer:  // the protocol has the line
    case Stage::Ended:
      return;
  }
}

void TCallerSession::LineKey(char c, std::string& line, std::size_t room, bool secret,
                             int64_t nowMs) {
  if (c == Backspace || c == Delete) {
    if (!line.empty()) {
      line.pop_back();
      // Step back, overwrite with a blank, step back again: a backspace alone would leave the
      // character on the screen.
      if (Echo) Show("\b \b");
    }
    return;
  }
  if (c != Cr) {
    auto b = static_cast<unsigned char>(c);
    // Control bytes are no part of a name; a leading blank is not either.
    if (b < 32 || (line.empty() && c == ' ') || line.size() >= room) return;
    line += c;
    if (Echo) Show(std::string(1, secret ? '*' : c));
    return;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (Now == Stage::AskName) {
    if (line.empty()) {
      Show(TNodeScreens::AskName());
      return;
    }
    Now = Stage::AskPassword;
    Show(TNodeScreens::AskPassword());
    return;
  }
  // Any non-empty password logs the caller on.
  if (line.empty()) {
    Show(TNodeScreens::AskPassword());
    return;
  }
  LoggedOnFlag = true;
  ActionText = "Logging on";
  Events.push_back("logon " + IntToText(Node) + " " + TSimLog::Quote(Name));
  Show(TNodeScreens::Screen(Node, Name, ActionText));
  Now = Stage::Menu;
  ActionText = "Main menu";
  // The stage is already Menu, but the planned screen holds keys back until it is shown: after
  // Enter at 5000 ms the menu is due at 6200. Its bytes are built now, and Action() says "Main
  // menu" from here on.
  Plan(nowMs + LogonPauseMs, TNodeScreens::Screen(Node, Name, ActionText));
}

void TCallerSession::MenuKey(char c, int64_t /*nowMs*/) {
  switch (Upper(c)) {
    case 'M':
    case 'R':
    case 'P':
      Enter("Reading messages", Upper(c));
      return;
    case 'F':
    case 'D':
    case 'U':
      Enter("Listing files", Upper(c));
      return;
    case 'X':
      Enter("Playing doors", 'X');
      return;
    case 'B':
      Enter("Reading bulletins", 'B');
      return;
    case 'E':
      Enter("Reading e-mail", 'E');
      return;
    case 'W':
      Enter("Who's online", 'W');
      return;
    case 'G':
      End(std::string(Echo ? "G\r\n" : "") + TNodeScreens::Goodbye(Name) + "\r\n");
      return;
    case Cr:
      Show(TNodeScreens::Prompt("Main Menu Command"));
      return;
    default:
      return;  // not on the menu
  }
}

void TCallerSession::Enter(const std::string& action, char key) {
  ActionText = action;
  // Each visit to an area begins its messages or door turns anew.
  ActivityStep = 0;
  std::vector<WhoEntry> who;
  // The area is derived from the action's wording, so the texts in MenuKey must stay ones that
  // AreaOf knows; the areas not named in the switch below become Reading.
  TNodeScreens::Area area = TNodeScreens::AreaOf(action);
  if (area == TNodeScreens::Area::WhoIsOn && Who) who = Who();
  Show((Echo ? std::string(1, key) + "\r\n" : std::string()) +
       TNodeScreens::Screen(Node, Name, action, who));
  switch (area) {
    case TNodeScreens::Area::Messages:
      Now = Stage::Messages;
      break;
    case TNodeScreens::Area::Files:
      Now = Stage::Files;
      break;
    case TNodeScreens::Area::Doors:
      Now = Stage::Doors;
      break;
    default:
      Now = Stage::Reading;
      break;
  }
}

void TCallerSession::ShowMenu() {
  ActionText = "Main menu";
  Now = Stage::Menu;
  Show(TNodeScreens::Screen(Node, Name, ActionText));
}

void TCallerSession::AreaKey(char c, int64_t /*nowMs*/) {
  char key = Upper(c);
  // Tested before the stages, so Q leaves every area; Enter leaves only the screens that are just
  // read.
  if (key == 'Q' || (Now == Stage::Reading && key == Cr)) {
    ShowMenu();
    return;
  }
  switch (Now) {
    case Stage::Messages:
      // The reader opened on the first message; N shows the ones after it.
      if (key == 'N') Show(TNodeScreens::Activity(ActionText, ++ActivityStep));
      return;
    case Stage::Files:
      if (key == 'D' || key == 'U') {
        const bool download = key == 'D';
        ActionText = download ? "Downloading files" : "Uploading files";
        if (Echo) Show(std::string(1, key));
        // From here Key drops whatever is typed, queued keys included, until TransferEnded. The
        // request stays in Requested until TakeTransfer collects it.
        Now = Stage::Transfer;
        Requested = download ? TransferKind::Download : TransferKind::Upload;
      }
      return;
    case Stage::Doors:
      if (key == 'T' || key == 'S' || key == 'F') {
        // The first turn is step 0, unlike the message reader, where the first N shows step 1.
        std::string turn = TNodeScreens::Activity(ActionText, ActivityStep++);
        // The turn begins with the key a caller typed; show the one this caller typed.
        if (!turn.empty()) turn[0] = key;
        if (!Echo && !turn.empty()) turn.erase(0, 1);
        Show(turn);
      }
      return;
    default:
      return;
  }
}

void TCallerSession::TransferStarted(const std::string& what) {
  // Colours are reset before each row is cleared, as many terminals fill the cleared part with the
  // current background.
  Show(TNodeScreens::At(3, 17) + "\x1b[0m\x1b[K" + TNodeScreens::Color(0x0F) + what +
       TNodeScreens::At(3, 18) + "\x1b[K" + TNodeScreens::Color(0x0E) +
       "Start your ZModem transfer now. Ctrl-X five times cancels." + TNodeScreens::Color(0x07) +
       TNodeScreens::At(1, 19));
}

void TCallerSession::TransferEnded(const std::string& result, bool ok, int64_t nowMs) {
  // A result that comes when no transfer is running must not move the caller to another stage.
  if (Now != Stage::Transfer) return;
  Now = Stage::Files;
  ActionText = "Listing files";
  LastKeyMs = nowMs;
  Show(TNodeScreens::At(3, 20) + "\x1b[0m\x1b[K" + TNodeScreens::Color(ok ? 0x0A : 0x0C) + result +
       TNodeScreens::Prompt("[D]ownload, [U]pload, [Q]uit"));
}

void TCallerSession::End(const std::string& bytes) {
  Show(bytes);
  Now = Stage::Ended;
  // Nothing may follow the goodbye, so pending screens and keys are discarded. The logoff line is
  // reported only for a caller whose logon was.
  Planned.clear();
  TypeAhead.clear();
  if (LoggedOnFlag) Events.push_back("logoff " + IntToText(Node));
  LoggedOnFlag = false;
}

void TCallerSession::RunTypeAhead(int64_t nowMs) {
  // Planned is tested before each key, since a key may itself plan a screen that the rest must
  // wait for. "FD" typed during the logon pause opens the file list and then asks for a download.
  while (Planned.empty() && !TypeAhead.empty() && Now != Stage::Ended) {
    char c = TypeAhead.front();
    TypeAhead.erase(0, 1);
    Key(c, nowMs);
  }
}

void TCallerSession::Service(int64_t nowMs) {
  if (Now == Stage::Ended) return;
  // Due screens come first, because they are what the waiting keys were held back for.
  while (!Planned.empty() && Planned.front().At <= nowMs) {
    Show(Planned.front().Bytes);
    Planned.pop_front();
  }
  RunTypeAhead(nowMs);
  // A long transfer is not an idle caller.
  if (Now == Stage::Transfer) LastKeyMs = nowMs;
  if (nowMs - LastKeyMs >= IdleLimitMs) End(TNodeScreens::TimedOut());
}

int64_t TCallerSession::NextDeadline() const {
  if (Now == Stage::Ended) return -1;
  int64_t next = LastKeyMs + IdleLimitMs;
  // With the last key at 5000 ms the idle limit falls at 605000, but a menu planned for 6200 comes
  // first. Waiting type-ahead needs no time of its own: after Service it remains only while
  // something is planned.
  if (!Planned.empty()) next = std::min(next, Planned.front().At);
  return next;
}

}  // namespace warden
