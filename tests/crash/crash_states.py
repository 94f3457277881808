#!/usr/bin/env python3
"""The crash-state explorer: records a writer's file operations with strace, builds the
states a power cut may leave (fs_model.py says under which rules), runs a new host's own
recovery on each and checks what the page was promised (promises.py).

  crash_states.py --driver build/tests/crash/crash_driver [--short] [OPERATION...]

--short samples a few states per operation (crash points just after each mark and flush, the edges of
what may be lost) for the default test run. Exit status: 0 no fault, 1 faults, 77 strace
cannot trace here, 2 the tool itself failed.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fs_model  # noqa: E402
import promises  # noqa: E402
import strace_events  # noqa: E402


def strace_works():
    if not shutil.which("strace"):
        return "strace is not installed (Debian package strace)"
    probe = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "strace cannot trace here: " + (probe.stderr.strip().splitlines() or ["?"])[-1]
    return None


class Recovery:
    """One driver process answering one recovery per line asked."""

    def __init__(self, driver, op, root):
        self.args = [driver, "recover", op, root]
        self.proc = None

    def ask(self):
        if self.proc is None:
            self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            code = self.proc.wait()
            self.proc = None
            return None, "the recovery ended with status %d" % code
        return json.loads(line), None

    def close(self):
        if self.proc:
            self.proc.stdin.close()
            self.proc.wait()


def explore(driver, op, work, short):
    folder = os.path.join(work, op)
    root, marks_file, trace_file = (os.path.join(folder, n) for n in ("root", "marks", "trace"))
    os.makedirs(folder)
    subprocess.run([driver, "setup", op, root], check=True)
    model = fs_model.Model(root)
    env = dict(os.environ, QUOR_CRASH_MARKS=marks_file)
    subprocess.run(strace_events.strace_command(trace_file) + [driver, "run", op, root], check=True, env=env)
    model.load(strace_events.Trace(trace_file, root, marks_file))

    first_mark = next(i for i, e in enumerate(model.events) if e[0] == "mark")
    states = {}
    for p in model.crash_points():
        if p <= first_mark:
            continue
        # The short run: crash points just after a mark or a flush, and the end.
        if short and p != len(model.events) and model.events[p - 1][0] not in ("mark", "flush"):
            continue
        for k, applied, variant in model.states_at(p, short):
            key = model.key(p, k, applied)
            # The same files after a later crash carry more promises: checking those checks both.
            states[key] = (p, k, variant)

    recovery = Recovery(driver, op, root)
    faults = {}
    for key, (p, k, variant) in sorted(states.items(), key=lambda item: item[1][:2]):
        model.materialize(key)
        observed, failure = recovery.ask()
        marks = [e[1] for e in model.events[:p] if e[0] == "mark"]
        found = [("a new host starts", "recovery", failure)] if failure else promises.check(marks, observed, root)
        for promise, subject, detail in found:
            faults.setdefault((promise, subject), {"detail": detail, "states": 0, "first": model.describe(p, k, variant)})
            faults[(promise, subject)]["states"] += 1
    recovery.close()
    crash_points = len({p for p, _, _ in states.values()})
    return {"events": len(model.events), "metadata": len(model.metas), "writes": len(model.writes),
            "crash points": crash_points, "states": len(states), "faults": faults}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (traces, last states)")
    # The states are modelled, not taken from the disk, so any file system serves; on a
    # memory one the recoveries' own flushes cost nothing.
    parser.add_argument("--work", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                        help="where the work folder goes (default /dev/shm)")
    parser.add_argument("operations", nargs="*")
    args = parser.parse_args()
    why = strace_works()
    if why:
        print("crash-states: skipped: " + why)
        return 77
    listed = subprocess.run([args.driver, "list"], check=True, capture_output=True, text=True).stdout
    operations = [line.split("\t") for line in listed.splitlines()]
    chosen = [(name, what) for name, what in operations if not args.operations or name in args.operations]
    work = tempfile.mkdtemp(prefix="quor-crash-states-", dir=args.work)
    total = 0
    try:
        for name, what in chosen:
            started = time.monotonic()
            result = explore(os.path.realpath(args.driver), name, work, args.short)
            total += len(result["faults"])
            print("== %s: %s" % (name, what))
            print("   %d events traced (%d metadata operations, %d writes); %d crash points, %d distinct states checked in %.1f s; %d faults"
                  % (result["events"], result["metadata"], result["writes"], result["crash points"], result["states"],
                     time.monotonic() - started, len(result["faults"])))
            for (promise, subject), fault in sorted(result["faults"].items()):
                print("   FAULT [%s] %s: %s — in %d states; first:" % (promise, subject, fault["detail"], fault["states"]))
                for label, value in fault["first"].items():
                    print("       %s: %s" % (label, json.dumps(value) if not isinstance(value, str) else value))
            sys.stdout.flush()
    finally:
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("crash-states: %d faults" % total)
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
