// "tarpon_sim serve": callers dial in over real loopback TCP and speak telnet as a
// terminal client does; what they get on the wire and on the screen is checked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_text.h"
#include "sim_fixture.h"
#include "temp_dir.h"
#include "zmodem_peers.h"

namespace warden::simtest {
namespace {

using warden::test::TTempDir;

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// A caller's end: a TCP connection whose input is split into the telnet commands seen
// and the data bytes (IAC IAC undoubled), as a client's filter does.
class TelnetCaller {
 public:
  ~TelnetCaller() {
    if (Fd >= 0) ::close(Fd);
  }

  bool Dial(int port) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool Send(const std::string& bytes) {
    return ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Reads until `done` holds or the time is up; false on time-out.
  template <typename Done>
  bool ReadUntil(Done done, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 || Closed) return false;
      pollfd p{Fd, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) return false;
      char block[8192];
      ssize_t n = ::recv(Fd, block, sizeof block, 0);
      if (n <= 0) {
        Closed = true;
        continue;
      }
      Raw.append(block, static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) Decode(static_cast<uint8_t>(block[i]));
    }
    return true;
  }
  bool WaitFor(const std::string& text, int timeoutMs = 5000) {
    return ReadUntil([&] { return Data.find(text) != std::string::npos; }, timeoutMs);
  }
  bool WaitForClose(int timeoutMs = 5000) {
    ReadUntil([] { return false; }, timeoutMs);
    return Closed;
  }
  bool WaitForCommands(std::size_t count, int timeoutMs = 5000) {
    return ReadUntil([&] { return Commands.size() >= count; }, timeoutMs);
  }

  // The connection itself, for a transfer program to take over.
  int Socket() const { return Fd; }

  // Everything the caller saw since the last call, and forgets it.
  std::string TakeData() { return std::exchange(Data, std::string()); }

  std::string Raw, Data;
  std::vector<std::string> Commands;  // "IAC WILL 1" as the three bytes, "IAC SB ... IAC SE"
  bool Closed = false;

 private:
  void Decode(uint8_t b) {
    switch (State) {
      case 0:
        if (b == IAC)
          State = 1;
        else
          Data += static_cast<char>(b);
        return;
      case 1:
        if (b == IAC) {
          Data += static_cast<char>(b);
          State = 0;
        } else if (b == SB) {
          Command = B({IAC, SB});
          State = 3;
        } else if (b >= WILL) {
          Command = B({IAC, b});
          State = 2;
        } else {
          Commands.push_back(B({IAC, b}));
          State = 0;
        }
        return;
      case 2:
        Commands.push_back(Command + static_cast<char>(b));
        State = 0;
        return;
      case 3:
        Command += static_cast<char>(b);
        if (b == SE && Command.size() >= 2 &&
            static_cast<uint8_t>(Command[Command.size() - 2]) == IAC) {
          Commands.push_back(Command);
          State = 0;
        }
        return;
      default:
        return;
    }
  }

  int Fd = -1;
  int State = 0;
  std::string Command;
};

// A scratch BBS of four nodes and its telnet door on a free loopback port.
class ServingBbs {
 public:
  bool Start(std::vector<std::string> extra = {}) {
    Root = Dir.Path() + "/bbs/";
    if (RunSim({"create", Root, "--nodes", "4", "--history-days", "1"}) != 0) return false;
    std::vector<std::string> args = {"serve", Root, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!Sim.Start(args) || !Sim.WaitForPrefix("listening ")) return false;
    Port = std::stoi(Sim.Seen.back().substr(10));
    return Port > 0;
  }

  // Dials in and answers the opening as a terminal client does.
  std::unique_ptr<TelnetCaller> Dial() {
    auto caller = std::make_unique<TelnetCaller>();
    if (!caller->Dial(Port) || !caller->WaitForCommands(3) ||
        !caller->Send(B({IAC, DO, 1, IAC, DO, 3, IAC, WILL, 24})) || !caller->WaitForCommands(4) ||
        !caller->Send(B({IAC, SB, 24, 0}) + "ansi" + B({0, IAC, SE})))
      return nullptr;
    return caller;
  }

