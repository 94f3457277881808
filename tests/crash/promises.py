"""What the page was promised before a crash, from the driver's marks, and whether the state
a new host recovered keeps it. Each check returns faults as (promise, subject, detail)."""

import json
import os


def _requests(marks):
    """(n, body, reply or None) of each request, in the order they were posted."""
    order, bodies, replies = [], {}, {}
    for mark in marks:
        if "do" in mark:
            order.append(mark["n"])
            bodies[mark["n"]] = mark["do"]
        elif "reply" in mark:
            replies[mark["n"]] = mark["reply"]
    return [(n, bodies[n], replies.get(n)) for n in order]


class Ledger:
    """For each subject, the values it may hold after a crash: the one the page was last told
    was stored (or None: gone), and those of requests still without an answer, which may have
    happened or not."""

    def __init__(self, initial):
        self.allowed = {s: {v} for s, v in initial.items()}
        self.written = {s: {v} for s, v in initial.items()}
        self.acked = {}
        self._pending = {}

    def request(self, n, effects):
        self._pending[n] = effects
        for subject, value in effects:
            self.allowed.setdefault(subject, {None}).add(value)
            self.written.setdefault(subject, {None}).add(value)

    def reply(self, n, ok):
        effects = self._pending.pop(n, [])
        if not ok:
            return
        for subject, value in effects:
            later = {v for eff in self._pending.values() for s, v in eff if s == subject}
            self.allowed[subject] = {value} | later
            self.acked[subject] = (n, value)

    def judge(self, subject, got, what):
        if got in self.allowed.get(subject, {None}):
            return None
        n, promised = self.acked.get(subject, (None, "(unchanged)"))
        since = " (acknowledged by the reply to request %s)" % n if n is not None else ""
        if got is None:
            return ("saved data is there", subject, "%s is missing%s" % (what, since))
        if got not in self.written.get(subject, {None}):
            return ("no torn file", subject, "%s holds %d bytes no request wrote" % (what, len(got)))
        if promised is None:
            return ("no deleted entry returns", subject, "%s came back after its delete%s" % (what, since))
        return ("saved data is there", subject, "%s holds an older value than the one acknowledged%s" % (what, since))


