#!/usr/bin/env python3
"""A long soak of the monitor: Warden in tmux beside 254 simulated nodes whose callers log
on and off and change what they do every 100 ms, while a driver snoops and chats with
random nodes, and now and then kicks a caller or clears a ghost node.

Reports at the start, every minute and at the end: Warden's resident memory, its open
descriptors, its CPU use over the last minute, and whether the node list on screen matches
the nodes' status files at that moment. Ends non-zero when a goal is missed: memory or
descriptors growing by more than 1 % after the first minute, a screen that stopped
answering, a snoop or chat that did not end cleanly (SnoopEnd sent, the pipe removed, the
chat closed on both sides), or a chat line the driver typed that never reached its node.

Usage: bench/soak.py [--minutes M] [--build DIR] [--nodes N] [--seed S]
(bench/soak.sh builds first and runs it.)
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from warden_tmux import WardenTmux

NODE_STATUS_SIZE = 131
OFF_ACTIVE, OFF_USER, ROOM_USER, OFF_ACTION, ROOM_ACTION = 0, 1, 30, 32, 50
ACTIONS = ["Main menu", "Reading messages", "File area", "Door: Space Trader", "Bulletins",
           "E-mail", "Who is online", "Posting a message", "Chat room", "Logging on"]
NAMES = ["Fred Smith", "Dark Angel", "Zero Cool", "Modem Mike", "Ann Rogers", "Byte Rider",
         "Lisa Chen", "Old Timer", "Night Owl", "Phreak", "Sue Baker", "Tom Jones"]


class Sim:
    """tarpon_sim run in scripted mode: commands on its stdin, report lines on stdout."""

    def __init__(self, binary, root):
        self.proc = subprocess.Popen([binary, "run", root], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self.lines = []
        self.answers = 0
        self.cond = threading.Condition()
        self.write_lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            with self.cond:
                self.lines.append(line)
                if line == "ok" or line.startswith("error"):
                    self.answers += 1
                self.cond.notify_all()
        with self.cond:
            self.answers = -1
            self.cond.notify_all()

    def command(self, text):
        with self.write_lock:
            with self.cond:
                want = self.answers + 1
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
            with self.cond:
                self.cond.wait_for(lambda: self.answers >= want or self.answers < 0, timeout=10)
                return self.answers >= want

    def mark(self):
        with self.cond:
            return len(self.lines)

    def wait_for(self, line, since, timeout):
        """True once `line` came at or after report line number `since`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                if line in self.lines[since:]:
                    return True
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)

    def seen(self, line, since):
        with self.cond:
            return line in self.lines[since:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Tmux(WardenTmux):
    """Warden in a private tmux server at 80 x 25."""

    def __init__(self, warden, root):
        super().__init__(root, warden, "soak")
        self.pid = int(self.run("display-message", "-p", "-t", "soak", "#{pane_pid}").strip())

    def wait_text(self, text, timeout=8.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.screen().split("\n")):
                return True
            time.sleep(0.05)
        return False


def proc_figures(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return rss, fds, ticks / os.sysconf("SC_CLK_TCK")


def read_status(data, node):
    try:
        with open(os.path.join(data, "chat%d.dat" % node), "rb") as f:
            b = f.read(NODE_STATUS_SIZE)
    except OSError:
        return None
    if len(b) < NODE_STATUS_SIZE or b[OFF_ACTIVE] == 0:
        return None
    text = lambda off, room: b[off + 1:off + 1 + min(b[off], room)].decode("cp437")
    return text(OFF_USER, ROOM_USER), text(OFF_ACTION, ROOM_ACTION)


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.dir = tempfile.mkdtemp(prefix="warden-soak-")
        self.root = os.path.join(self.dir, "bbs")
        tools = os.path.join(args.build, "tools")
        self.sim_bin = os.path.join(tools, "tarpon_sim", "tarpon_sim")
        self.warden = os.path.abspath(os.path.join(args.build, "src", "app", "warden"))
        subprocess.run([self.sim_bin, "create", self.root, "--nodes", str(args.nodes), "--utf8",
                        "--history-days", "30"], check=True, capture_output=True)
        self.data = os.path.join(self.root, "data")
        self.sim = Sim(self.sim_bin, self.root)
        if not self.sim.wait_for("ready %d nodes" % args.nodes, 0, 10):
            raise SystemExit("the simulator did not start")
        self.on = {}          # node -> logged on
        self.reserved = set()  # nodes the driver is using: the churn leaves them alone
        self.lock = threading.Lock()
        self.paused = threading.Event()
        self.stopping = threading.Event()
        self.faults = []
        self.counts = {"snoops": 0, "chats": 0, "lines": 0, "kicks": 0, "ghosts": 0,
                       "changes": 0}
        for n in range(1, args.nodes + 1):
            if self.rng.random() < 0.5:
                self.logon(n)
        self.tmux = Tmux(self.warden, self.root)
        if not self.tmux.wait_text("ESC/Quit", 15):
            raise SystemExit("Warden's node list did not come up")

    def logon(self, n):
        if self.sim.command('logon %d "%s" "%s"' % (n, self.rng.choice(NAMES),
                                                     self.rng.choice(ACTIONS))):
            self.on[n] = True

    def churn(self):
        """Every 100 ms a few callers log on, log off or move to another area."""
        while not self.stopping.is_set():
            time.sleep(0.1)
            if self.paused.is_set():
                continue
            for _ in range(5):
                n = self.rng.randint(1, self.args.nodes)
                with self.lock:
                    if n in self.reserved:
                        continue
                if not self.on.get(n):
                    self.logon(n)
                elif self.rng.random() < 0.3:
                    if self.sim.command("logoff %d" % n):
                        self.on[n] = False
                else:
                    self.sim.command('action %d "%s"' % (n, self.rng.choice(ACTIONS)))
                self.counts["changes"] += 1

    def fault(self, text):
        self.faults.append(text)
        print("FAULT: " + text, flush=True)

    def highlight(self, n):
        """Puts the node list's bar on node n: Home, then Down."""
        self.tmux.keys("Home")
        for _ in range(n - 1):
            self.tmux.keys("Down")
        time.sleep(0.3)

    def take(self, n):
        with self.lock:
            self.reserved.add(n)
        if not self.on.get(n):
            self.logon(n)
        time.sleep(5.5)  # the node list re-reads the status files every 5 seconds

    def give_back(self, n):
        with self.lock:
            self.reserved.discard(n)

    def snoop(self, n):
        self.take(n)
        mark = self.sim.mark()
        self.highlight(n)
        self.tmux.keys("Enter")
        if not self.tmux.wait_text("Snoop", 5):
            self.fault("node %d: no command menu" % n)
            self.tmux.keys("Escape")
            return
        self.tmux.keys("s")
        if not self.sim.wait_for("snoop %d open" % n, mark, 10):
            self.fault("node %d: the snoop did not open" % n)
        marker = "soak-%d-%d" % (n, self.rng.randint(0, 10**9))
        self.sim.command('snoop-write %d "\\r\\n%s\\r\\n"' % (n, marker))
        if not self.tmux.wait_text(marker, 5):
            self.fault("node %d: the snoop shows nothing new (stuck screen)" % n)
        time.sleep(self.rng.uniform(1, 3))
        self.tmux.keys("Escape")
        if not self.sim.wait_for("recv %d SnoopEnd" % n, mark, 8):
            self.fault("node %d: no SnoopEnd after Escape" % n)
        if not self.sim.wait_for("snoop %d ended" % n, mark, 8):
            self.fault("node %d: the node did not end the snoop" % n)
        time.sleep(0.3)
        if os.path.exists("/tmp/tarpon_%d" % n):
            self.fault("node %d: the snoop pipe is still there" % n)
        if not self.tmux.wait_text("ESC/Quit", 8):
            self.fault("node %d: the node list did not come back after the snoop" % n)
        self.counts["snoops"] += 1
        self.give_back(n)

    def chat(self, n):
        self.take(n)
        mark = self.sim.mark()
        self.highlight(n)
        self.tmux.keys("Enter")
        if not self.tmux.wait_text("Chat", 5):
            self.fault("node %d: no command menu" % n)
            self.tmux.keys("Escape")
            return
        self.tmux.keys("c")
        if not self.sim.wait_for("chat %d answered" % n, mark, 12):
            self.fault("node %d: the chat was not answered" % n)
            self.tmux.keys("Escape")
            self.give_back(n)
            return
        time.sleep(0.5)
        for k in range(self.rng.randint(2, 5)):
            line = "soak line %d to %d" % (k, n)
            self.tmux.type(line)
            self.tmux.keys("Enter")
            if not self.sim.wait_for('chat %d said "%s"' % (n, line), mark, 8):
                self.fault("node %d: the chat line %r was lost" % (n, line))
            self.counts["lines"] += 1
        reply = "reply%d" % self.rng.randint(0, 10**6)
        self.sim.command('chat-type %d "%s\\r"' % (n, reply))
        if not self.tmux.wait_text(reply, 5):
            self.fault("node %d: the user's chat text did not show" % n)
        self.tmux.keys("Escape")
        if not self.sim.wait_for("chat %d ended by sysop" % n, mark, 8):
            self.fault("node %d: the chat did not end on the node" % n)
        if not self.tmux.wait_text("ESC/Quit", 8):
            self.fault("node %d: the node list did not come back after the chat" % n)
        self.counts["chats"] += 1
        self.give_back(n)

    def kick(self, n, ghost=False):
        self.take(n)
        mark = self.sim.mark()
        if ghost:
            self.sim.command("ghost %d" % n)
        self.highlight(n)
        self.tmux.keys("Enter")
        if not self.tmux.wait_text("Kick", 5):
            self.fault("node %d: no command menu" % n)
            self.tmux.keys("Escape")
            return
        self.tmux.keys("g" if ghost else "k")
        time.sleep(0.5)
        self.tmux.keys("y")
        if ghost:
            deadline = time.monotonic() + 5
            while os.path.exists(os.path.join(self.data, "chat%d.dat" % n)) and \
                    time.monotonic() < deadline:
                time.sleep(0.1)
            if os.path.exists(os.path.join(self.data, "chat%d.dat" % n)):
                self.fault("node %d: the ghost's status file is still there" % n)
            self.counts["ghosts"] += 1
            self.on[n] = False
            self.logon(n)  # the node comes back to life
        else:
            if not self.sim.wait_for("kick %d" % n, mark, 8):
                self.fault("node %d: the kick did not reach the node" % n)
            self.counts["kicks"] += 1
            self.on[n] = False
        self.tmux.wait_text("ESC/Quit", 8)
        self.give_back(n)

    def list_matches(self):
        """With the churn paused and a refresh passed: do the rows shown match the files?"""
        self.paused.set()
        time.sleep(5.8)
        lines = self.tmux.screen().split("\n")
        self.paused.clear()
        wrong = []
        for row in lines[10:15]:
            parts = row.split()
            if not parts or not parts[0].isdigit():
                continue
            n = int(parts[0])
            status = read_status(self.data, n)
            shown = row[9:].rstrip()
            if status is None:
                ok = shown == "" or "waiting" in shown.lower()
            else:
                ok = status[0] in shown and status[1][:20] in shown
            if not ok:
                wrong.append("node %d shows %r, file says %r" % (n, shown, status))
        return wrong

    def report(self, label, start_fig, last):
        # The list check idles the driver for a refresh first, so the figures are taken
        # with no snoop or chat in hand.
        wrong = self.list_matches()
        rss, fds, cpu = proc_figures(self.tmux.pid)
        now = time.monotonic()
        cpu_pct = 100.0 * (cpu - last[1]) / max(now - last[0], 1e-3)
        print("%-7s rss %6d KiB  fds %3d  cpu %5.1f %%  list %s  %s" % (
            label, rss, fds, cpu_pct, "matches" if not wrong else "DIFFERS: " + "; ".join(wrong),
            " ".join("%s %d" % kv for kv in self.counts.items())), flush=True)
        if wrong:
            self.fault("the node list differs from the status files: " + "; ".join(wrong))
        return rss, fds, (now, cpu)

    def run(self):
        threading.Thread(target=self.churn, daemon=True).start()
        rss, fds, cpu = proc_figures(self.tmux.pid)
        last = (time.monotonic(), cpu)
        print("start   rss %6d KiB  fds %3d  nodes %d" % (rss, fds, self.args.nodes), flush=True)
        end = time.monotonic() + self.args.minutes * 60
        next_report = time.monotonic() + 60
        minute = 0
        base = None
        # Each kind of action once first, within the first minute, so that what a first
        # use allocates for good (buffers, the heap's first growth) is in the baseline.
        warm_up = [0.0, 0.5, 0.92, 0.97]
        while time.monotonic() < end:
            n = self.rng.randint(1, self.args.nodes)
            pick = warm_up.pop(0) if warm_up else self.rng.random()
            if pick < 0.45:
                self.snoop(n)
            elif pick < 0.9:
                self.chat(n)
            elif pick < 0.95:
                self.kick(n)
            else:
                self.kick(n, ghost=True)
            if time.monotonic() >= next_report:
                minute += 1
                rss, fds, last = self.report("min %d" % minute, None, last)
                if minute == 1:
                    base = (rss, fds)
                elif rss > base[0] * 1.01 or fds > base[1]:
                    self.fault("growth since minute 1: rss %d -> %d KiB, fds %d -> %d" % (
                        base[0], rss, base[1], fds))
                next_report += 60
        rss, fds, last = self.report("end", None, last)
        self.stopping.set()
        self.tmux.keys("Escape")
        time.sleep(1)
        print("soak: %d faults" % len(self.faults))
        return 1 if self.faults else 0

    def close(self):
        self.stopping.set()
        self.tmux.stop()
        self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    # A SIGTERM or SIGHUP ends the run as an interrupt would, so the tmux server, the
    # simulator and the scratch directory go with it.
    def interrupt(*_):
        raise KeyboardInterrupt()

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupt)
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--minutes", type=float, default=30)
    p.add_argument("--build", default="build")
    p.add_argument("--nodes", type=int, default=254)
    p.add_argument("--seed", type=int, default=1)
    soak = Soak(p.parse_args())
    try:
        return soak.run()
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