  bool LogOn(TelnetCaller& caller, const std::string& name) {
    return caller.WaitFor("Enter your name") && caller.Send(name + "\r\n") &&
           caller.WaitFor("Password") && caller.Send("secret\r\n") &&
           caller.WaitFor("Main Menu Command");
  }

  TTempDir Dir;
  std::string Root;
  SimProcess Sim;
  int Port = 0;
};

TEST(TarponSimServeTest, NegotiatesAsABbsAndShowsItsScreens) {
  ServingBbs bbs;
  ASSERT_TRUE(bbs.Start());
  TelnetCaller caller;
  ASSERT_TRUE(caller.Dial(bbs.Port));
  ASSERT_TRUE(caller.WaitForCommands(3));
  EXPECT_EQ(caller.Raw.substr(0, 9), B({IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 24}));
  // The answers a terminal client gives; the BBS asks for the terminal type and nothing
  // else: acknowledgements are not acknowledged.
  ASSERT_TRUE(caller.Send(B({IAC, DO, 1, IAC, DO, 3, IAC, WILL, 24})));
  ASSERT_TRUE(caller.WaitForCommands(4));
  EXPECT_EQ(caller.Commands[3], B({IAC, SB, 24, 1, IAC, SE}));
  ASSERT_TRUE(caller.Send(B({IAC, SB, 24, 0}) + "ansi" + B({0, IAC, SE})));
  EXPECT_TRUE(bbs.Sim.WaitFor("terminal 5 ansi"));
  // Options the BBS does not do are refused.
  ASSERT_TRUE(caller.Send(B({IAC, DO, 31, IAC, WILL, 32})));
  ASSERT_TRUE(caller.WaitForCommands(6));
  EXPECT_EQ(caller.Commands[4], B({IAC, WONT, 31}));
  EXPECT_EQ(caller.Commands[5], B({IAC, DONT, 32}));

  ASSERT_TRUE(caller.WaitFor("Enter your name"));
  EXPECT_NE(caller.Data.find("Node 5"), std::string::npos);
  caller.TakeData();
  ASSERT_TRUE(caller.Send("Night Owl\r\n"));
  ASSERT_TRUE(caller.WaitFor("Password"));
  EXPECT_EQ(caller.Data.substr(0, 9), "Night Owl");
  ASSERT_TRUE(caller.Send("secret\r\n"));
  ASSERT_TRUE(caller.WaitFor("Welcome to Tarpon BBS"));
  EXPECT_EQ(caller.Data.find("secret"), std::string::npos);
  EXPECT_NE(caller.Data.find("******"), std::string::npos);
  EXPECT_TRUE(bbs.Sim.WaitFor("logon 5 \"Night Owl\""));
  ASSERT_TRUE(caller.WaitFor("Main Menu Command"));

  ASSERT_TRUE(caller.Send("f"));
  ASSERT_TRUE(caller.WaitFor("[D]ownload, [U]pload, [Q]uit"));
  EXPECT_NE(caller.Data.find("SEATRADE.ZIP"), std::string::npos);
  caller.TakeData();
  ASSERT_TRUE(caller.Send("q"));
  ASSERT_TRUE(caller.WaitFor("Main Menu Command"));
  ASSERT_TRUE(caller.Send("x"));
  EXPECT_TRUE(caller.WaitFor("Sea Trader"));
  ASSERT_TRUE(caller.Send("q\x1b[Ag"));
  EXPECT_TRUE(caller.WaitFor("Thanks for calling, Night Owl!"));
  EXPECT_TRUE(caller.WaitForClose());
  EXPECT_TRUE(bbs.Sim.WaitFor("logoff 5"));
  EXPECT_TRUE(bbs.Sim.WaitFor("ended 5"));
  // Only the opening, the terminal type request and the two refusals were ever sent.
  EXPECT_EQ(caller.Commands.size(), 6u);
}

// The file area's transfers, run by the caller's end with Warden's transfer tool in
// telnet mode on the call's own connection, as the terminal runs them.
class TarponSimFileArea : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Bbs.Start());
    Caller = Bbs.Dial();
    ASSERT_TRUE(Caller);
    ASSERT_TRUE(Bbs.LogOn(*Caller, "Night Owl"));
    ASSERT_TRUE(Caller->Send("f"));
    ASSERT_TRUE(Caller->WaitFor("[D]ownload, [U]pload, [Q]uit"));
  }

  // Asks for the transfer with its key and runs the tool on the connection; its exit code.
  int Transfer(const std::string& key, std::vector<std::string> tool) {
    Caller->TakeData();
    if (!Caller->Send(key) || !Caller->WaitFor("Start your ZModem transfer now")) return -1;
    EXPECT_TRUE(Bbs.Sim.WaitFor(std::string(key == "d" ? "download" : "upload") + " 5 started"));
    tool.insert(tool.begin(), zmtest::ZmodemTool());
    tool.insert(tool.end(), {"--stdio", "--telnet"});
    zmtest::TChild child;
    if (!child.Start(tool, "", Caller->Socket(), "", Work / "tool.report")) return -1;
    const int code = child.Wait(60000);
    Report = test::FileText(Work / "tool.report");
    return code;
  }

  ServingBbs Bbs;
  std::unique_ptr<TelnetCaller> Caller;
  TTempDir Work;
  std::string Report;
};

