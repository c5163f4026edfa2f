#!/usr/bin/env bash
# Builds Warden and starts it in this terminal on a freshly generated demo BBS whose
# nodes are played by the node simulator. The demo BBS lives in build/demo-bbs (or
# $WARDEN_DEMO_DIR) and is made anew each time; the simulator's log is nodes.log there.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target warden tarpon_sim cl

demo_dir=${WARDEN_DEMO_DIR:-$repo/build/demo-bbs}

sim=$repo/build/tools/tarpon_sim/tarpon_sim

# The one place the demo BBS is made: the node simulator lays out tarpon.dat, the data
# directory with a year of call history, and the nodes' message directories.
make_demo_bbs() {
  local dir=$1
  rm -rf "$dir"
  "$sim" create "$dir" --nodes 8 --seed 1 --utf8
  printf '[General]\nautosnoop=0\ntransfer_dir=%s/downloads\nauto_zmodem=TRUE\nid=Demo\n' \
    "$dir" >"$dir/warden.ini"
  mkdir -p "$dir/downloads"
  # The SSH library, where Warden looks for it first.
  if [ -f "$repo/build/libs/libcl.so" ]; then
    mkdir -p "$dir/libs"
    cp "$repo/build/libs/libcl.so" "$dir/libs/libcl.so"
  fi
}

# Callers come and go on the demo nodes while Warden runs, and the BBS answers telnet on
# a free loopback port (its log is telnet.log); both go when the demo ends.
sim_pid=""
serve_pid=""
start_demo_nodes() {
  "$sim" run "$1" --mode lively </dev/null >"$1/nodes.log" 2>&1 &
  sim_pid=$!
  "$sim" serve "$1" --port 0 </dev/null >"$1/telnet.log" 2>&1 &
  serve_pid=$!
}
stop_demo_nodes() {
  local pid
  for pid in "$sim_pid" "$serve_pid"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  sim_pid=""
  serve_pid=""
}

# The telnet port the BBS picked, from the first line of its log; waits up to 5 seconds.
telnet_port() {
  local tries line
  for tries in $(seq 50); do
    line=$(head -n 1 "$1/telnet.log" 2>/dev/null || true)
    case $line in
      "listening "*) echo "${line#listening }"; return 0 ;;
    esac
    kill -0 "$serve_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The BBS's telnet server did not start (see $1/telnet.log)." >&2
  return 1
}

# Warden's phone book in the demo BBS directory: the three local logins a new book has,
# then the demo BBS on its telnet port. Any name and password log on there; this one is
# made up for each demo.
write_demo_phone_book() {
  local port password
  port=$(telnet_port "$1") || return 1
  password=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  "$sim" phonebook "$1/warden.phn" --port "$port" --user "Demo Caller" --password "$password"
}

make_demo_bbs "$demo_dir"

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "The demo BBS is ready in $demo_dir; start Warden from a terminal:" >&2
  echo "  cd $demo_dir && $repo/build/src/app/warden" >&2
  exit 1
fi

# Warden draws a fixed 80 x 25 screen; a smaller window wraps it into a jumble.
read -r rows cols < <(stty size 2>/dev/null || echo "25 80")
if [ "${rows:-25}" -lt 25 ] || [ "${cols:-80}" -lt 80 ]; then
  echo "This terminal is $cols x $rows; Warden needs 80 x 25 or more." >&2
  echo "Make it larger and run the demo again." >&2
  exit 1
fi

trap stop_demo_nodes EXIT
start_demo_nodes "$demo_dir"
# Without the telnet door the monitor still works; Warden then makes a book of its own.
write_demo_phone_book "$demo_dir" ||
  echo "Warden's phone book gets no entry for the demo BBS this time." >&2
cd "$demo_dir"
status=0
"$repo/build/src/app/warden" || status=$?
stop_demo_nodes
echo "Warden ended with exit code $status (demo BBS in $demo_dir)."
