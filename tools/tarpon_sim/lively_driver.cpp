/*
 * Runs one small state machine per node, from idle through logging on and online to logging off.
 * Tick looks at each caller and lets Advance take a step once its NextEvent has come; the step
 * sets the next time, and NextDeadline tells when Tick is needed again. Output and keys are handed
 * to the node with future times instead of waiting here. Chat arrives from the other side, through
 * the listener calls, which update the same Caller entry that Advance reads.
 */
#include "tarpon_sim/lively_driver.h"

#include <algorithm>
#include <cctype>

#include "support/clock.h"
#include "tarpon_sim/node_screens.h"

namespace warden {

namespace {

const std::vector<std::string> Handles = {
    "Night Owl",  "Bit Bucket",         "Lazer",     "Dark Phoenix", "Cyber Wolf",   "Mad Hatter",
    "Zero Page",  "Modem Mike",         "Static",    "The Wanderer", "Blue Thunder", "Sandy Miller",
    "Phreak Out", "Captain Crunchbyte", "Ice Queen", "Doc Holiday",  "Jim Carter",   "Turbo",
    "Silver Fox", "Pixel Pusher",       "Lord Baud", "Grey Ghost",   "Susan Park",   "Kilobyte Kid",
    "Nomad"};

// Wander compares four of these strings literally to count posts, e-mails and transfers, so a
// changed wording must be changed there as well. Its redraw loop needs at least two different
// entries.
const std::vector<std::string> Actions = {
    "Main menu",       "Reading messages", "Posting a message", "Downloading files",
    "Uploading files", "Listing files",    "Playing doors",     "Reading bulletins",
    "Writing e-mail",  "Who's online"};

const std::vector<std::string> Greetings = {"Hi Sysop!", "Hey there, what's up?",
                                            "Hello! Didn't expect a chat :)",
                                            "Oh hi, is the board OK?"};

const std::vector<std::string> Replies = {
    "Sure, no problem.",          "Yeah, the new files are great.",
    "I'll upload more soon.",     "Ha, that's funny.",
    "Ok, thanks for the tip!",    "My modem keeps dropping, sorry if I vanish.",
    "Can I get more time today?", "Cool. Anything new in the doors?"};

// Takes a copy to lower-case it. Any place in the line counts, so "Goodbye" matches as well.
bool MentionsBye(std::string line) {
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return line.find("bye") != std::string::npos;
}

}  // namespace

// Nodes and history are held by reference and must outlive the driver. Callers is sized once, so
// the number of nodes must not grow afterwards.
TLivelyDriver::TLivelyDriver(std::vector<std::unique_ptr<TSimNode>>& nodes, THistoryLog& history,
                             uint64_t seed)
    : Nodes(nodes), History(history), Callers(nodes.size()), Random(seed) {}

void TLivelyDriver::Count(THistoryLog::Count what) {
  // A history that cannot be written costs the statistics, not the callers.
  (void)History.Add(what, PackedNow());
}

// Must come before the first Tick: NextEvent starts at 0, and without the spread set here the idle
// nodes would all be due at once.
void TLivelyDriver::Start(int64_t nowMs) {
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    Nodes[i]->SetListener(this);
    // Some callers are on from the first moments, the others trickle in.
    Callers[i].NextEvent =
        nowMs + (Random.Chance(60) ? Random.Range(300, 5000) : Random.Range(10000, 60000));
  }
}

// Gives -1 when there are no callers.
int64_t TLivelyDriver::NextDeadline() const {
  int64_t next = -1;
  for (const Caller& c : Callers)
    if (next < 0 || c.NextEvent < next) next = c.NextEvent;
  return next;
}

void TLivelyDriver::Tick(int64_t nowMs) {
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    TSimNode& node = *Nodes[i];
    Caller& caller = Callers[i];
    // Kicked, logged off or killed from outside: start over as an idle node.
    if (caller.State != Stage::Idle && !node.Online()) {
      // A fresh Caller drops the old session's stage and times; the pause keeps the node from
      // logging on again in the same Tick.
      caller = Caller{};
      caller.NextEvent = nowMs + Random.Range(20000, 90000);
    }
    if (nowMs >= caller.NextEvent) Advance(node, caller, nowMs);
  }
}

void TLivelyDriver::Advance(TSimNode& node, Caller& caller, int64_t nowMs) {
  std::string ignored;
  switch (caller.State) {
    case Stage::Idle:
      if (node.Ghosted() || node.Online()) {
        caller.NextEvent = nowMs + 30000;  // someone else drives this node for now
        return;
      }
      LogOn(node, caller, nowMs);
      return;
    case Stage::LoggingOn:
      node.SetAction("Main menu", ignored);
      caller.State = Stage::Online;
      // A session is planned to last one to eight minutes; SysopSaid can extend it.
      caller.LogoffAt = nowMs + Random.Range(60000, 480000);
      caller.NextEvent = nowMs + Random.Range(4000, 12000);
      return;
    case Stage::Online:
      // Tested before LogoffAt, so a caller whose time is up does not leave in the middle of a
      // chat.
      if (node.InChat()) {
        // Looked at every 5 seconds or so, which means the chat ends a little after the 180
        // seconds are over.
        if (nowMs - caller.LastSysopKey > ChatPatienceMs) {
          node.ChatEnd(ignored);
        }
        caller.NextEvent = nowMs + 5000;
        return;
      }
      if (nowMs >= caller.LogoffAt) {
        node.SetBusy(false, ignored);
        node.SetAction("Logging off", ignored);
        caller.State = Stage::LoggingOff;
        caller.NextEvent = nowMs + Random.Range(1500, 4000);
        return;
      }
      Wander(node, caller, nowMs);
      return;
    case Stage::LoggingOff:
      node.Logoff(ignored);
      // Back to idle, with 15 seconds to 2 minutes before the next call on this node.
      caller = Caller{};
      caller.NextEvent = nowMs + Random.Range(15000, 120000);
      return;
  }
}

