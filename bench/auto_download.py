#!/usr/bin/env python3
"""An automatic download in the real program, as a sysop makes one: Warden in tmux calls
Debian's telnetd on loopback, logs in, and `sz` typed in the remote shell sends a batch of
small files, which Warden takes by itself. Measured from the Enter after the command to
the closing box that says how the batch ended, and from the key that closes it to the
remote's prompt back on the screen. Next to it, in the same rounds, the same batch `sz` to
`rz` through a pipe pair on this machine (no telnet, no screen), as the floor of what the
two programs cost. Every copy is compared; medians over the rounds.

Needs root (the telnetd peer makes its test account), tmux, lrzsz, telnetd, openbsd-inetd.
Usage: bench/auto_download.py [--build DIR] [--files N] [--size BYTES] [--rounds R]
"""
import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from warden_tmux import WardenTmux

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def book_text(port, user, password):
    blocks = []
    for i in range(1, 101):
        entry = ("Loopback telnetd", "127.0.0.1", port, user, password) if i == 1 else (
            "", "", 0, "", "")
        blocks.append("[%d]\n\tname=%s\n\taddress=%s\n\tport=%d\n\tproto=1\n\tiptype=0\n"
                      "\tuser=%s\n\tpass=%s\n\tstatusbar=1\n\tlast=00/00/00\n\tcalls=0\n\n"
                      % ((i,) + entry))
    return "".join(blocks)


class Tmux(WardenTmux):
    def __init__(self, root, warden):
        super().__init__(root, warden, "bench")

    def wait(self, test, timeout=30.0, poll=0.01):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.screen()
            if test(screen):
                return True
            time.sleep(poll)
        raise SystemExit("timed out; the screen:\n" + self.screen())


def at_prompt(screen):
    """The remote's last line above the status bar is its prompt."""
    lines = [line.rstrip() for line in screen.split("\n")[:24] if line.strip()]
    return bool(lines) and lines[-1] == "$"


