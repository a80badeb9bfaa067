#!/usr/bin/env python3
"""Pastes a text into an interactive bash on a pseudo-terminal, as a user does, then presses Enter.

The text is read from --text (a file, taken byte for byte) and typed into bash with its line
editor on, either as a plain paste (every byte a keystroke) or as a bracketed paste (inside the
ESC [200~ ... ESC [201~ markers, with readline's bracketed-paste mode on). Then Enter, then a probe
line writes the named variables, each followed by a NUL, to --probe, and bash exits.

Bash runs in --dir with no startup files and no history file. Prints one JSON object: the names
of the files left in --dir and bash's exit status. The test reads --probe itself.
"""
import argparse
import json
import os
import pty
import select
import signal
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--text", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--mode", choices=["plain", "bracketed"], required=True)
    p.add_argument("--var", action="append", default=[])
    p.add_argument("--guard", type=float, default=120.0)
    args = p.parse_args()

    with open(args.text, "rb") as f:
        text = f.read()
    inputrc = os.path.join(os.path.dirname(args.probe), "inputrc")
    with open(inputrc, "w") as f:
        f.write("set enable-bracketed-paste %s\n" % ("on" if args.mode == "bracketed" else "off"))
    probe = "printf '%s\\0' " + " ".join('"$%s"' % v for v in args.var) + " > '%s'" % args.probe

    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.dirname(args.probe),
        "TERM": "xterm",
        "LC_ALL": "C.UTF-8",
        "INPUTRC": inputrc,
        "HISTFILE": "/dev/null",
        "PS1": "$ ",
    }
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(args.dir)
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)

    def read_some(until):
        out = b""
        while time.time() < until:
            r, _, _ = select.select([fd], [], [], 0.2)
            if fd in r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return out, True
                if not chunk:
                    return out, True
                out += chunk
            elif out:
                return out, False
        return out, False

    deadline = time.time() + args.guard
    # The first prompt: readline is set up and reads keystrokes from here on.
    seen = b""
    while b"$ " not in seen and time.time() < deadline:
        chunk, done = read_some(deadline)
        seen += chunk
        if done:
            break
    pasted = b"\x1b[200~" + text + b"\x1b[201~" if args.mode == "bracketed" else text
    # One write, as a terminal hands over a paste: Enter, the probe and exit follow at once, so
    # every byte reaches readline before bash runs the first line.
    os.write(fd, pasted + b"\r" + probe.encode() + b"\rexit\r")
    transcript = b""
    done = False
    while not done and time.time() < deadline:
        chunk, done = read_some(deadline)
        transcript += chunk
    if not done:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    json.dump({
        "files": sorted(os.listdir(args.dir)),
        "status": os.waitstatus_to_exitcode(status),
        "finished": done,
        "transcript": transcript.decode("utf-8", "replace"),
    }, sys.stdout)


if __name__ == "__main__":
    main()
