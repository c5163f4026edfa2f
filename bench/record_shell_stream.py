#!/usr/bin/env python3
"""Records what an interactive bash in an 80 x 24 pty sends to its terminal while
everyday commands run in it (coloured listings, git logs and diffs, grep, top), as a real
host's stream for `ansi_throughput --stream FILE`.

    bench/record_shell_stream.py FILE [MiB]

Each command is typed when the one before has been quiet for a moment, with Debian's
prompt (the window title as an OSC string, user and directory in colour), until FILE
holds MiB mebibytes (16 by default)."""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

out_path = sys.argv[1]
limit = int(sys.argv[2] if len(sys.argv) > 2 else 16) * 1048576
repo = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
git = f"git -C '{repo}' -c color.ui=always"
commands = [
    "ls -la /usr/share/doc",
    "ls /usr/bin",
    "ls -l /etc",
    f"{git} log --stat -4",
    f"{git} log --oneline --graph --decorate -60",
    f"{git} diff HEAD~3 | head -250",
    f"grep -rn --color=always Console '{repo}/src' | head -80",
    "ip -c addr",
    "top -b -n1 | head -25",
    f"ls -la '{repo}'/src/*",
    "top -d 0.1 -n 4",
    "df -h; free -m; uname -a",
]
env = dict(os.environ, TERM="xterm-256color", GIT_PAGER="cat",
           PS1=r"\[\e]0;\u@\h: \w\a\]\[\033[01;32m\]\u@\h\[\033[00m\]:"
               r"\[\033[01;34m\]\w\[\033[00m\]\$ ")
pid, fd = pty.fork()
if pid == 0:
    os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))

total = 0
with open(out_path, "wb") as out:
    def drain(quiet):
        """Copies what the shell sends until it has been quiet for `quiet` seconds."""
        global total
        while select.select([fd], [], [], quiet)[0]:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            data = data[:max(0, limit - total)]
            out.write(data)
            total += len(data)

    os.write(fd, b"alias ls='ls --color=auto' grep='grep --color=auto'\n")
    drain(0.3)
    i = 0
    while total < limit:
        command = commands[i % len(commands)]
        os.write(fd, (command + "\n").encode())
        # A full-screen program reads the keyboard: nothing is typed until it is done.
        drain(0.9 if command.startswith("top -d") else 0.12)
        i += 1
    os.write(fd, b"exit\n")
    drain(0.3)
os.waitpid(pid, 0)
print(f"{total} bytes in {out_path}")