def check_store(marks, observed, root):
    ledger = Ledger(marks[0]["initial"]["store"])
    keys = set(ledger.allowed)
    for n, body, reply in _requests(marks):
        cmd = body["cmd"]
        if cmd == "put":
            effects = [(body["key"], body["value"])]
        elif cmd == "delete":
            effects = [(body["key"], None)]
        elif cmd == "clearPrefix":
            effects = [(k, None) for k in sorted(keys) if k.startswith(body.get("prefix", ""))]
        else:
            effects = []
        keys.update(k for k, _ in effects)
        ledger.request(n, effects)
        if reply is not None:
            ledger.reply(n, reply.get("ok", False))
    store = observed["store"]
    faults = []
    for key in sorted(keys | set(store)):
        if key not in keys:
            faults.append(("no torn file", key, "entry %r appeared from nowhere" % key))
            continue
        fault = ledger.judge(key, store.get(key), "entry %r" % key)
        if fault:
            faults.append(fault)
    return faults


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def check_library(marks, observed, root):
    initial = marks[0]["initial"]
    default_root = os.path.join(root, "data", "Corvane")
    chosen = initial.get("root", default_root)
    ledger = Ledger({(chosen, pid): text for pid, text in initial.get("projects", {}).items()})
    roots = {chosen}
    backups, jsons = [], set(initial.get("projects", {}).values()) | set(initial.get("backups", []))
    for n, body, reply in _requests(marks):
        cmd, ok = body["cmd"], bool(reply and reply.get("ok"))
        if cmd == "vellWrite":
            jsons.add(body["json"])
            ledger.request(n, [((chosen, body["id"]), body["json"])])
            if reply is not None:
                ledger.reply(n, ok)
        elif cmd == "vellBackup":
            jsons.add(body["json"])
            if ok:
                backups.append((reply["path"], body["json"]))
        elif cmd == "vellPick":
            roots.add(body["folder"])
            if ok:
                chosen = reply["path"]
                roots = {chosen}
    faults = []
    got_root = observed["root"]
    if got_root not in roots:
        faults.append(("the library choice stays", "library", "a new host uses %s, not %s" % (got_root, " or ".join(sorted(roots)))))
    defaults = _read(os.path.join(root, "config", "defaults.json"))
    for key, value in initial.get("defaults", {}).items():
        parsed = json.loads(defaults) if defaults and _is_json(defaults) else None
        if not isinstance(parsed, dict) or parsed.get(key) != value:
            faults.append(("no torn file", "config/defaults.json", "setting %r lost (the file holds %r)" % (key, (defaults or "nothing")[:60])))
    projects = os.path.join(got_root, "Projects")
    index_text = _read(os.path.join(projects, "cv-index.json"))
    index = {}
    if index_text is not None:
        parsed = json.loads(index_text) if _is_json(index_text) else None
        if isinstance(parsed, dict) and all(isinstance(v, str) for v in parsed.values()):
            index = parsed
        else:
            faults.append(("no torn file", "cv-index.json", "the project index is not whole: %r" % index_text[:60]))
    for (where, pid) in sorted(ledger.allowed):
        if where != got_root:
            continue
        name = index.get(pid)
        got = _read(os.path.join(projects, name)) if name else None
        fault = ledger.judge((where, pid), got, "project %s (%s)" % (pid, name or "not in the index"))
        if fault:
            fault = (fault[0], "project " + pid, fault[2])
            faults.append(fault)
    for folder, kind in ((projects, "project file"), (os.path.join(got_root, "Backups"), "backup")):
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.endswith(".vell"):
                text = _read(os.path.join(folder, name))
                if text not in jsons:
                    faults.append(("no torn file", name, "%s %s holds %d bytes no request wrote" % (kind, name, len(text or ""))))
    if backups and os.path.dirname(backups[-1][0]) == os.path.join(got_root, "Backups"):
        path, text = backups[-1]
        if _read(path) != text:
            faults.append(("saved data is there", os.path.basename(path), "the last acknowledged backup is missing or changed"))
    return faults


def _is_json(text):
    try:
        json.loads(text)
        return True
    except ValueError:
        return False


def _matches(folder, files):
    for path, content in files.items():
        if _read(os.path.join(folder, path)) != content:
            return path
    return None


def check_bundles(marks, observed, root):
    initial = marks[0]["initial"]
    builds = initial["builds"]
    allowed = {initial["active"]}
    for n, body, reply in _requests(marks):
        if body["cmd"] == "install":
            allowed = {body["build"]} if reply and reply.get("ok") else allowed | {body["build"]}
    faults = []
    active = observed["activeBuild"]
    if active not in allowed:
        faults.append(("the ready build is used", "build %d" % active,
                       "a new host starts build %d, not %s" % (active, " or ".join(map(str, sorted(allowed))))))
    wrong = _matches(observed["activeRoot"], builds.get(str(active), {}))
    if wrong:
        faults.append(("no broken build marked ready", "build %d" % active, "the active bundle's %s is not whole" % wrong))
    folder = os.path.join(root, "data", "Corvane", "Bundles")
    bad_text = _read(os.path.join(folder, "bad.json"))
    bad = json.loads(bad_text) if bad_text and _is_json(bad_text) else []
    if bad_text is not None and not _is_json(bad_text):
        faults.append(("no torn file", "bad.json", "the bad list is not whole: %r" % bad_text[:40]))
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name in builds and os.path.exists(os.path.join(folder, name, ".ready")) and int(name) not in bad:
            wrong = _matches(os.path.join(folder, name), builds[name])
            if wrong:
                faults.append(("no broken build marked ready", "build " + name, "ready, yet its %s is not whole" % wrong))
    return faults


def check(marks, observed, root):
    initial = marks[0]["initial"]
    if "store" in initial:
        return check_store(marks, observed, root)
    if "builds" in initial:
        return check_bundles(marks, observed, root)
    return check_library(marks, observed, root)
