// rlogin_recorder: an RLOGIN server as BBSes speak it, on a loopback port, that records
// every byte each client sends. Usage:
//   rlogin_recorder --record FILE [--port N] [--raw] [--no-echo] [--greeting TEXT]
//                   [--send HEX] [--once]
// Prints the port it listens on (127.0.0.1; picked free unless --port) as the first line
// of its output. Connections are served one after another; every byte a client sends is
// appended to FILE at once, so a test can read it while the connection is open.
// --raw expects no handshake (a plain TCP or telnet client); --send HEX sends those bytes
// right after the greeting (telnet commands, to see the client's replies); --once ends
// after the first connection. The session's commands are described in recorder.h.
// SIGTERM or SIGINT ends it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hex_bytes.h"
#include "loopback_listen.h"
#include "rlogin_recorder/recorder.h"
#include "stop_on_signal.h"
#include "support/unique_fd.h"

namespace {

struct Options {
  std::string Record;
  int Port = 0;
  bool Raw = false;
  bool Echo = true;
  bool Once = false;
  std::string Greeting = "Welcome, %u\r\nCommand: ";
  std::string Send;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--record") {
      if (!value(o.Record)) return false;
    } else if (a == "--port") {
      if (!value(v)) return false;
      o.Port = std::atoi(v.c_str());
    } else if (a == "--greeting") {
      if (!value(o.Greeting)) return false;
    } else if (a == "--send") {
      if (!value(v) || !warden::HexToBytes(v, o.Send)) return false;
    } else if (a == "--raw") {
      o.Raw = true;
    } else if (a == "--no-echo") {
      o.Echo = false;
    } else if (a == "--once") {
      o.Once = true;
    } else {
      return false;
    }
  }
  return !o.Record.empty() && o.Port >= 0 && o.Port <= 65535;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Serves one client until it or the session closes, or a signal comes.
void Serve(int client, const Options& o, int record) {
  warden::TRecorderSession session(
      o.Raw ? warden::TRecorderSession::Mode::Raw : warden::TRecorderSession::Mode::Rlogin,
      o.Greeting, o.Echo);
  bool sentExtra = false;
  char buf[4096];
  for (;;) {
    if (session.CurrentState() != warden::TRecorderSession::State::Handshake && !sentExtra) {
      std::string out = session.TakeOutput() + o.Send;
      sentExtra = true;
      if (!SendAll(client, out)) break;
    }
    if (!SendAll(client, session.TakeOutput())) break;
    if (session.CurrentState() == warden::TRecorderSession::State::Closed || warden::StopRequested)
      break;
    pollfd p{client, POLLIN, 0};
    const int r = poll(&p, 1, 1000);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (write(record, buf, static_cast<size_t>(n)) != n) std::perror("rlogin_recorder: record");
    session.Receive(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
  }
  if (!session.Problem().empty()) std::fprintf(stderr, "%s\n", session.Problem().c_str());
  if (session.CurrentState() != warden::TRecorderSession::State::Handshake) {
    std::fprintf(stderr, "session of user \"%s\", terminal \"%s\" ended\n", session.User().c_str(),
                 session.Terminal().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: rlogin_recorder --record FILE [--port N] [--raw] [--no-echo] "
                 "[--greeting TEXT] [--send HEX] [--once]\n");
    return 2;
  }
  warden::StopOnSignals();

  warden::TUniqueFd record(open(o.Record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!record.IsOpen()) {
    std::perror("rlogin_recorder: record file");
    return 1;
  }
  int port = 0;
  warden::TUniqueFd listener(warden::ListenOnLoopback(o.Port, 4, port));
  if (!listener.IsOpen()) {
    std::perror("rlogin_recorder: listen");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);

  while (!warden::StopRequested) {
    pollfd p{listener.Get(), POLLIN, 0};
    const int r = poll(&p, 1, 1000);
    if (r <= 0) continue;
    warden::TUniqueFd client(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.IsOpen()) continue;
    Serve(client.Get(), o, record.Get());
    if (o.Once) break;
  }
  return 0;
}
