#!/usr/bin/env bash
# A real telnet server for tests: Debian's telnetd under openbsd-inetd, in the foreground
# (inetd -d), listening on 127.0.0.1 at a port picked free, with an unprivileged test
# account to log in as.
#
#   tools/peers/telnetd.sh start DIR   DIR: a private directory the caller made (mkdtemp).
#                                      Writes DIR/port, DIR/user, DIR/password (0600),
#                                      DIR/inetd.pid; inetd's log goes to DIR/inetd.log.
#                                      Prints the port. Exit 0 when it listens, 2 when it
#                                      cannot run here (not root, no telnetd), 1 on failure.
#   tools/peers/telnetd.sh stop DIR    Ends that inetd and the telnetd sessions it started.
#
# The account "wardentel" is created once per machine (under the shared accounts lock);
# its password is random, made when the account is made, and kept in a root-only file, so
# no password is written into the project. From C++ use tests/peers/telnetd_peer.h.
set -euo pipefail

user=wardentel
secret_dir=/var/lib/warden-test
secret=$secret_dir/$user.password

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 1
}
[ $# -eq 2 ] || usage
cmd=$1
dir=$2
[ -d "$dir" ] || { echo "no directory $dir" >&2; exit 1; }

ensure_account() {
  mkdir -p "$secret_dir"
  chmod 700 "$secret_dir"
  if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/sh -c "Warden telnet test" "$user"
    rm -f "$secret"
  fi
  # At most 20 characters: the phone book keeps no longer password, and a sysop's call
  # to this account goes through the phone book.
  if [ ! -s "$secret" ] || [ "$(tr -d '\n' <"$secret" | wc -c)" -gt 20 ]; then
    (umask 077 && head -c 15 /dev/urandom | base64 | tr -d '/+=' >"$secret")
    echo "$user:$(cat "$secret")" | chpasswd
  fi
  # A plain prompt keeps the shell's output easy to read on a screen.
  home=$(getent passwd "$user" | cut -d: -f6)
  if [ -n "$home" ] && [ ! -f "$home/.profile.warden" ]; then
    printf 'PS1="$ "\nexport PS1\n' >"$home/.profile"
    touch "$home/.profile.warden"
    chown "$user:" "$home/.profile" "$home/.profile.warden"
  fi
}

start() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "telnetd peer needs root (inetd runs telnetd as root, and a test account is made)" >&2
    exit 2
  fi
  if [ ! -x /usr/sbin/telnetd ] || [ ! -x /usr/sbin/inetd ]; then
    echo "telnetd peer needs the packages telnetd and openbsd-inetd" >&2
    exit 2
  fi
  exec 9>/tmp/warden-accounts.lock
  flock 9
  ensure_account
  flock -u 9
  exec 9>&-
  (umask 077 && printf '%s\n' "$user" >"$dir/user" && cp "$secret" "$dir/password")

  # A port that looks free may be taken before inetd binds it: then try another.
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if ss -ltnH "sport = :$port" | grep -q .; then continue; fi
    echo "127.0.0.1:$port stream tcp nowait root /usr/sbin/telnetd telnetd" >"$dir/inetd.conf"
    setsid /usr/sbin/inetd -d "$dir/inetd.conf" >"$dir/inetd.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$dir/inetd.pid"
    for _ in $(seq 1 50); do
      if ss -ltnHp "sport = :$port" | grep -q "pid=$pid,"; then
        echo "$port" >"$dir/port"
        echo "$port"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$dir/inetd.pid"
  done
  echo "telnetd peer: inetd did not listen (see $dir/inetd.log)" >&2
  exit 1
}

stop() {
  [ -f "$dir/inetd.pid" ] || return 0
  pid=$(cat "$dir/inetd.pid")
  # The sessions inetd started (telnetd, login, the shell) first, then inetd itself.
  for child in $(pgrep -P "$pid" 2>/dev/null || true); do
    for grandchild in $(pgrep -P "$child" 2>/dev/null || true); do
      kill "$grandchild" 2>/dev/null || true
    done
    kill "$child" 2>/dev/null || true
  done
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/inetd.pid"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
