// One telnet caller's dialogue with the BBS, fed keys and time directly: the log-on
// prompts, the menu and its areas, type-ahead, escape sequences, idle callers.
#include "tarpon_sim/caller_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace warden {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Drives one session on a clock that moves only in Wait, so pauses and time limits are tested to
// the millisecond without sleeping. Now is public because tests work out expected deadlines from
// it.
class Caller {
 public:
  // The session is given node number 9, which its log-on and log-off events carry, and a callback
  // that returns a fixed list of who is online.
  explicit Caller(std::vector<WhoEntry> who = {}) : Session(9, [who] { return who; }) {
    Session.Start(Now);
    Seen = Session.TakeOutput();
  }

  // Types `keys` at the current time and returns what the BBS showed for them.
  std::string Type(const std::string& keys) {
    Session.Receive(keys, Now);
    return Take();
  }
  // Lets `ms` pass and returns what the BBS showed meanwhile.
  std::string Wait(int64_t ms) {
    Now += ms;
    Session.Service(Now);
    return Take();
  }
  // Returns only what appears once the log-on pause has passed, that is, the menu; the prompts and
  // the welcome before it end up in Seen. The clock is LogonPauseMs further on afterwards, while
  // the last key was typed before that pause.
  std::string LogOn(const std::string& name = "Night Owl") {
    Type(name + "\r");
    Type("secret\r");
    return Wait(TCallerSession::LogonPauseMs);
  }

  TCallerSession Session;
  int64_t Now = 1000000;
  std::string Seen;

 private:
  // Taking the output empties it in the session, so each call returns only what is new, and Seen
  // keeps the whole dialogue. A test that calls Session.TakeOutput itself bypasses Seen.
  std::string Take() {
    std::string out = Session.TakeOutput();
    Seen += out;
    return out;
  }
};

TEST(CallerSessionTest, LogsOnWithNameAndPasswordAndShowsTheMenu) {
  Caller c;
  EXPECT_TRUE(Has(c.Seen, "Enter your name"));
  EXPECT_EQ(c.Type("Joe"), "Joe");
  EXPECT_TRUE(Has(c.Type("\r"), "Password"));
  EXPECT_EQ(c.Type("pw"), "**");
  std::string welcome = c.Type("\r");
  EXPECT_TRUE(Has(welcome, "Welcome to Tarpon BBS"));
  EXPECT_TRUE(c.Session.LoggedOn());
  EXPECT_EQ(c.Session.UserName(), "Joe");
  EXPECT_EQ(c.Session.TakeEvents(), std::vector<std::string>{"logon 9 \"Joe\""});
  // The menu follows after a pause, as a BBS checks the mail first.
  EXPECT_EQ(c.Session.NextDeadline(), c.Now + TCallerSession::LogonPauseMs);
  // The two waits pin the boundary: nothing one millisecond before the deadline, the menu exactly
  // on it.
  EXPECT_EQ(c.Wait(TCallerSession::LogonPauseMs - 1), "");
  std::string menu = c.Wait(1);
  EXPECT_TRUE(Has(menu, "Main Menu Command"));
  // A colour sequence stands between the label and the name, so the search text has to include it.
  EXPECT_TRUE(Has(menu, "User: \x1b[0;1;37;40mJoe"));
}

TEST(CallerSessionTest, LineEditingAndTheEndsOfLineTelnetSends) {
  struct Case {
    const char* What;
    std::string Keys;
    std::string Name;
  };
  // The erase case goes: "Anx", backspace leaves "An", "nn" makes "Annn", delete leaves "Ann". The
  // CR NUL case gives its length of 5 because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"CR LF is one Enter", "Ann\r\n", "Ann"},
      {"CR NUL is one Enter", std::string("Ann\r\0", 5), "Ann"},
      {"a lone LF is Enter", "Ann\n", "Ann"},
      {"backspace and delete take back a character", "Anx\bnn\x7f", "Ann"},
      {"leading blanks are dropped, trailing ones trimmed", "  Ann  \r", "Ann"},
      {"control bytes and cursor keys are no part of a name", "A\x01n\x1b[Dn\x1bOP\r", "Ann"},
      {"a name is cut to the status record's 30 characters", std::string(50, 'x') + "\r",
       std::string(30, 'x')},
  };
  for (const Case& t : cases) {
    Caller c;
    c.Type(t.Keys);
    // The erase case has no end of line of its own, so Enter is typed for it here.
    if (!Has(t.Keys, "\r") && !Has(t.Keys, "\n")) c.Type("\r");
    // Searches Seen, not one call's result, because the prompt may have come with either of the
    // two calls above.
    EXPECT_TRUE(Has(c.Seen, "Password")) << t.What;
    c.Type("pw\r");
    EXPECT_EQ(c.Session.UserName(), t.Name) << t.What;
  }
}

