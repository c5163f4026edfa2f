#!/usr/bin/env bash
# Builds Warden and starts it in this terminal on a freshly generated demo BBS.
# The demo BBS lives in build/demo-bbs (or $WARDEN_DEMO_DIR) and is made anew each time.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target warden tarpon_sim

demo_dir=${WARDEN_DEMO_DIR:-$repo/build/demo-bbs}

# The one place the demo BBS is made: the node simulator lays out tarpon.dat, the data
# directory with a year of call history, and the nodes' message directories.
make_demo_bbs() {
  local dir=$1
  rm -rf "$dir"
  "$repo/build/tools/tarpon_sim/tarpon_sim" create "$dir" --nodes 8 --seed 1
  printf '[General]\nautosnoop=0\ntransfer_dir=%s/downloads\nauto_zmodem=TRUE\nid=Demo\n' \
    "$dir" >"$dir/warden.ini"
  mkdir -p "$dir/downloads"
}

make_demo_bbs "$demo_dir"

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "The demo BBS is ready in $demo_dir; start Warden from a terminal:" >&2
  echo "  cd $demo_dir && $repo/build/src/app/warden" >&2
  exit 1
fi

cd "$demo_dir"
status=0
"$repo/build/src/app/warden" || status=$?
echo "Warden ended with exit code $status (demo BBS in $demo_dir)."
