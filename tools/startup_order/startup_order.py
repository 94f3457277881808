#!/usr/bin/env python3
"""Writes the linker script that puts the host's start-up functions side by side.

startup_order.py RECORDING_HOST_FOLDER OUTPUT

RECORDING_HOST_FOLDER is a build of the host with QUOR_RECORD_FIRST_CALLS (its quor and
quor-host). The host is started the way users start it, under each display server it runs on
(Xvfb with openbox, and GNOME's compositor headless on Wayland), with its built-in bundle and
with the start-up bench's page, twice each in one home (a first start, then one with a store
and settings to read). Once the page has had time to load and the window to go idle, the
functions that have run so far are taken; what runs at quitting is not. The union, in the order
the functions first ran, becomes OUTPUT.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SETTLE_SECONDS = 8  # the page loads within one, the idle work of the window follows
STARTS_PER_HOME = 2
WIDTH, HEIGHT = 1440, 900


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def start(argv, env, log):
    return subprocess.Popen(argv, env=env, stdout=log, stderr=log, start_new_session=True)


class Session:
    """A private session bus and display server; environment() is what a program there gets."""

    def __init__(self, kind, root, log):
        self.kind, self.root, self.log, self.processes = kind, root, log, []
        self.runtime = os.path.join(root, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        base = {"PATH": os.environ["PATH"], "HOME": root, "XDG_RUNTIME_DIR": self.runtime,
                "XDG_CONFIG_HOME": os.path.join(root, "config"), "GSETTINGS_BACKEND": "keyfile"}
        bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                     "--address=unix:path=" + os.path.join(self.runtime, "bus")],
                    base, subprocess.PIPE)
        self.processes.append(bus)
        base["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.env = base
        if kind == "x11":
            number = 90 + os.getpid() % 9
            self.processes.append(start(["Xvfb", f":{number}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                                         "-nolisten", "tcp"], base, log))
            if not wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 30):
                raise SystemExit("startup-order: Xvfb did not start")
            self.env = dict(base, DISPLAY=f":{number}", GDK_BACKEND="x11")
            self.processes.append(start(["openbox"], self.env, log))
            time.sleep(1)
        else:
            socket = "wayland-startup-order"
            self.processes.append(start(["mutter", "--headless", "--wayland", "--no-x11", "--sm-disable",
                                         "--wayland-display", socket, "--virtual-monitor",
                                         f"{WIDTH}x{HEIGHT}"], base, log))
            if not wait_for(lambda: os.path.exists(os.path.join(self.runtime, socket)), 60):
                raise SystemExit("startup-order: mutter did not start")
            time.sleep(1)
            self.env = dict(base, WAYLAND_DISPLAY=socket, GDK_BACKEND="wayland")

    def close(self):
        for process in reversed(self.processes):
            stop(process)


def record(session, host_folder, bundle, traces, log):
    """Starts the host STARTS_PER_HOME times in one new home; returns the traces taken."""
    home = tempfile.mkdtemp(dir=session.root)
    env = dict(session.env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               QUOR_FIRST_CALLS=os.path.join(traces, "calls"))
    taken = []
    for _ in range(STARTS_PER_HOME):
        for name in os.listdir(traces):
            os.remove(os.path.join(traces, name))
        argv = [os.path.join(host_folder, "quor")] + (["--bundle", bundle] if bundle else [])
        host = start(argv, env, log)
        time.sleep(SETTLE_SECONDS)
        # Taken before quitting, so that what runs at the end is not counted as start-up.
        for name in os.listdir(traces):
            with open(os.path.join(traces, name)) as calls:
                taken.append([int(line, 16) for line in calls if line.strip()])
        stop(host)
        if host.returncode not in (0, -signal.SIGTERM):
            print(f"startup-order: the host ended with {host.returncode}", file=sys.stderr)
    return taken


def functions(binary):
    """Names of the program's functions by their offset, and its thunks by their target."""
    names, thunks = {}, {}
    listing = subprocess.run(["nm", "--defined-only", binary], check=True, capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) != 3 or fields[1] not in "tTwW":
            continue
        offset, name = int(fields[0], 16), fields[2]
        names.setdefault(offset, []).append(name)
        # A call through a second base class enters by a thunk, which records nothing of its own.
        thunk = re.match(r"_ZTh[n]?\d+_(.*)|_ZTv\d+_n\d+_(.*)", name)
        if thunk:
            thunks.setdefault("_Z" + (thunk.group(1) or thunk.group(2)), []).append(name)
    return names, thunks


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    host_folder, output = sys.argv[1], sys.argv[2]
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    bench_page = os.path.join(source, "bench", "pages", "startup")
    root = tempfile.mkdtemp(prefix="quor-startup-order-")
    traces = os.path.join(root, "traces")
    os.makedirs(traces)
    taken = []
    with open(os.path.join(root, "log"), "w") as log:
        try:
            for kind in ("x11", "wayland"):
                session = Session(kind, os.path.join(root, kind), log)
                try:
                    for bundle in (None, bench_page):
                        taken += record(session, host_folder, bundle, traces, log)
                finally:
                    session.close()
        except BaseException:
            print(f"startup-order: see {root}/log", file=sys.stderr)
            raise
    names, thunks = functions(os.path.join(host_folder, "quor-host"))
    ordered = {}
    for trace in taken:
        for offset in trace:
            for name in names.get(offset, []):
                ordered.setdefault(name, None)
                for thunk in thunks.get(name, []):
                    ordered.setdefault(thunk, None)
    if len(ordered) < 100:
        raise SystemExit(f"startup-order: only {len(ordered)} functions recorded; see {root}/log")
    with open(output, "w") as script:
        script.write(
            "/* Written by scripts/startup-order.sh; not to be edited by hand.\n"
            "   The host's functions that ran from its start until its page was up and its window idle,\n"
            "   in the order they first ran, put side by side ahead of the rest of its code. A function\n"
            "   missing here is placed as usual: a list behind the code costs memory, never behaviour.\n"
            "   The C library's start code (_start, and the compiler's frame_dummy) runs before all of\n"
            "   them and leads: in its usual place it mapped 64 KiB of code that never runs. */\n"
            "SECTIONS\n{\n  .text.startup_order :\n  {\n"
            "    *crt1.o(.text .text.*)\n"
            "    *crti.o(.text .text.*)\n"
            "    *crtbegin*.o(.text .text.*)\n"
            "    *(.text.startup .text.startup.*)\n")
        for name in ordered:
            script.write(f"    *(.text.{name} .text.{name}.*)\n")
        script.write("  }\n}\nINSERT BEFORE .text;\n")
    shutil.rmtree(root, ignore_errors=True)
    print(f"startup-order: {len(ordered)} functions from {len(taken)} starts written to {output}")


if __name__ == "__main__":
    main()