TEST_F(TarponSimFileArea, DownloadSendsTheWholeBatchThenTheAreaGoesOn) {
  const std::string in = Work / "in/";
  ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
  ASSERT_EQ(Transfer("d", {"receive", "--dir", in}), 0) << Report;
  const std::vector<std::string> names = {"FONTPAK.ZIP", "MODEMFAQ.TXT", "ZIPUTIL2.ZIP"};
  for (const auto& name : names) {
    const std::string sent = test::FileText(Bbs.Root + "files/" + name);
    ASSERT_GT(sent.size(), 1000u) << name;
    EXPECT_TRUE(test::FileText(in + name) == sent) << name;
    EXPECT_NE(Report.find(name + " " + std::to_string(sent.size()) + " errors 0"),
              std::string::npos)
        << Report;
  }
  EXPECT_TRUE(Bbs.Sim.WaitFor("download 5 complete exit 0"));
  // The BBS's "Download complete: 3 files." follows the protocol's last bytes at once, so
  // the receiving tool, a process of its own on this connection, may have read it with
  // them and taken it away when it ended. What counts is that the BBS takes keys again.
  ASSERT_TRUE(Caller->Send("q"));
  EXPECT_TRUE(Caller->WaitFor("Main Menu Command"));
}

TEST_F(TarponSimFileArea, UploadIsStoredUnderASafeNameBesideWhatIsThere) {
  std::string bytes;
  for (int r = 0; r < 200; ++r)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  bytes += std::string("\r\0\r\r\n\xff", 6);
  const std::string hostile = Work / "new\x1b[2Jfile.bin";
  { std::ofstream(hostile, std::ios::binary) << bytes; }
  ASSERT_EQ(Transfer("u", {"send", hostile}), 0) << Report;
  ASSERT_TRUE(Caller->WaitFor("Thank you for the upload: new_[2Jfile.bin.")) << Caller->Data;
  ASSERT_TRUE(Caller->WaitFor("[D]ownload, [U]pload, [Q]uit"));
  EXPECT_TRUE(test::FileText(Bbs.Root + "uploads/new_[2Jfile.bin") == bytes);
  EXPECT_TRUE(Bbs.Sim.WaitFor("upload 5 complete exit 0"));

  // The same name again is stored beside the first, which stays as it was.
  { std::ofstream(hostile, std::ios::binary) << "second"; }
  ASSERT_EQ(Transfer("u", {"send", hostile}), 0) << Report;
  ASSERT_TRUE(Caller->WaitFor("Thank you for the upload: new_[2Jfile.bin.1.")) << Caller->Data;
  EXPECT_TRUE(test::FileText(Bbs.Root + "uploads/new_[2Jfile.bin") == bytes);
  EXPECT_EQ(test::FileText(Bbs.Root + "uploads/new_[2Jfile.bin.1"), "second");
  // Nothing is left of the receiving directory.
  EXPECT_FALSE(std::filesystem::exists(Bbs.Root + "uploads/.receiving-5"));
}

