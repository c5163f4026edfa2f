"""Warden in a private tmux server at 80 x 25, for the benchmarks that drive the real
program as a sysop does: keys in, the screen read back."""
import os
import subprocess


class WardenTmux:
    def __init__(self, root, warden, name):
        """Starts `warden` in `root` with a clean environment, in a tmux server of its own
        whose socket is `name`.tmux in `root`, in a session called `name`."""
        self.socket = os.path.join(root, name + ".tmux")
        self.session = name
        env = "env -i TERM=screen-256color LANG=C.UTF-8 PATH=/usr/bin:/bin HOME=" + root
        self.run("new-session", "-d", "-s", name, "-x", "80", "-y", "25",
                 "cd '%s' && exec %s '%s'" % (root, env, warden))

    def run(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.run("send-keys", "-t", self.session, *keys)

    def type(self, text):
        self.run("send-keys", "-t", self.session, "-l", text)

    def screen(self):
        """The pane's lines, joined by newlines."""
        return self.run("capture-pane", "-p", "-t", self.session)

    def stop(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
