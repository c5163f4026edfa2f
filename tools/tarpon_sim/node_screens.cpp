#include "tarpon_sim/node_screens.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "console/ansi_colour.h"
#include "support/text_utils.h"

namespace warden {

namespace {

// Code page 437 drawing characters.
constexpr char DTopLeft = '\xC9', DTopRight = '\xBB', DBottomLeft = '\xC8', DBottomRight = '\xBC';
constexpr char DHoriz = '\xCD', DVert = '\xBA';
constexpr char STopLeft = '\xDA', STopRight = '\xBF', SBottomLeft = '\xC0', SBottomRight = '\xD9';
constexpr char SHoriz = '\xC4', SVert = '\xB3';
// From the lightest shade to the solid block. Rep and Block also draw the progress bar and the
// banner letters with these.
constexpr char Shade1 = '\xB0', Shade2 = '\xB1', Shade3 = '\xB2', Block = '\xDB';

// Forwards to the class helper so that the free functions here can use the short name.
std::string At(int column, int line) {
  return TNodeScreens::At(column, line);
}
std::string Color(int attr) {
  return TNodeScreens::Color(attr);
}

// A negative n gives an empty string. Without the clamp the cast to size_t would turn it into a
// huge length and the string constructor would throw.
std::string Rep(char c, int n) {
  return std::string(static_cast<std::size_t>(std::max(0, n)), c);
}

// The cast to unsigned char matters for bytes above 0x7F: where char is signed they are negative,
// and tolower is undefined for such values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A box of width w and height h at column x, line y.
std::string Box(int x, int y, int w, int h, int attr, bool doubleLine) {
  // The border counts as part of w and h, hence the w - 2 between the corners: a box of width 80
  // has 78 horizontal characters.
  char tl = doubleLine ? DTopLeft : STopLeft, tr = doubleLine ? DTopRight : STopRight;
  char bl = doubleLine ? DBottomLeft : SBottomLeft, br = doubleLine ? DBottomRight : SBottomRight;
  char hz = doubleLine ? DHoriz : SHoriz, vt = doubleLine ? DVert : SVert;
  std::string out = Color(attr) + At(x, y) + tl + Rep(hz, w - 2) + tr;
  // The inside is filled with blanks, so text in a box must be added after the box. Each row gets
  // its own At, so a cursor that wrapped after column 80 does no harm to the next row.
  for (int line = y + 1; line < y + h - 1; ++line) out += At(x, line) + vt + Rep(' ', w - 2) + vt;
  out += At(x, y + h - 1) + bl + Rep(hz, w - 2) + br;
  return out;
}

// Columns count from 1, hence the + 1: a text of 10 characters gets (80 - 10) / 2 + 1 = 36 and
// fills columns 36 to 45. The length is taken in bytes, so the text must not contain colour codes.
// Texts longer than the screen start in column 1.
std::string Centered(int line, const std::string& text, int attr) {
  int column = std::max(1, (80 - static_cast<int>(text.size())) / 2 + 1);
  return At(column, line) + Color(attr) + text;
}

std::string Header(int node, const std::string& title) {
  std::string out = "\x1b[0m\x1b[2J\x1b[H";
  out += Box(1, 1, 80, 3, 0x09, true);
  out += Centered(2,
                  "Tarpon BBS  " + std::string(1, Shade2) + "  Node " + IntToText(node) + "  " +
                      std::string(1, Shade2) + "  " + title,
                  0x0F);
  return out;
}

// The four parts add up to 20 + 20 + 20 + 19 = 79, one short of the full width, so the cursor
// doesn't wrap to the next line.
std::string ShadeBar(int line) {
  return At(1, line) + Color(0x08) + Rep(Shade1, 20) + Color(0x07) + Rep(Shade2, 20) + Color(0x0F) +
         Rep(Shade3, 20) + Color(0x07) + Rep(Block, 19);
}

std::string Prompt(const std::string& text) {
  return TNodeScreens::Prompt(text);
}

// Clears lines first..last one by one. Terminals of the ANSI.SYS kind clear the whole
// screen for every "\e[J", so a BBS never uses it to clear part of one.
std::string ClearLines(int first, int last) {
  // The reset comes first so that the erased cells are not filled with a coloured background.
  // "\e[K" erases from the cursor to the end of the line, so each line is entered at column 1.
  // Both ends are included.
  std::string out = "\x1b[0m";
  for (int line = first; line <= last; ++line) out += At(1, line) + "\x1b[K";
  return out;
}

struct MenuItem {
  char Key;
  const char* Text;
};

constexpr std::array<MenuItem, 10> MainItems = {{{'M', "Message areas"},
                                                 {'R', "Read new messages"},
                                                 {'P', "Post a message"},
                                                 {'F', "File areas"},
                                                 {'D', "Download a file"},
                                                 {'U', "Upload a file"},
                                                 {'X', "External doors"},
                                                 {'B', "Bulletins"},
                                                 {'E', "Electronic mail"},
                                                 {'W', "Who is online"}}};

std::string MainMenu(int node, const std::string& user) {
  std::string out = Header(node, "Main Menu");
  out += Box(10, 5, 61, 8, 0x03, false);
  out += At(34, 5) + Color(0x0E) + " Main Menu ";
  for (std::size_t i = 0; i < MainItems.size(); ++i) {
    int column = i % 2 == 0 ? 14 : 44;
    int line = 6 + static_cast<int>(i / 2);
    out += At(column, line) + Color(0x08) + "[" + Color(0x0F) + MainItems[i].Key + Color(0x08) +
           "] " + Color(0x0B) + MainItems[i].Text;
  }
  out += At(14, 11) + Color(0x08) + "[" + Color(0x0F) + "G" + Color(0x08) + "] " + Color(0x0B) +
         "Goodbye (log off)";
  out += ShadeBar(15);
  out += At(3, 17) + Color(0x07) + "User: " + Color(0x0F) + user + Color(0x07) +
         "    Time left: " + Color(0x0F) + "58 min" + Color(0x07) + "    Node: " + Color(0x0F) +
         IntToText(node);
  out += Prompt("Main Menu Command");
  return out;
}

// A body has exactly four lines; shorter ones are filled up with empty strings, because
// MessageScreen appends every element and a null pointer is not allowed there.
struct Message {
  const char* From;
  const char* Subject;
  std::array<const char*, 4> Body;
};

const std::array<Message, 4> Messages = {{
    {"Night Owl",
     "New door games?",
     {"Has anyone tried the new space trading door?", "I got to level 12 last night before my",
      "time ran out.", "-- Owl"}},
    {"Bit Bucket",
     "Modem settings",
     {"Finally got my 14.4 working at full speed.", "The trick was the init string. Ask me if",
      "you need it.", ""}},
    {"Sysop",
     "Welcome new callers",
     {"Please read the bulletins before posting.", "Upload ratio is 1:10.", "Have fun and be nice!",
      ""}},
    {"Lazer",
     "Re: New door games?",
     {"Level 12? Show-off. I keep getting eaten", "by the pirates near sector 9.", "", ""}},
}};

std::string MessageScreen(const Message& m, int number) {
  std::string out = ClearLines(5, 22);
  out += At(3, 5) + Color(0x0A) + "Msg #" + IntToText(number) + Color(0x07) + "  General Chat";
  out += At(3, 6) + Color(0x03) + "From: " + Color(0x0F) + m.From;
  out += At(3, 7) + Color(0x03) + "To:   " + Color(0x0F) + "All";
  out += At(3, 8) + Color(0x03) + "Subj: " + Color(0x0F) + m.Subject;
  out += At(1, 9) + Color(0x08) + Rep(SHoriz, 79);
  for (std::size_t i = 0; i < m.Body.size(); ++i)
    out += At(3, 10 + static_cast<int>(i)) + Color(0x07) + m.Body[i];
  out += Prompt("[N]ext, [R]eply, [Q]uit");
  return out;
}

// Size is ready-made text of four characters, with a leading blank where needed (" 88k"), since
// the screen prints it without padding.
struct FileEntry {
  const char* Name;
  const char* Size;
  const char* Description;
};

constexpr std::array<FileEntry, 8> Files = {{
    {"ZIPUTIL2.ZIP", "202k", "Archive utility, the classic"},
    {"TERM351.ZIP", "341k", "Terminal program with ZModem"},
    {"DOOMWAD7.ZIP", "1.2M", "Custom levels, 7 maps"},
    {"FONTPAK.ZIP", " 88k", "ANSI art fonts for editors"},
    {"QEDIT30.ZIP", "156k", "Fast text editor"},
    {"MODEMFAQ.TXT", " 44k", "All about init strings"},
    {"SEATRADE.ZIP", "410k", "Sea Trader door game"},
    {"ANSIPAK4.ZIP", "520k", "Art pack, spring issue"},
}};

std::string FileScreen(int node) {
  std::string out = Header(node, "File Area: Utilities");
  out += At(3, 5) + Color(0x0E) + "File name     Size  Description";
  out += At(3, 6) + Color(0x08) + Rep(SHoriz, 60);
  for (std::size_t i = 0; i < Files.size(); ++i) {
    int line = 7 + static_cast<int>(i);
    out += At(3, line) + Color(0x0F) + PadRight(Files[i].Name, 13) + Color(0x0B) + Files[i].Size +
           "  " + Color(0x07) + Files[i].Description;
  }
  out += Prompt("[D]ownload, [U]pload, [Q]uit");
  return out;
}

std::string DoorScreen(int node) {
  std::string out = Header(node, "Sea Trader");
  const char* art[] = {"      |\\    ", "      | \\   ", "      |  \\  ", "   ___|___\\_",
                       "   \\_______/"};
  for (int i = 0; i < 5; ++i) out += At(30, 5 + i) + Color(0x0F) + art[i];
  out += At(1, 10) + Color(0x01) + Rep('\xF7', 79);
  out += At(1, 11) + Color(0x09) + Rep('~', 79);
  out += At(3, 13) + Color(0x0E) + "Day 14 of your voyage. Gold: 1,204   Cargo: 30 spice";
  out += At(3, 15) + Color(0x07) + "(T)rade  (S)ail  (F)ight  (Q)uit to the BBS";
  out += Prompt("Your orders, captain");
  return out;
}

std::string TextScreen(int node, const std::string& title, const std::vector<std::string>& lines) {
  std::string out = Header(node, title);
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += At(3, 5 + static_cast<int>(i)) + Color(0x07) + lines[i];
  out += Prompt("Press Enter to continue");
  return out;
}

}  // namespace

// The escape sequence takes the line first and the column second, the reverse of the arguments:
// At(3, 5) gives "\e[5;3H". Both count from 1.
std::string TNodeScreens::At(int column, int line) {
  return "\x1b[" + IntToText(line) + ";" + IntToText(column) + "H";
}

// The prompt line is cleared first, so the key echoed after an earlier prompt goes.
std::string TNodeScreens::Prompt(const std::string& text) {
  // The cursor is left behind the ": ", in bright white, so what the caller types next appears
  // there. A screen therefore adds its prompt last.
  return At(1, 23) + "\x1b[0m\x1b[K" + Color(0x0E) + text + Color(0x0F) + ": ";
}

std::string TNodeScreens::LogonBanner(int node) {
  // "TARPON" in block letters, five lines of five columns per letter.
  static const char* letters[6][5] = {
      {"#####", "  #  ", "  #  ", "  #  ", "  #  "}, {" ### ", "#   #", "#####", "#   #", "#   #"},
      {"#### ", "#   #", "#### ", "#  # ", "#   #"}, {"#### ", "#   #", "#### ", "#    ", "#    "},
      {" ### ", "#   #", "#   #", "#   #", " ### "}, {"#   #", "##  #", "# # #", "#  ##", "#   #"}};
  // One attribute for each row of the letters, from bright cyan at the top down to dark blue.
  static constexpr int shades[5] = {0x0B, 0x0B, 0x03, 0x09, 0x01};
  std::string out = "\x1b[0m\x1b[2J\x1b[H";
  out += Box(1, 1, 80, 12, 0x09, true);
  for (int row = 0; row < 5; ++row) {
    std::string line;
    for (const auto& letter : letters) {
      // Each '#' becomes a solid block. Six letters of five columns and a gap make 36 columns,
      // which start at column 23 to sit in the middle of 80.
      for (const char* p = letter[row]; *p != '\0'; ++p) line += *p == '#' ? Block : ' ';
      line += ' ';
    }
    out += At(23, 3 + row) + Color(shades[row]) + line;
  }
  // Width 78 from column 2 keeps the waves between the box's side borders in columns 1 and 80.
  out += At(2, 9) + Color(0x01) + Rep('\xF7', 78) + At(2, 10) + Color(0x09) + Rep('~', 78);
  out += Centered(11,
                  "Node " + IntToText(node) + "  " + std::string(1, Shade2) + "  telnet  " +
                      std::string(1, Shade2) + "  open all night",
                  0x0F);
  out += At(3, 14) + Color(0x07) + "New callers: log on with the name you want to be known by.";
  out += At(3, 15) + Color(0x07) + "Any password will do the first time; remember it.";
  return out;
}

// Uses a fixed line below the banner's text and erases it first, so asking again wipes the
// previous answer.
std::string TNodeScreens::AskName() {
  return At(3, 18) + "\x1b[0m\x1b[K" + Color(0x0E) + "Enter your name" + Color(0x0F) + ": ";
}

std::string TNodeScreens::AskPassword() {
  return At(3, 19) + "\x1b[0m\x1b[K" + Color(0x0E) + "Password" + Color(0x0F) + ": ";
}

// Moves to a new line from wherever the cursor is instead of to a fixed position, since this may
// follow any screen.
std::string TNodeScreens::TimedOut() {
  return "\r\n\r\n" + Color(0x0C) + "Time limit exceeded: no key for too long." + "\x1b[0m\r\n";
}

std::string TNodeScreens::NodesBusy() {
  return "\x1b[0m\r\n" + Color(0x0C) + "All nodes are busy. Please call again later." +
         "\x1b[0m\r\n";
}

// Takes a PC text attribute: bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7 blink.
// So 0x1F is bright, foreground 7 on background 1. PcAnsiColour translates the numbers because the
// PC and ANSI order their colours differently. The leading "0;" drops bright and blink left by an
// earlier colour, so each result stands on its own.
std::string TNodeScreens::Color(int attr) {
  std::string out = "\x1b[0;";
  if (attr & 0x08) out += "1;";
  if (attr & 0x80) out += "5;";
  out += IntToText(30 + PcAnsiColour[attr & 7]) + ";" +
         IntToText(40 + PcAnsiColour[(attr >> 4) & 7]) + "m";
  return out;
}

// The first match wins, so the order of the tests counts: "Reading mail messages" is Mail, not
// Messages. Case is ignored, and "load" catches uploads as well as downloads. Text that matches
// nothing, the empty string included, is MainMenu.
TNodeScreens::Area TNodeScreens::AreaOf(const std::string& action) {
  std::string a = Lower(action);
  auto has = [&a](const char* word) { return a.find(word) != std::string::npos; };
  if (has("logging on")) return Area::LoggingOn;
  if (has("mail")) return Area::Mail;
  if (has("message") || has("post")) return Area::Messages;
  if (has("file") || has("load")) return Area::Files;
  if (has("door") || has("game")) return Area::Doors;
  if (has("bulletin") || has("news")) return Area::Bulletins;
  if (has("who")) return Area::WhoIsOn;
  return Area::MainMenu;
}

// The letters are those of MainItems. The main menu and logging on have no entry there and give
// 'Q', the key the message and file screens show for quitting.
char TNodeScreens::MenuKey(Area area) {
  switch (area) {
    case Area::Messages:
      return 'R';
    case Area::Files:
      return 'F';
    case Area::Doors:
      return 'X';
    case Area::Bulletins:
      return 'B';
    case Area::Mail:
      return 'E';
    case Area::WhoIsOn:
      return 'W';
    case Area::MainMenu:
    case Area::LoggingOn:
      break;
  }
  return 'Q';
}

std::string TNodeScreens::Screen(int node, const std::string& user, const std::string& action,
                                 const std::vector<WhoEntry>& who) {
  switch (AreaOf(action)) {
    case Area::MainMenu:
      return MainMenu(node, user);
    case Area::Messages:
      return Header(node, "Message Reader") + MessageScreen(Messages[0], 1);
    case Area::Files:
      return FileScreen(node);
    case Area::Doors:
      return DoorScreen(node);
    case Area::Bulletins:
      return TextScreen(node, "Bulletins",
                        {"1. Upload/download ratios", "2. Rules of the message areas",
                         "3. Door game high scores", "4. How to reach the sysop"});
    case Area::Mail:
      return TextScreen(
          node, "Electronic Mail",
          {"You have 2 new letters.", "", "From: Sysop        Subj: Your upload credit",
           "From: Night Owl    Subj: Trade route tips"});
    case Area::WhoIsOn: {
      std::vector<std::string> lines = {"Node  User                      Doing"};
      // Set once the list contains this node. If it doesn't, as with the default empty list, a row
      // for this caller is added below.
      bool self = false;
      for (const WhoEntry& w : who) {
        self = self || w.Node == node;
        lines.push_back(PadRight(IntToText(w.Node), 6) + PadRight(w.User, 26) + w.Action);
      }
      if (!self) lines.push_back(PadRight(IntToText(node), 6) + PadRight(user, 26) + action);
      // Cut to the screen, above the prompt line.
      if (lines.size() > 18) lines.resize(18);
      return TextScreen(node, "Who Is Online", lines);
    }
    case Area::LoggingOn:
      break;
  }
  // Reached only for LoggingOn; the other areas have returned. This screen has no prompt, as the
  // caller has nothing to choose yet.
  std::string out = "\x1b[0m\x1b[2J\x1b[H";
  out += Box(15, 4, 50, 7, 0x0B, true);
  out += Centered(6, "Welcome to Tarpon BBS", 0x0F);
  out += Centered(8, "Node " + IntToText(node) + "  " + Rep(Shade2, 3) + "  " + user, 0x0E);
  out += At(3, 13) + Color(0x07) + "Checking for new mail... " + Color(0x0A) + "2 letters";
  out += At(3, 14) + Color(0x07) + "Last call: " + Color(0x0F) + "yesterday";
  return out;
}

// The result depends only on the action and the step, so the caller does the counting. The step
// must not be negative, because it becomes an array index. Areas without activity give an empty
// string.
std::string TNodeScreens::Activity(const std::string& action, int step) {
  switch (AreaOf(action)) {
    case Area::Messages:
      // The "N" is the caller's key echoed at the prompt, where the cursor still stands. The texts
      // repeat after four steps while the number goes on: step 5 shows the second message as
      // number 7.
      return "N" +
             MessageScreen(Messages[static_cast<std::size_t>(step) % Messages.size()], 2 + step);
    case Area::Files: {
      // A file takes ten steps, then the next one begins. Step 23 gives (3 + 1) * 10 = 40 percent,
      // 40 * 40 / 100 = 16 filled cells out of 40, and entry 2 of Files.
      int percent = std::min(100, (step % 10 + 1) * 10);
      int filled = percent * 40 / 100;
      const FileEntry& file = Files[static_cast<std::size_t>(step / 10) % Files.size()];
      // Named from the BBS's side: it receives an upload and sends anything else.
      const char* verb =
          Lower(action).find("upload") != std::string::npos ? "Receiving " : "Sending ";
      // Name, bar and percentage have fixed widths, so each step covers the one before without
      // erasing the line.
      return At(3, 20) + Color(0x07) + verb + Color(0x0F) + PadRight(file.Name, 13) + Color(0x0A) +
             Rep(Block, filled) + Color(0x08) + Rep(Shade1, 40 - filled) + Color(0x0F) + " " +
             PadLeft(IntToText(percent), 3) + "%";
    }
    case Area::Doors: {
      static const char* turns[] = {"You sail east. Calm seas.", "Pirates! You fight them off.",
                                    "You sell 10 spice for 340 gold.", "A storm costs you a day."};
      return "T" + At(3, 17) + "\x1b[K" + Color(0x0B) + turns[step % 4] +
             Prompt("Your orders, captain");
    }
    default:
      break;
  }
  return "";
}

std::string TNodeScreens::ChatOpened() {
  return "\x1b[0m\x1b[2J\x1b[H" + Color(0x1F) + PadRight(" Chat with the sysop", 79) +
         "\x1b[0m\r\n\r\n";
}

std::string TNodeScreens::ChatClosed() {
  return "\r\n" + Color(0x0E) + "Chat ended. Back to the BBS..." + "\x1b[0m\r\n";
}

std::string TNodeScreens::Kicked() {
  return "\r\n\r\n" + Color(0x0C) + "You have been disconnected by the sysop." + "\x1b[0m\r\n";
}

std::string TNodeScreens::Goodbye(const std::string& user) {
  return "\x1b[0m\x1b[2J\x1b[H" + Centered(10, "Thanks for calling, " + user + "!", 0x0F) +
         Centered(12, "NO CARRIER", 0x08) + "\x1b[0m";
}

// The colour is sent with every call, so the two sides can alternate within a line. Enter arrives
// as '\r' and becomes a full line break; '\n' is dropped so that "\r\n" doesn't give two.
// Backspace steps back, overwrites with a blank and steps back again. Escape is dropped so typed
// bytes can't start an ANSI sequence, and 0xFF because telnet reads it as the start of a command.
std::string TNodeScreens::ChatEcho(const std::string& bytes, bool fromSysop) {
  std::string out = Color(fromSysop ? 0x09 : 0x0B);
  for (char c : bytes) {
    if (c == '\r')
      out += "\r\n";
    else if (c == '\b')
      out += "\b \b";
    else if (c != '\n' && c != '\x1b' && c != '\xFF')
      out += c;
  }
  return out;
}

}  // namespace warden