TEST_F(TarponSimFileArea, ACallerHangingUpMidTransferEndsTheProtocol) {
  Caller->TakeData();
  ASSERT_TRUE(Caller->Send("u"));
  ASSERT_TRUE(Caller->WaitFor("Start your ZModem transfer now"));
  ASSERT_TRUE(Bbs.Sim.WaitFor("upload 5 started"));
  Caller.reset();
  EXPECT_TRUE(Bbs.Sim.WaitFor("hangup 5"));
  EXPECT_FALSE(std::filesystem::exists(Bbs.Root + "uploads/.receiving-5"));
  // The BBS goes on: another caller gets the node.
  auto next = Bbs.Dial();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->WaitFor("Enter your name"));
}

// A BBS without lrzsz says so, and the file area and the call go on.
TEST(TarponSimServeTest, WithoutLrzszTheFileAreaSaysTheTransferCouldNotStart) {
  ServingBbs bbs;
  TTempDir nothing;  // a PATH with no programs in it
  bbs.Sim.Environment = {"PATH=" + nothing.Path()};
  ASSERT_TRUE(bbs.Start());
  auto caller = bbs.Dial();
  ASSERT_TRUE(caller);
  ASSERT_TRUE(bbs.LogOn(*caller, "Night Owl"));
  ASSERT_TRUE(caller->Send("f"));
  ASSERT_TRUE(caller->WaitFor("[D]ownload, [U]pload, [Q]uit"));
  caller->TakeData();
  ASSERT_TRUE(caller->Send("d"));
  ASSERT_TRUE(caller->WaitFor("The transfer could not start: sz is not installed here."))
      << caller->Data;
  ASSERT_TRUE(caller->WaitFor("[D]ownload, [U]pload, [Q]uit"));
  EXPECT_TRUE(bbs.Sim.WaitFor("download 5 failed exit 127"));
  caller->TakeData();
  ASSERT_TRUE(caller->Send("u"));
  ASSERT_TRUE(caller->WaitFor("The transfer could not start: rz is not installed here."))
      << caller->Data;
  EXPECT_TRUE(bbs.Sim.WaitFor("upload 5 failed exit 127"));
  EXPECT_FALSE(std::filesystem::exists(bbs.Root + "uploads/.receiving-5"));
  ASSERT_TRUE(caller->Send("q"));
  EXPECT_TRUE(caller->WaitFor("Main Menu Command"));
}

TEST(TarponSimServeTest, IacIacIsUndoubledComingInAndDoubledGoingOut) {
  ServingBbs bbs;
  ASSERT_TRUE(bbs.Start());
  auto caller = bbs.Dial();
  ASSERT_TRUE(caller);
  ASSERT_TRUE(caller->WaitFor("Enter your name"));
  std::size_t before = caller->Raw.size();
  // The name "A", 255, "B": the 255 goes on the wire doubled.
  ASSERT_TRUE(caller->Send("A" + B({IAC, IAC}) + "B\r\n"));
  ASSERT_TRUE(caller->WaitFor("Password"));
  // The echo comes back doubled, and the caller's filter makes one byte of it.
  EXPECT_EQ(caller->Raw.substr(before, 4), "A" + B({IAC, IAC}) + "B");
  EXPECT_NE(caller->Data.find("A" + B({255}) + "B"), std::string::npos);
  ASSERT_TRUE(caller->Send("pw\r\n"));
  // The BBS took the name with a single 255.
  EXPECT_TRUE(bbs.Sim.WaitFor("logon 5 \"A\\xffB\""));
  ASSERT_TRUE(caller->WaitFor("Main Menu Command"));
  EXPECT_NE(caller->Data.find("User: \x1b[0;1;37;40mA" + B({255}) + "B"), std::string::npos);
}

