#!/usr/bin/python3
"""velderhop.exe under wine on a terminal, so that it writes to a real
console: what the console shows must be the program's text, the banner on
standard output and the log on standard error, with a non-ASCII LAN name in
the "proxy started" line, and the refusal of a non-ASCII argument. Wine's console passes what it shows to the terminal
as UTF-8; a program that wrote its UTF-8 bytes to a console on code page 437
(or 850, as in French) would show "Caf├⌐" there instead. (System error texts
in the user's language take the same road; tests/common/console_output_test
shows one of wine's French texts on a console.)

Usage: tests/support/french-locale DIR windows_console_test.py wine-run wine-prefix velderhop.exe
Run it in the French UTF-8 locale (tests/support/french-locale): wine then
gives French system texts, and writes to the terminal in UTF-8. Binds UDP
19132: run it in a network namespace of its own (or alone).
"""
import fcntl
import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import urllib.request

MAGIC = bytes.fromhex("00ffff00fefefefefdfdfdfd12345678")
LAN_NAME = "Caf\u00e9 \u2615"
# Wine's console draws a blank as "erase to the end of the line, move right".
CURSOR_RIGHT = re.compile(rb"\x1b\[K\x1b\[(\d*)C")
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


class FakeRemote:
    """A Bedrock server on 127.0.0.1 that answers discovery pings, until closed."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.description = f"MCPE;Remote;712;1.21.0;3;20;4242;Sub;Survival;1;{self.port};{self.port};".encode()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, peer = self.sock.recvfrom(2048)
            except OSError:
                return
            if len(data) >= 25 and data[0] in (1, 2) and data[9:25] == MAGIC:
                pong = b"\x1c" + data[1:9] + (42).to_bytes(8, "big") + MAGIC
                pong += len(self.description).to_bytes(2, "big") + self.description
                self.sock.sendto(pong, peer)

    def close(self):
        self.sock.close()


class ConsoleProgram:
    """The program with a terminal for its standard streams; `shown` is what the terminal got."""

    def __init__(self, wine_run, prefix, exe, env, args=()):
        master, slave = pty.openpty()
        # Wide enough that no log line wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 300, 0, 0))
        self.proc = subprocess.Popen([wine_run, "--prefix", prefix, exe, *args], stdin=slave, stdout=slave, stderr=slave,
                                     env=env, start_new_session=True)
        os.close(slave)
        self.master = master
        self.raw = b""

    def pump(self, seconds):
        """Takes what the terminal got, waiting up to `seconds` for something."""
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.raw += os.read(self.master, 65536)
            except OSError:  # the terminal's other end closed: the program ended
                time.sleep(seconds)

    def shown(self):
        text = CURSOR_RIGHT.sub(lambda m: b" " * int(m.group(1) or 1), self.raw)
        return ESCAPES.sub(b"", text).replace(b"\r", b"")

    def wait_for(self, pattern, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = re.search(pattern, self.shown())
            if found:
                return found
            self.pump(0.2)
        return None


def post(port, path, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())


def main():
    wine_run, prefix, exe = sys.argv[1:4]
    failures = []
    if os.environ.get("LC_ALL") != "fr_FR.UTF-8":
        print("FAIL run me through tests/support/french-locale")
        return 1

    def expect(ok, message):
        if not ok:
            failures.append(message)
        return ok

    with tempfile.TemporaryDirectory() as fake_bin:
        # The browser the program opens goes to this xdg-open, which does nothing.
        with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        env = dict(os.environ, PATH=fake_bin + ":" + os.environ.get("PATH", ""), TERM="xterm",
                   WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        remote = FakeRemote()
        program = ConsoleProgram(wine_run, prefix, exe, env)
        try:
            address = program.wait_for(rb"Control page: http://127\.0\.0\.1:(\d+)/\n")
            if not expect(address, "no banner on the console"):
                raise StopIteration
            port = int(address.group(1))

            reply = post(port, "/api/start", {"host": "127.0.0.1", "port": remote.port, "motd": LAN_NAME,
                                               "subMotd": ""})
            expect(reply.get("ok") is True, f"the start failed: {reply}")
            started = f'proxy started: 0.0.0.0:19132 -> 127.0.0.1:{remote.port} (LAN name "{LAN_NAME}")\n'
            expect(program.wait_for(re.escape(started.encode("utf-8")), 30),
                   f"the console does not show {started!r}")

            os.kill(program.proc.pid, signal.SIGINT)
            expect(program.wait_for(rb"proxy stopped\n", 30), "no \"proxy stopped\" after Ctrl+C")
            try:
                status = program.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                program.proc.kill()
                status = "still running"
            expect(status == 0, f"exit status {status}, want 0")
        except StopIteration:
            pass
        finally:
            if program.proc.poll() is None:
                program.proc.kill()
                program.proc.wait()
            remote.close()

        # A refused command line echoes the argument on standard error.
        refused = ConsoleProgram(wine_run, prefix, exe, env, [LAN_NAME])
        try:
            refusal = f"velderhop: unexpected argument '{LAN_NAME}' (see velderhop --help)\n"
            expect(refused.wait_for(re.escape(refusal.encode("utf-8")), 60),
                   f"the console does not show {refusal!r}")
            try:
                status = refused.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                status = "still running"
            expect(status == 2, f"refused command line: exit status {status}, want 2")
        finally:
            if refused.proc.poll() is None:
                refused.proc.kill()
                refused.proc.wait()

    print("--- what the console showed ---")
    print(program.shown().decode("utf-8", "replace"))
    print("--- and for the refused command line ---")
    print(refused.shown().decode("utf-8", "replace"))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
