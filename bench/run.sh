#!/usr/bin/env bash
# Builds the benchmarks (in build-bench, or $WARDEN_BENCH_BUILD) and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the benchmarks need beyond the normal build: libvterm as the reference emulator, and
# the real peers of the SSH session and the ZModem links (sshd, telnetd under inetd).
# Knobs: WARDEN_BENCH_MIB (emulator stream), WARDEN_BENCH_HOST_MIB (the host session's stream),
# WARDEN_BENCH_STREAM (a stream file to draw too), WARDEN_BENCH_STATS_RUNS, WARDEN_BENCH_SAMPLES
# (snoop latency samples), WARDEN_BENCH_IDLE_S (seconds of each idle CPU reading),
# WARDEN_BENCH_SESSION_ROUNDS (rounds of the session's stream).
bash scripts/install-deps.sh --peers pkg-config libvterm-dev

build="${WARDEN_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWARDEN_BENCH=ON -DWARDEN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ansi_throughput stats_time warden_live \
  session_live warden tarpon_sim ssh_session zmodem_links cl zmodem_throughput zmodem_batch zmodem_tool \
  scrollback_memory

echo "== ANSI emulator throughput"
"$build"/bench/ansi_throughput "${WARDEN_BENCH_MIB:-64}"
"$build"/bench/ansi_throughput "${WARDEN_BENCH_HOST_MIB:-16}" --host-stream
if [ -n "${WARDEN_BENCH_STREAM:-}" ]; then
  "$build"/bench/ansi_throughput --stream "$WARDEN_BENCH_STREAM"
fi
WARDEN_BENCH_BUILD="$build" bash bench/callgrind.sh
WARDEN_BENCH_BUILD="$build" bash bench/callgrind.sh --host-stream
if [ -n "${WARDEN_BENCH_STREAM:-}" ]; then
  WARDEN_BENCH_BUILD="$build" bash bench/callgrind.sh "$WARDEN_BENCH_STREAM"
fi

echo
echo "== Call statistics over 100 years of history"
"$build"/bench/stats_time "${WARDEN_BENCH_STATS_RUNS:-31}"

echo
echo "== Scrollback of 100000 lines: memory and a full search"
"$build"/bench/scrollback_memory 100000

echo
echo "== Live program: snoop latency and idle CPU (about $(( 2 * ${WARDEN_BENCH_IDLE_S:-30} + 15 )) s)"
"$build"/bench/warden_live "$build"/src/app/warden "$build"/tools/tarpon_sim/tarpon_sim \
  --samples "${WARDEN_BENCH_SAMPLES:-400}" --idle-seconds "${WARDEN_BENCH_IDLE_S:-30}"

echo
echo "== Terminal session: a telnet stream drawn, idle CPU (about $(( 2 * ${WARDEN_BENCH_IDLE_S:-30} + 30 )) s)"
"$build"/bench/session_live "$build"/src/app/warden "$build"/tools/tarpon_sim/tarpon_sim \
  --mib "${WARDEN_BENCH_MIB:-64}" --rounds "${WARDEN_BENCH_SESSION_ROUNDS:-3}" \
  --idle-seconds "${WARDEN_BENCH_IDLE_S:-30}"

echo
echo "== SSH session next to telnet: rendering throughput and idle CPU (about $(( ${WARDEN_BENCH_IDLE_S:-30} + 30 )) s)"
"$build"/bench/ssh_session "$build"/src/app/warden "$build"/libs/libcl.so tools/peers/telnetd.sh \
  --mib "${WARDEN_BENCH_SSH_MIB:-8}" --runs "${WARDEN_BENCH_SSH_RUNS:-5}" \
  --idle-seconds "${WARDEN_BENCH_IDLE_S:-30}" || echo "(the SSH benchmark needs root, sshd and telnetd)"

echo
echo "== ZModem download over SSH next to telnet (${WARDEN_BENCH_ZMODEM_MIB:-256} MiB)"
"$build"/bench/zmodem_links "$build" tools/peers/telnetd.sh --mib "${WARDEN_BENCH_ZMODEM_MIB:-256}" \
  --runs "${WARDEN_BENCH_ZMODEM_RUNS:-1}" || echo "(the ZModem benchmark needs root, sshd, telnetd and lrzsz)"

echo
echo "== ZModem transfers over loopback TCP (about $(( ${WARDEN_BENCH_ZMODEM_ROUNDS:-3} * 2 )) minutes)"
WARDEN_TOOLS="$build/tools" "$build"/bench/zmodem_throughput --mib "${WARDEN_BENCH_ZMODEM_MIB:-256}" \
  --rounds "${WARDEN_BENCH_ZMODEM_ROUNDS:-3}"

echo
echo "== ZModem batches over loopback TCP, whole batches against sz->rz"
WARDEN_TOOLS="$build/tools" "$build"/bench/zmodem_batch --rounds "${WARDEN_BENCH_BATCH_ROUNDS:-5}"