TEST(TarponSimServeTest, SeveralCallersAtOnceEachOnANodeOfTheirOwn) {
  ServingBbs bbs;
  ASSERT_TRUE(bbs.Start({"--max-callers", "3"}));
  std::vector<std::unique_ptr<TelnetCaller>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(bbs.Dial());
    ASSERT_TRUE(callers.back()) << i;
  }
  // They type in turn, each a bit, so the BBS serves them interleaved.
  const std::vector<std::string> names = {"Lazer", "Ice Queen", "Nomad"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(callers[i]->WaitFor("Enter your name")) << i;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(callers[i]->Send(names[i] + "\r")) << i;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(callers[i]->WaitFor("Password")) << i;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(callers[i]->Send("pw\r")) << i;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(callers[i]->WaitFor("Main Menu Command")) << i;
    EXPECT_NE(callers[i]->Data.find("Node: \x1b[0;1;37;40m" + std::to_string(5 + i)),
              std::string::npos)
        << i;
  }
  // A fourth finds every node in use.
  TelnetCaller late;
  ASSERT_TRUE(late.Dial(bbs.Port));
  EXPECT_TRUE(late.WaitFor("All nodes are busy"));
  EXPECT_TRUE(late.WaitForClose());
  EXPECT_TRUE(bbs.Sim.WaitFor("busy"));

  callers[1]->TakeData();
  ASSERT_TRUE(callers[1]->Send("w"));
  ASSERT_TRUE(callers[1]->WaitFor("Press Enter to continue"));
  for (const std::string& name : names) EXPECT_NE(callers[1]->Data.find(name), std::string::npos);

  // One hangs up; its node is free for the next caller.
  callers[0].reset();
  EXPECT_TRUE(bbs.Sim.WaitFor("hangup 5"));
  auto next = bbs.Dial();
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->WaitFor("Enter your name"));
  EXPECT_NE(next->Data.find("Node 5"), std::string::npos);
}

TEST(TarponSimServeTest, SleepsWhileCallersAreIdleAndEndsCleanlyOnSigterm) {
  ServingBbs bbs;
  ASSERT_TRUE(bbs.Start());
  auto caller = bbs.Dial();
  ASSERT_TRUE(caller);
  ASSERT_TRUE(bbs.LogOn(*caller, "Static"));
  // A subnegotiation far longer than anything kept, then an ordinary key: still served.
  ASSERT_TRUE(caller->Send(B({IAC, SB, 24, 0}) + std::string(300000, 'X') + B({IAC, SE}) + "b"));
  ASSERT_TRUE(caller->WaitFor("Bulletins"));

  long before = bbs.Sim.CpuTicks();
  ::poll(nullptr, 0, 2000);
  long used = bbs.Sim.CpuTicks() - before;
  // A loop that spins would use the whole 200 ticks of the two seconds.
  EXPECT_LE(used, 5) << "CPU ticks used by an idle server in 2 s";

  caller->TakeData();
  EXPECT_EQ(bbs.Sim.Signal(SIGTERM), 0);
  EXPECT_TRUE(caller->WaitFor("going down"));
  EXPECT_TRUE(caller->WaitForClose());
  bool bye = false;
  for (const std::string& line : bbs.Sim.Seen) bye = bye || line == "bye";
  // The log lines written before the exit are read after it.
  EXPECT_TRUE(bye || bbs.Sim.WaitFor("bye", 1000));
}

TEST(TarponSimServeTest, RefusesBadOptions) {
  TTempDir dir;
  std::string root = dir.Path() + "/bbs/";
  ASSERT_EQ(RunSim({"create", root, "--nodes", "250", "--history-days", "1"}), 0);
  EXPECT_EQ(RunSim({"serve", root, "--port", "70000"}), 1);
  EXPECT_EQ(RunSim({"serve", root, "--port", "x"}), 1);
  // 250 nodes leave room for four callers below the sysop's node.
  EXPECT_EQ(RunSim({"serve", root, "--max-callers", "5"}), 1);
  EXPECT_EQ(RunSim({"serve", dir.Path() + "/none/"}), 1);
}

}  // namespace
}  // namespace warden::simtest