TEST(CallerSessionTest, EmptyAnswersAskAgain) {
  Caller c;
  EXPECT_TRUE(Has(c.Type("\r"), "Enter your name"));
  EXPECT_TRUE(Has(c.Type("Bo\r"), "Password"));
  EXPECT_TRUE(Has(c.Type("\r"), "Password"));
  EXPECT_FALSE(c.Session.LoggedOn());
  // Characters past MaxPassword get no star, and the shortened password is still accepted by the
  // Enter that follows.
  EXPECT_EQ(c.Type(std::string(30, 'p')), std::string(TCallerSession::MaxPassword, '*'));
  c.Type("\r");
  EXPECT_TRUE(c.Session.LoggedOn());
}

TEST(CallerSessionTest, KeysTypedAheadWaitForTheScreenBeforeThem) {
  Caller c;
  // Name, password and a menu key in one burst, as a client's login key sends them.
  c.Type("Joe\rpw\rf");
  EXPECT_FALSE(Has(c.Seen, "File Area"));
  std::string later = c.Wait(TCallerSession::LogonPauseMs);
  EXPECT_TRUE(Has(later, "Main Menu Command"));
  EXPECT_TRUE(Has(later, "File Area: Utilities"));
  EXPECT_EQ(c.Session.Action(), "Listing files");
}

TEST(CallerSessionTest, MenuKeysLeadToTheAreasAndBack) {
  struct Case {
    char Key;
    const char* Shows;
    const char* Action;
  };
  // Upper and lower case are mixed on purpose in this table: a menu key works in either.
  const std::vector<Case> cases = {
      {'r', "Message Reader", "Reading messages"}, {'F', "ZIPUTIL2.ZIP", "Listing files"},
      {'x', "Sea Trader", "Playing doors"},        {'B', "Bulletins", "Reading bulletins"},
      {'e', "Electronic Mail", "Reading e-mail"},  {'W', "Who Is Online", "Who's online"},
  };
  for (const Case& t : cases) {
    Caller c;
    c.LogOn();
    std::string area = c.Type(std::string(1, t.Key));
    EXPECT_TRUE(Has(area, t.Shows)) << t.Key;
    EXPECT_EQ(c.Session.Action(), t.Action) << t.Key;
    EXPECT_TRUE(Has(c.Type("q"), "Main Menu Command")) << t.Key;
    EXPECT_EQ(c.Session.Action(), "Main menu") << t.Key;
  }
  Caller c;
  c.LogOn();
  // The cursor key's three bytes must be swallowed as one sequence; no part of it may be taken for
  // a menu key.
  EXPECT_EQ(c.Type("z\x1b[A"), "");  // not on the menu
}

