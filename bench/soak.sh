#!/usr/bin/env bash
# Builds Warden and the node simulator, then soaks the monitor (bench/soak.py): 254
# simulated nodes changing every 100 ms, snoops, chats, kicks and ghosts in a loop, for
# 30 minutes unless --minutes says otherwise. Not part of the test command.
#   bash bench/soak.sh [--minutes M] [--seed S]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh python3
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target warden tarpon_sim
exec python3 bench/soak.py --build build "$@"