def pipe_pair_seconds(remote, names, into):
    """sz to rz through two pipes, as one shell command would run them."""
    os.makedirs(into, exist_ok=True)
    start = time.monotonic()
    r1, w1 = os.pipe()
    r2, w2 = os.pipe()
    sz = subprocess.Popen(["sz", "-q"] + names, cwd=remote, stdin=r2, stdout=w1,
                          stderr=subprocess.DEVNULL)
    rz = subprocess.Popen(["rz", "-q"], cwd=into, stdin=r1, stdout=w2, stderr=subprocess.DEVNULL)
    for fd in (r1, w1, r2, w2):
        os.close(fd)
    sz.wait(60)
    rz.wait(60)
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(SOURCE, "build"))
    p.add_argument("--files", type=int, default=20)
    p.add_argument("--size", type=int, default=4096)
    p.add_argument("--rounds", type=int, default=5)
    args = p.parse_args()
    warden = os.path.abspath(os.path.join(args.build, "src", "app", "warden"))
    sim = os.path.abspath(os.path.join(args.build, "tools", "tarpon_sim", "tarpon_sim"))
    top = tempfile.mkdtemp(prefix="warden-autodl-")
    peer = os.path.join(top, "peer")
    os.makedirs(peer)
    script = os.path.join(SOURCE, "tools", "peers", "telnetd.sh")
    started = subprocess.run(["bash", script, "start", peer], capture_output=True, text=True)
    if started.returncode != 0:
        shutil.rmtree(top, ignore_errors=True)
        raise SystemExit("telnetd peer: " + started.stderr.strip())
    tmux = None
    try:
        port = int(open(os.path.join(peer, "port")).read())
        user = open(os.path.join(peer, "user")).read().strip()
        password = open(os.path.join(peer, "password")).read().strip()
        account = pwd.getpwnam(user)
        remote = os.path.join(top, "remote")
        os.makedirs(remote)
        os.chown(top, 0, 0)
        os.chmod(top, 0o755)
        names = ["f%02d.bin" % i for i in range(1, args.files + 1)]
        for i, name in enumerate(names):
            with open(os.path.join(remote, name), "wb") as f:
                f.write(os.urandom(args.size))
        for name in [""] + names:
            os.chown(os.path.join(remote, name), account.pw_uid, account.pw_gid)
        bbs = os.path.join(top, "bbs")
        subprocess.run([sim, "create", bbs, "--nodes", "2", "--utf8", "--history-days", "0"],
                       check=True, capture_output=True)
        files = os.path.join(bbs, "files")
        with open(os.path.join(bbs, "warden.ini"), "w") as f:
            f.write("[General]\ntransfer_dir=%s/\nauto_zmodem=1\n" % files)
        with open(os.path.join(bbs, "warden.phn"), "w") as f:
            f.write(book_text(port, user, password))
        os.chmod(os.path.join(bbs, "warden.phn"), 0o600)
        tmux = Tmux(bbs, warden)
        tmux.wait(lambda s: "ESC/Quit" in s)
        tmux.keys("Space")
        tmux.wait(lambda s: "Warden Telnet Directory" in s)
        tmux.keys("Enter")
        tmux.wait(lambda s: "login:" in s)
        tmux.keys("M-l")
        tmux.wait(lambda s: any(line.strip() == "$" for line in s.split("\n")))
        tmux.type("cd %s && echo in-$((40+2))" % remote)
        tmux.keys("Enter")
        tmux.wait(lambda s: "in-42" in s)
        to_box, to_prompt, floor, to_window = [], [], [], []
        command = "sz " + " ".join(names)
        for r in range(args.rounds):
            if os.path.isdir(files):
                shutil.rmtree(files)
            os.makedirs(files, mode=0o700)
            tmux.type("printf '\\033[H\\033[2J'")
            tmux.keys("Enter")
            tmux.wait(at_prompt)
            tmux.type(command)
            start = time.monotonic()
            tmux.keys("Enter")
            tmux.wait(lambda s: "Zmodem Download" in s, timeout=120)
            opened = time.monotonic()
            tmux.wait(lambda s: "Zmodem Download ended" in s, timeout=120)
            boxed = time.monotonic()
            to_window.append(opened - start)
            tmux.keys("Space")
            tmux.wait(lambda s: "Zmodem Download" not in s and at_prompt(s))
            back = time.monotonic()
            for name in names:
                with open(os.path.join(remote, name), "rb") as a, \
                        open(os.path.join(files, name), "rb") as b:
                    if a.read() != b.read():
                        raise SystemExit("round %d: %s arrived damaged" % (r, name))
            to_box.append(boxed - start)
            to_prompt.append(back - boxed)
            floor.append(pipe_pair_seconds(remote, names, os.path.join(top, "pipe%d" % r)))
        tmux.keys("M-x")
        tmux.wait(lambda s: "Connection terminated" in s)
        tmux.keys("Enter")
        tmux.wait(lambda s: "Warden Telnet Directory" in s)
        tmux.keys("Escape")
        tmux.wait(lambda s: "ESC/Quit" in s)
        tmux.keys("Escape")
        print("automatic download of %d files of %d bytes through telnetd, %d rounds (medians)"
              % (args.files, args.size, args.rounds))
        print("  Enter after sz to the closing box:  %.3f s  (rounds: %s)" % (
            statistics.median(to_box), " ".join("%.3f" % t for t in to_box)))
        print("  of which Enter to the progress window: %.3f s" % statistics.median(to_window))
        print("  key on the box to the prompt back:  %.3f s" % statistics.median(to_prompt))
        print("  sz -> rz through a pipe pair:       %.3f s  (ratio %.1f)" % (
            statistics.median(floor), statistics.median(to_box) / statistics.median(floor)))
        return 0
    finally:
        if tmux is not None:
            tmux.stop()
        subprocess.run(["bash", script, "stop", peer], capture_output=True)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
