#!/usr/bin/env bash
# The ANSI emulator's figures next to an earlier commit's, in the same runs: the earlier
# commit (main's by default) is unpacked and built into a directory of its own, then the
# two ansi_throughput programs take turns, R rounds on each stream (the generated one,
# the generated host session's and, when given, a recorded one), and the medians of each
# figure are printed side by side with their ratio.
#   bench/compare_base.sh [COMMIT] [--rounds R] [--stream FILE] [--mib N]
set -euo pipefail
cd "$(dirname "$0")/.."
base=main
rounds=5
stream="${WARDEN_BENCH_STREAM:-}"
mib=64
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    *) base=$1; shift ;;
  esac
done
bash scripts/install-deps.sh pkg-config libvterm-dev
commit=$(git rev-parse --verify "$base^{commit}")
new="${WARDEN_BENCH_BUILD:-build-bench}"
old="${WARDEN_BENCH_BASE_BUILD:-build-bench-base}"
cmake -S . -B "$new" -DCMAKE_BUILD_TYPE=Release -DWARDEN_BENCH=ON -DWARDEN_TESTS=OFF >/dev/null
cmake --build "$new" -j "$(nproc)" --target ansi_throughput >/dev/null
if [ "$(cat "$old/.commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$old/source"
  mkdir -p "$old/source"
  git archive "$commit" | tar -x -C "$old/source"
  cmake -S "$old/source" -B "$old" -DCMAKE_BUILD_TYPE=Release -DWARDEN_BENCH=ON \
    -DWARDEN_TESTS=OFF >/dev/null
  echo "$commit" >"$old/.commit"
fi
cmake --build "$old" -j "$(nproc)" --target ansi_throughput >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$new"/bench/ansi_throughput "$mib" --write-stream "$work/generated"
"$new"/bench/ansi_throughput 16 --host-stream --write-stream "$work/host"
streams=("$work/generated" "$work/host")
[ -n "$stream" ] && streams+=("$stream")

# One figure of one run: the number on the line that starts with the label.
figure() { grep -F "$2" "$1" | head -1 | grep -oE '[0-9]+\.[0-9]+' | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
labels=("to /dev/null (scrollback off)" "libvterm screen layer" "ratio warden/libvterm"
  "into a drained pty" "cat into a drained pty" "ratio warden/cat")
echo "ANSI emulator: $(git rev-parse --short HEAD) (working tree) next to $(git rev-parse --short "$commit"), $rounds alternated rounds, medians"
for s in "${streams[@]}"; do
  for r in $(seq "$rounds"); do
    for side in old new; do
      dir=$old
      [ $side = new ] && dir=$new
      "$dir"/bench/ansi_throughput --stream "$s" --runs 1 >"$work/$side.$r"
    done
  done
  name=$(basename "$s")
  echo "== $name ($(( $(stat -c %s "$s") / 1048576 )) MiB)"
  printf '  %-32s %10s %10s %8s\n' "figure (MiB/s or ratio)" "before" "after" "after/before"
  for label in "${labels[@]}"; do
    before=$(for r in $(seq "$rounds"); do figure "$work/old.$r" "$label"; done | median)
    after=$(for r in $(seq "$rounds"); do figure "$work/new.$r" "$label"; done | median)
    printf '  %-32s %10.2f %10.2f %8.2f\n' "$label" "$before" "$after" \
      "$(awk -v a="$after" -v b="$before" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  done
done