TEST(CallerSessionTest, AreaKeysShowMoreOfTheArea) {
  Caller c;
  c.LogOn();
  c.Type("r");
  EXPECT_TRUE(Has(c.Type("n"), "Modem settings"));
  c.Type("q");
  c.Type("x");
  EXPECT_TRUE(Has(c.Type("t"), "You sail east"));
  c.Type("q");
  c.Type("f");
  // A download is asked of the BBS once; until it is over the session takes no keys.
  EXPECT_EQ(c.Type("d"), "D");
  EXPECT_EQ(c.Session.Action(), "Downloading files");
  EXPECT_TRUE(c.Session.InTransfer());
  // Taking the request clears it, so the second call gets None and the transfer cannot be started
  // twice. InTransfer stays true until TransferEnded is called.
  EXPECT_EQ(c.Session.TakeTransfer(), TCallerSession::TransferKind::Download);
  EXPECT_EQ(c.Session.TakeTransfer(), TCallerSession::TransferKind::None);
  c.Session.TransferStarted("Sending 3 files: A B C, 74k.");
  EXPECT_TRUE(Has(c.Session.TakeOutput(), "Start your ZModem transfer now"));
  // The leading "q" would leave the file area if keys were still read as commands.
  EXPECT_EQ(c.Type("q\x18\x18*"), "");  // the protocol's bytes, not menu keys
  EXPECT_TRUE(c.Session.InTransfer());
  // Past the idle limit: a transfer running is not an idle caller.
  EXPECT_EQ(c.Wait(TCallerSession::IdleLimitMs + 1000), "");
  EXPECT_FALSE(c.Session.Finished());
  c.Session.TransferEnded("Download complete: 3 files.", true, c.Now);
  std::string after = c.Session.TakeOutput();
  EXPECT_TRUE(Has(after, "Download complete: 3 files."));
  EXPECT_TRUE(Has(after, "[D]ownload, [U]pload, [Q]uit"));
  EXPECT_EQ(c.Session.Action(), "Listing files");
  EXPECT_FALSE(c.Session.InTransfer());
  c.Type("u");
  EXPECT_EQ(c.Session.TakeTransfer(), TCallerSession::TransferKind::Upload);
  // Ends without a TransferStarted before it: an upload that never got going must also give the
  // caller the area's prompt back.
  c.Session.TransferEnded("Nothing was received.", false, c.Now);
  EXPECT_TRUE(Has(c.Session.TakeOutput(), "Nothing was received."));
  EXPECT_TRUE(Has(c.Type("q"), "Main Menu"));
}

TEST(CallerSessionTest, WhoIsOnlineListsTheOtherNodesAndThisOne) {
  // The list holds only nodes 2 and 10, so Joe's row has to come from the session itself.
  Caller c({{2, "Lazer", "Playing doors"}, {10, "Ice Queen", "Main menu"}});
  c.LogOn("Joe");
  std::string who = c.Type("w");
  EXPECT_TRUE(Has(who, "Lazer"));
  EXPECT_TRUE(Has(who, "Ice Queen"));
  EXPECT_TRUE(Has(who, "Joe"));
}

TEST(CallerSessionTest, GoodbyeEndsTheCall) {
  Caller c;
  c.LogOn("Joe");
  (void)c.Session.TakeEvents();
  std::string bye = c.Type("g");
  EXPECT_TRUE(Has(bye, "Thanks for calling, Joe!"));
  EXPECT_TRUE(c.Session.Finished());
  EXPECT_FALSE(c.Session.LoggedOn());
  EXPECT_EQ(c.Session.TakeEvents(), std::vector<std::string>{"logoff 9"});
  // With the call over there is nothing left to wait for, and -1 stands for no deadline. Keys that
  // still arrive are ignored.
  EXPECT_EQ(c.Session.NextDeadline(), -1);
  EXPECT_EQ(c.Type("r"), "");
}

TEST(CallerSessionTest, AnIdleCallerIsLoggedOff) {
  Caller c;
  c.LogOn();
  (void)c.Session.TakeEvents();
  // Idle time runs from the last key, not from the menu. LogOn moved the clock on by LogonPauseMs
  // after that key, so the pause is subtracted again.
  EXPECT_EQ(c.Session.NextDeadline(),
            c.Now - TCallerSession::LogonPauseMs + TCallerSession::IdleLimitMs);
  // Stops one millisecond short of the limit. The empty block below is received at that moment,
  // and if it restarted the idle time, the final Wait(1) would not end the call.
  EXPECT_EQ(c.Wait(TCallerSession::IdleLimitMs - TCallerSession::LogonPauseMs - 1), "");
  EXPECT_FALSE(c.Session.Finished());
  // Nothing typed: a block that held only telnet commands does not count as a key.
  EXPECT_EQ(c.Type(""), "");
  EXPECT_TRUE(Has(c.Wait(1), "Time limit exceeded"));
  EXPECT_TRUE(c.Session.Finished());
  EXPECT_EQ(c.Session.TakeEvents(), std::vector<std::string>{"logoff 9"});
}

TEST(CallerSessionTest, WithoutEchoTypedKeysAreNotShown) {
  Caller c;
  c.Session.SetEcho(false);
  EXPECT_EQ(c.Type("Joe"), "");
  c.Type("\rpw");
  // Rubbing out a character must stay silent too, as there is nothing on the caller's screen to
  // erase.
  EXPECT_EQ(c.Type("\b"), "");
  EXPECT_EQ(c.Session.UserName(), "Joe");
}

}  // namespace
}  // namespace warden
