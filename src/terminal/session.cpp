#include "terminal/session.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "console/dialogs.h"
#include "console/help_keys.h"
#include "console/key_sequences.h"
#include "console/safe_text.h"
#include "net/socket_ssl.h"
#include "net/ssh_factory.h"
#include "support/clock.h"
#include "support/poll_wait.h"
#include "support/termination.h"
#include "support/text_utils.h"
#include "terminal/book_editor.h"
#include "terminal/reply_link.h"
#include "terminal/scrollback_viewer.h"

namespace warden {

namespace {

constexpr uint8_t Zdle = 24;
constexpr int RloginAckWaitMs = 3000;

}  // namespace

uint16_t CallPort(const PhoneEntry& entry) {
  if (entry.Port != 0) return entry.Port;
  switch (entry.Protocol) {
    case Protocol::Rlogin:
      return 513;
    case Protocol::Ssh:
      return 22;
    default:
      return 23;
  }
}

std::string KeyBytes(uint8_t key, uint8_t scan) {
  if (key != 0) return std::string(1, static_cast<char>(key));
  return std::string(RemoteKeySequence(scan));
}

std::string RloginHandshake(const PhoneEntry& entry) {
  std::string bytes(1, '\0');
  bytes += entry.Password;
  bytes += '\0';
  bytes += entry.User;
  bytes += '\0';
  bytes += "ansi/57600";
  bytes += '\0';
  return bytes;
}

ZmodemStart ZmodemStartAt(const uint8_t* block, int32_t count, int32_t i) {
  if (block[i] != Zdle || i > count - 4 || block[i + 1] != 'B' || block[i + 2] != '0')
    return ZmodemStart::None;
  switch (block[i + 3]) {
    case '0':
      return ZmodemStart::Download;
    case '1':
      return ZmodemStart::Upload;
    default:
      return ZmodemStart::Other;
  }
}

int32_t ZmodemHeaderEnd(const uint8_t* block, int32_t count, int32_t i) {
  int32_t j = std::min(i + 2, count);
  const int32_t digitsEnd = std::min(j + 14, count);
  while (j < digitsEnd &&
         ((block[j] >= '0' && block[j] <= '9') || (block[j] >= 'a' && block[j] <= 'f')))
    ++j;
  if (j < count && block[j] == '\r') ++j;
  if (j < count && block[j] == 0) ++j;
  if (j < count && (block[j] & 0x7F) == '\n') ++j;
  if (j < count && block[j] == 0x11) ++j;
  return j;
}

std::string CallTarget(const PhoneEntry& entry) {
  // An IPv6 address holds colons of its own.
  const bool colons = entry.Address.find(':') != std::string::npos;
  return (colons ? "[" + entry.Address + "]" : entry.Address) + ":" + IntToText(CallPort(entry));
}

void ShowCallFailure(TOutput& console, const PhoneEntry& entry, const TSocket& socket) {
  const std::string target = CallTarget(entry);
  const auto* ssh = dynamic_cast<const TSocketSSL*>(&socket);
  if (socket.Failure == ConnectFailure::HostKeyChanged && ssh != nullptr) {
    const std::string where =
        FitQuestion("The SSH host key of ", target, " has changed!", console.UTF8Mode);
    const std::string presented = ssh->PresentedKey.empty()
                                      ? "not reported"
                                      : THostKeyFile::FingerprintText(ssh->PresentedKey);
    std::vector<std::string> lines = {
        where,
        "Someone may be posing as the server: nothing was sent to it.",
        "",
        "Recorded key:  " + THostKeyFile::FingerprintText(ssh->RecordedKey),
        "Presented key: " + presented,
        "",
        "If the change is expected, delete line " + IntToText(ssh->HostKeyLine) + " of " +
            SafeText(ssh->HostKeyFile, console.UTF8Mode),
        "and call again: the new key is then recorded.",
    };
    ShowMsgLines(console, lines, " Warning ");
    return;
  }
  ShowMsgLines(console, {FitQuestion("Unable to connect to ", target, "", console.UTF8Mode),
                         ConnectFailureText(socket.Failure)});
}

TTerminalSession::TTerminalSession(TTerminalClient& client, const PhoneEntry& entry)
    : Entry(entry), Client(client), Console(client.Console), Keyboard(client.Keyboard) {}

TTerminalSession::~TTerminalSession() = default;

bool TTerminalSession::AbortOnEscape() {
  if (!Keyboard.KeyWait(1)) return false;
  const uint8_t key = Keyboard.ReadKey();
  if (key == 0) Keyboard.PopKey();
  return key == Key::Escape;
}

bool TTerminalSession::MakeSocket() {
  switch (Entry.Protocol) {
    case Protocol::Rlogin:
      if (Entry.User.empty() || Entry.Password.empty()) {
        ShowMsgBox(Console, MsgOk, "You must set a username/password to use RLOGIN");
        return false;
      }
      Socket = std::make_unique<TSocket>(SessionBufSize, SessionBufSize);
      Socket->TelnetMode = false;
      break;
    case Protocol::Ssh:
      if (!SshAvailable()) {
        ShowMsgBox(Console, MsgOk, "Cannot use SSH; Cryptlib not detected");
        return false;
      }
      if (Entry.User.empty() || Entry.Password.empty()) {
        ShowMsgBox(Console, MsgOk, "You must set a username/password to use SSH");
        return false;
      }
      Socket = CreateSshSocket(SessionBufSize, SessionBufSize, Entry.User, Entry.Password,
                               Entry.OlderSsh ? SshAlgorithms::AllowOlder : SshAlgorithms::Current);
      if (!Socket) {
        ShowMsgBox(Console, MsgOk, "Unable to connect");
        return false;
      }
      break;
    default:
      Socket = std::make_unique<TSocket>(SessionBufSize, SessionBufSize);
      Socket->TelnetMode = true;
      break;
  }
  Socket->IPType = Entry.IPType;
  Socket->PendingLimit = SessionSendQueue;
  // The sysop who ends a call waits for this.
  Socket->DrainMs = SessionDrainMs;
  return true;
}

void TTerminalSession::CountCall() {
  if (Entry.Index < 1 || Entry.Index > PhoneBookSize) return;
  PhoneEntry& stored = Client.Book[Entry.Index];
  stored.LastCall = PackedDateText(PackedNow(), 1).substr(0, MaxEntryLastCall);
  stored.Calls = IntToText(TextToInt(Entry.Calls) + 1).substr(0, MaxEntryCalls);
  Client.SaveBook();
  Entry = stored;
}

void TTerminalSession::DrawSessionStatus(bool erase) {
  if (Entry.StatusBar) {
    Console.SetWindow(1, 1, 80, 24, false);
    const bool capturing = Capture.Running();
    const std::string bar =
        PadCenter(capturing ? CaptureStatusText : SessionStatusText, 80, ' ', false);
    Console.WriteXY(1, 25, Client.Config.StatusBarColor2(), bar);
    if (capturing)
      Console.WriteXY(1 + static_cast<int>(bar.find(CaptureMarkText)), 25, CaptureMarkAttr,
                      CaptureMarkText);
  } else if (erase) {
    Console.SetWindow(1, 1, 80, 25, false);
    Console.WriteXY(1, 25, 7, std::string(79, ' '));
  }
  Console.BufFlush();
}

void TTerminalSession::EditSessionEntry() {
  if (Entry.Index < 1 || Entry.Index > PhoneBookSize) return;
  const bool hadBar = Entry.StatusBar;
  EditPhoneEntry(Client, Entry.Index);
  Entry = Client.Book[Entry.Index];
  if (Entry.StatusBar != hadBar) DrawSessionStatus(true);
}

void TTerminalSession::ToggleCapture() {
  ToggleCaptureFile(Console, Capture, Client.Settings.TransferDir,
                    Entry.Name.empty() ? Entry.Address : Entry.Name,
                    [this] { DrawSessionStatus(false); });
}

void TTerminalSession::CaptureBlock(const uint8_t* block, int32_t count) {
  CaptureReceived(Console, Capture, block, count, [this] { DrawSessionStatus(false); });
}

void TTerminalSession::RunTransfer(ZmodemStart kind, bool automatic) {
  bool hangUp = false;
  if (kind == ZmodemStart::Download) {
    if (Client.Transfers.Download) hangUp = Client.Transfers.Download(*Socket);
  } else if (Client.Transfers.Upload) {
    hangUp = Client.Transfers.Upload(*Socket, automatic);
  }
  if (hangUp) HangUpAsked = true;
}

bool TTerminalSession::HandleKey(uint8_t key, uint8_t scan) {
  if (key == 0) {
    switch (scan) {
      case SessionKey::Edit:
        EditSessionEntry();
        return true;
      case SessionKey::Transfer: {
        const int choice = AskTransferType(Console);
        if (choice == 1) RunTransfer(ZmodemStart::Download, false);
        if (choice == 2) RunTransfer(ZmodemStart::Upload, false);
        DrawSessionStatus(false);
        return !HangUpAsked;
      }
      case SessionKey::Capture:
        ToggleCapture();
        return true;
      case SessionKey::Login:
        StartLogin(MonotonicMs());
        return true;
      case SessionKey::Quit:
        return false;
      case SessionKey::Help:
        // F1 is the remote's, as the other function keys are.
        ShowHelp(Console, HelpScreen::Session);
        return true;
      case SessionKey::Scrollback:
        ShowScrollback(Console, Keyboard, Client.Settings.TransferDir);
        DrawSessionStatus(false);
        return true;
      default:
        break;
    }
  }
  (void)SendToHost(KeyBytes(key, scan));
  return true;
}

bool TTerminalSession::SendToHost(const std::string& bytes) {
  if (bytes.empty() || Socket->OfferOutput(bytes)) return true;
  if (Socket->Connected) Console.RawWriteStr("\a");
  return false;
}

void TTerminalSession::StartLogin(int64_t nowMs) {
  if (Entry.User.empty() || Entry.Password.empty()) return;
  if (!SendToHost(Entry.User + "\r")) return;
  Login = PendingLogin{};
  Login.Active = true;
  Login.GiveUpAt = nowMs + LoginGiveUpMs;
}

void TTerminalSession::SendPassword() {
  Login.Active = false;
  (void)SendToHost(Entry.Password + "\r");
}

void TTerminalSession::NoteLoginReply(const uint8_t* block, int32_t count, int64_t nowMs) {
  if (!Login.Active || count <= 0) return;
  Login.Answered = true;
  Login.QuietAt = nowMs + LoginQuietMs;
  for (int32_t i = 0; i < count; ++i) Login.Seen.push_back(static_cast<char>(block[i]));
  Login.Seen = ToLowerText(Login.Seen.substr(Login.Seen.size() > 64 ? Login.Seen.size() - 64 : 0));
  if (Login.Seen.find("assword") != std::string::npos) SendPassword();
}

void TTerminalSession::ServiceLogin(int64_t nowMs) {
  if (!Login.Active) return;
  if (nowMs >= Login.GiveUpAt || (Login.Answered && nowMs >= Login.QuietAt)) SendPassword();
}

void TTerminalSession::Receive(const uint8_t* block, int32_t count) {
  NoteLoginReply(block, count, MonotonicMs());
  Console.ScrollEnabled = true;
  if (!Client.Settings.AutoZmodem) {
    Emulator->ProcessBuf(block, count);
    return;
  }
  // Only a ZDLE can start a transfer: the bytes between the starts go to the emulator in
  // one step each, read as byte by byte (a bare LF gets its CR).
  int32_t shownFrom = 0;
  for (int32_t i = 0; i < count; ++i) {
    const void* zdle = std::memchr(block + i, Zdle, static_cast<size_t>(count - i));
    if (zdle == nullptr) break;
    i = static_cast<int32_t>(static_cast<const uint8_t*>(zdle) - block);
    const ZmodemStart start = ZmodemStartAt(block, count, i);
    if (start == ZmodemStart::None) continue;
    if (start == ZmodemStart::Other) {
      // The ZDLE is not shown; the rest of the header is, like any other bytes.
      Emulator->ProcessChars(block + shownFrom, i - shownFrom);
      shownFrom = i + 1;
      continue;
    }
    // The header that starts a transfer is not drawn, neither its "**" nor what follows
    // the ZDLE, before or after the transfer.
    int32_t headerFrom = i;
    while (headerFrom > shownFrom && headerFrom > i - 2 && block[headerFrom - 1] == '*')
      --headerFrom;
    Emulator->ProcessChars(block + shownFrom, headerFrom - shownFrom);
    RunTransfer(start, true);
    shownFrom = ZmodemHeaderEnd(block, count, i);
    i = shownFrom - 1;
    if (HangUpAsked) return;
  }
  Emulator->ProcessChars(block + shownFrom, count - shownFrom);
}

void TTerminalSession::WaitForInput() {
  if (Socket->InPos < Socket->InFill || Keyboard.KeyPressed()) return;
  // Room at the host for queued keys wakes the loop too, so that they leave at once.
  const short hostEvents = static_cast<short>(POLLIN | (Socket->WaitsForRoom() ? POLLOUT : 0));
  pollfd fds[2] = {{Keyboard.InputFd(), POLLIN, 0}, {Socket->Handle, hostEvents, 0}};
  (void)PollFor(fds, Socket->Handle >= 0 ? 2 : 1, SessionWaitMs);
}

void TTerminalSession::RunLoop() {
  uint8_t block[SessionBufSize];
  // A termination signal ends the call as a hang-up does; Escape is a key for the host.
  while (Socket->Connected && !TerminationPending() && !HangUpAsked) {
    if (TakeResizeNotice()) Console.Repaint();
    WaitForInput();
    Socket->PumpOutput();
    ServiceLogin(MonotonicMs());
    if (Socket->WaitForData(0)) {
      const int32_t n = Socket->ReadBuf(block, SessionBufSize);
      if (n < 0) break;
      if (n > 0) {
        CaptureBlock(block, n);
        Receive(block, n);
      }
    }
    // Every key typed is taken before the next block from the host: a host that floods
    // the screen must not leave ALT-X waiting behind a paste.
    for (int taken = 0;
         taken < SessionKeysPerPass && !HangUpAsked && Keyboard.KeyPressed() && Socket->Connected;
         ++taken) {
      const uint8_t key = Keyboard.ReadKey();
      const uint8_t scan = key == 0 ? Keyboard.PopKey() : 0;
      // A 0 with nothing behind it: the sysop's terminal has gone.
      if (key == 0 && scan == 0 && !Keyboard.InputOpen) return;
      if (!HandleKey(key, scan)) return;
    }
  }
}

void TTerminalSession::Dial() {
  if (!MakeSocket()) return;
  ScreenImage underNotice;
  Console.GetScreenImage(1, 1, 80, 25, underNotice);
  ShowMsgBox(Console, MsgNotice, "Connecting: " + SafeText(Entry.Address, Console.UTF8Mode));
  if (!Socket->Connect(Entry.Address, CallPort(Entry), ConnectTimeLimit,
                       [this] { return AbortOnEscape(); })) {
    // The notice goes first: a longer address made it wider than the message, and its
    // edges would stay around it.
    Console.PutScreenImage(underNotice);
    ShowCallFailure(Console, Entry, *Socket);
    Socket.reset();
    return;
  }
  CountCall();
  Console.SetWindowTitle("Warden/Terminal (" + ProtocolName(Entry.Protocol) + ") " + Entry.Name);
  Console.SetTextAttr(7);
  Console.ClearScreen();
  Emulator = std::make_unique<TTermAnsi>(Console);
  DrawSessionStatus(false);
  Replies = std::make_unique<TReplyLink>(*Socket);
  Emulator->SetReplySocket(Replies.get());
  if (Entry.Protocol == Protocol::Rlogin) {
    Socket->SendStr(RloginHandshake(Entry));
    // The server acknowledges the handshake with one byte, not shown.
    if (Socket->WaitForData(RloginAckWaitMs)) (void)Socket->ReadChar();
  }
  RunLoop();
  EndCapture(Console, Capture);
  // The history is the remote's: the message and the directory that follow, and what a
  // later call clears away from them, stay out of it.
  Console.ScrollEnabled = false;
  Emulator.reset();
  Replies.reset();
  Socket.reset();
  ShowMsgBox(Console, MsgOk, "Connection terminated");
  Console.SetTextAttr(7);
  Console.SetWindow(1, 1, 80, 25, true);
}

void DialEntry(TTerminalClient& client, const PhoneEntry& entry) {
  TTerminalSession(client, entry).Dial();
}

}  // namespace warden