std::string TLivelyDriver::FreeHandle() {
  // The limit matters when more nodes are online than the 25 handles can serve. "Guest" is not
  // checked for being taken, so several nodes may carry it.
  for (int tries = 0; tries < 50; ++tries) {
    const std::string& handle = Random.Pick(Handles);
    bool taken = std::any_of(Nodes.begin(), Nodes.end(), [&handle](const auto& n) {
      return n->Online() && n->UserName() == handle;
    });
    if (!taken) return handle;
  }
  return "Guest";
}

void TLivelyDriver::LogOn(TSimNode& node, Caller& caller, int64_t nowMs) {
  std::string ignored;
  // Counted as the call comes in, before the caller shows on the node.
  Count(THistoryLog::Count::Call);
  if (Random.Chance(NewUserPercent)) Count(THistoryLog::Count::NewUser);
  if (!node.Logon(FreeHandle(), "Logging on", ignored)) return;
  node.SetAvailable(Random.Chance(85), ignored);
  caller.State = Stage::LoggingOn;
  caller.Step = 0;
  caller.NextEvent = nowMs + Random.Range(2500, 6000);
}

// Either shows another moment of the current area or moves to a new one. Output still planned on
// the node rules out the first, so no further activity is queued behind it.
void TLivelyDriver::Wander(TSimNode& node, Caller& caller, int64_t nowMs) {
  std::string ignored;
  std::string action = node.Action();
  if (Random.Chance(60) && !node.HasPlannedOutput()) {
    // Another moment in the same area: the next message, more of the download, a turn.
    std::string more = TNodeScreens::Activity(action, caller.Step++);
    // Step counts the moments within an area and selects what Activity returns; it starts at 0
    // again in the next area.
    if (!more.empty()) node.ShowAt(nowMs + Random.Range(200, 900), more);
    caller.NextEvent = nowMs + Random.Range(2500, 7000);
    return;
  }
  std::string next = action;
  while (next == action) next = Random.Pick(Actions);
  TNodeScreens::Area area = TNodeScreens::AreaOf(next);
  if (next == "Posting a message") Count(THistoryLog::Count::MsgPost);
  if (next == "Writing e-mail") Count(THistoryLog::Count::Email);
  if (next == "Downloading files") Count(THistoryLog::Count::Download);
  if (next == "Uploading files") Count(THistoryLog::Count::Upload);
  // The caller presses the area's menu key, then the BBS shows its screen.
  int64_t at = nowMs + Random.Range(400, 1500);
  node.ShowAt(at, std::string(1, TNodeScreens::MenuKey(area)) + "\r\n");
  // Planned relative to the key, so the screen follows it. Both are due within 1500 + 400 = 1900
  // ms, well before the next event at 6000 ms or later, which reads the node's action again.
  node.ActionAt(at + Random.Range(150, 400), next);
  // Set for doors and cleared by the move to another area.
  node.SetBusy(area == TNodeScreens::Area::Doors, ignored);
  caller.Step = 0;
  caller.NextEvent = nowMs + Random.Range(6000, 30000);
}

// Delays add up from key to key, which keeps the letters in order and the closing CR last. An
// empty text still sends the CR.
int64_t TLivelyDriver::TypeLine(TSimNode& node, const std::string& text, int64_t atMs) {
  for (char c : text) {
    atMs += Random.Range(70, 260);
    node.TypeAt(atMs, std::string(1, c));
  }
  atMs += Random.Range(150, 400);
  node.TypeAt(atMs, "\r");
  return atMs;
}

void TLivelyDriver::ChatStarted(TSimNode& node, int64_t nowMs) {
  // Node numbers start at 1, the entries at 0; both vectors must keep the same order.
  Caller& caller = Callers[static_cast<std::size_t>(node.Number() - 1)];
  caller.LastSysopKey = nowMs;
  caller.Replies = 0;
  // The monitor empties the stream when its chat screen opens, shortly after the answer.
  TypeLine(node, Random.Pick(Greetings), nowMs + Random.Range(1800, 3000));
}

void TLivelyDriver::SysopSaid(TSimNode& node, const std::string& line, int64_t nowMs) {
  Caller& caller = Callers[static_cast<std::size_t>(node.Number() - 1)];
  caller.LastSysopKey = nowMs;
  // Leaves at least a minute after the sysop's last line and does not shorten a longer stay.
  caller.LogoffAt = std::max(caller.LogoffAt, nowMs + 60000);
  // An empty line renews the patience above but gets no answer.
  if (line.empty()) return;
  std::string reply = MentionsBye(line) ? "Bye! Thanks for the chat." : Random.Pick(Replies);
  // Replies goes up for a goodbye too, so the extra opening can appear only on the first answer of
  // a chat.
  if (caller.Replies++ == 0 && !MentionsBye(line)) reply = "Nice to hear from you. " + reply;
  TypeLine(node, reply, nowMs + Random.Range(900, 2500));
}

}  // namespace warden
