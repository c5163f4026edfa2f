#!/usr/bin/env bash
# Installs what building, testing and the demo need (Debian, as root or with sudo):
# the compiler and CMake, GoogleTest, tmux for the end-to-end tests and the demo,
# procps for the process tools the tests use, libssh for the SSH layer, ansilove for the
# published BBS art among its examples that the snoop is tested on, clang-format for
# the layout check, lrzsz for the demo BBS's file area (its sz and rz send and receive), and
# whatever packages the caller names as arguments.
#   --peers (first)  also the real peers the tests and benchmarks talk to on loopback
#                    (telnetd under inetd, sshd) and what they start them with (test
#                    accounts, setpriv and flock, ss for a free port)
set -euo pipefail
peers=()
if [ "${1:-}" = "--peers" ]; then
  peers=(telnetd openbsd-inetd openssh-server util-linux passwd iproute2)
  shift
fi
packages=(cmake g++ make libc6-dev libgtest-dev libgmock-dev libssh-dev pkg-config tmux procps
  ansilove clang-format lrzsz ${peers[@]+"${peers[@]}"} "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
