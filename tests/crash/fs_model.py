"""The states a power cut may leave on ext4 (journal, data=ordered, delayed allocation),
built from a writer's traced file operations.

The model:
- Metadata operations (create, mkdir, rename, exchange, link, unlink, rmdir, truncate) reach
  the disk in the order they were made, as a prefix: a crash keeps the first k of them, for
  any k from the durable point to all of them. Ext4 commits them in journal transactions,
  whole and in order, so every state it can leave is such a prefix (the model allows more:
  transaction boundaries are not known, so every op boundary is taken as one).
- The durable point moves at a flush that commits the journal: fsync of a file or folder
  whose inode has changes in the running transaction (created, renamed, linked, its size
  changed, an entry of the folder changed), fdatasync only when the file's size or
  allocation changed (a write over blocks that already exist commits nothing: that is what
  makes the store journal's flush cheap), syncfs and sync always. A commit takes every
  metadata operation made before it, whichever file it concerns.
- File data is apart from the metadata. Bytes written and not yet flushed may be lost
  entirely, reach the disk entirely, or in part, block by block: with delayed allocation a
  file's blocks and its size on disk come with the data's write-back. Bytes are forced to
  be there by fsync/fdatasync of their file, by syncfs/sync, and by a rename over an
  existing file once that rename is in the kept prefix (ext4's auto_da_alloc writes the
  renamed file's data before committing the rename). An exchange of two names forces
  nothing. Unflushed data is sampled, not enumerated: all of it there, none of it, each
  single write lost with the rest there, and each write of more than one block torn after
  its first block.
- Conservative where unsure: a write's change of modification time is not taken to dirty the
  inode (fsync after overwriting a file's existing blocks commits nothing in the model);
  ordered-mode flushing of blocks allocated before a commit is not assumed; a file
  truncated to zero and rewritten gets no auto_da_alloc flush at close. Each of these can
  only add states the disk would not leave, never remove one it could.
- A state's modification times are those the inode had when the kept prefix ends: the time
  of the last write or size change made before the first operation that is lost.
"""

import json
import os
import shutil

BLOCK = 4096


class Inode:
    __slots__ = ("kind", "initial", "mtime")

    def __init__(self, kind, initial=None, mtime=None):
        self.kind, self.initial, self.mtime = kind, initial, mtime


class Model:
    """Made over the folder as the writer finds it (all of it on disk), then fed the trace."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.inodes = []
        self.children = {}
        self._snapshot()
        self.events = []      # ("meta", i) ("write", i) ("flush", text) ("mark", json) ("other",)
        self.metas = []       # dicts: op, args, pos, time, text
        self.writes = []      # dicts: ino, offset, data, pos, time
        self.flat = [self._flatten()]   # namespace after the first k metadata operations
        self.metas_before = [0]         # by crash point p: metadata operations made
        self.durable_before = [0]       # ... and those a crash cannot lose
        self.writes_before = [0]
        self.forced_at = []   # by write: the event after which a flush made it durable
        self.da_meta = []     # by write: the rename whose auto_da_alloc forces it
        self.inode_times = {}  # ino -> [(pos, time)] of writes, size changes, creation
        self.inode_events = {}  # ino -> [("write", i) | ("truncate", meta index, size)]
        self._fds = {}
        self._size = {ino: len(n.initial or b"") for ino, n in enumerate(self.inodes)}
        self._meta_dirty, self._size_dirty = set(), set()
        self._unflushed = {}
        self._durable = 0

    def load(self, trace):
        for time, op in trace.ops:
            self._record(time, op)

    # ---- the state before the trace: everything on disk
    def _snapshot(self):
        by_stat = {}

        def add(path):
            st = os.lstat(path)
            key = (st.st_dev, st.st_ino)
            if key in by_stat:
                return by_stat[key]
            if os.path.isdir(path):
                node = Inode("d")
            else:
                with open(path, "rb") as f:
                    node = Inode("f", f.read(), st.st_mtime_ns)
            self.inodes.append(node)
            by_stat[key] = len(self.inodes) - 1
            if node.kind == "d":
                self.children[by_stat[key]] = {}
            return by_stat[key]

        add(self.root)
        for folder, dirs, files in os.walk(self.root):
            parent = add(folder)
            for name in dirs + files:
                self.children[parent][name] = add(os.path.join(folder, name))

    def _flatten(self):
        flat = {}

        def walk(ino, prefix):
            for name, child in self.children[ino].items():
                flat[prefix + (name,)] = child
                if self.inodes[child].kind == "d":
                    walk(child, prefix + (name,))

        walk(0, ())
        return flat

    def relative(self, path):
        rel = os.path.relpath(path, self.root)
        return () if rel == "." else tuple(rel.split("/"))

    def _lookup(self, path):
        ino = 0
        for part in self.relative(path):
            ino = self.children[ino].get(part)
            if ino is None:
                return None
        return ino

    def _parent(self, path):
        parts = self.relative(path)
        parent = self._lookup(os.path.join(self.root, *parts[:-1])) if len(parts) > 1 else 0
        if parent is None:
            raise ValueError("no folder for " + path)
        return parent, parts[-1]

    # ---- recording
    def _event(self, *event):
        self.events.append(event)
        self.metas_before.append(len(self.metas))
        self.durable_before.append(self._durable)
        self.writes_before.append(len(self.writes))

    def _meta(self, time, op, args, touched, text, sized=None):
        i = len(self.metas)
        pos = len(self.events)
        self.metas.append({"op": op, "args": args, "pos": pos, "time": time, "text": text})
        self._apply(op, args)
        self.flat.append(self._flatten())
        self._meta_dirty.update(t for t in touched if t is not None)
        if sized is not None:
            self._size_dirty.add(sized)
            self.inode_times.setdefault(sized, []).append((pos, time))
        self._event("meta", i)
        return i

    def _apply(self, op, a):
        if op in ("create", "mkdir", "link"):
            parent, name, ino = a
            self.children[parent][name] = ino
        elif op == "rename":
            sp, sn, dp, dn = a
            self.children[dp][dn] = self.children[sp].pop(sn)
        elif op == "exchange":
            sp, sn, dp, dn = a
            self.children[sp][sn], self.children[dp][dn] = self.children[dp][dn], self.children[sp][sn]
        elif op in ("unlink", "rmdir"):
            parent, name = a
            del self.children[parent][name]

    def _new_inode(self, kind):
        self.inodes.append(Inode(kind))
        ino = len(self.inodes) - 1
        self._size[ino] = 0
        if kind == "d":
            self.children[ino] = {}
        return ino

    def _show(self, path):
        return "/".join(self.relative(path)) or "."

    def _record(self, time, op):
        kind = op[0]
        if kind == "open":
            _, path, flags, fd = op
            ino = self._lookup(path)
            if ino is None:
                if "O_CREAT" not in flags:
                    raise ValueError("opened without being there: " + path)
                parent, name = self._parent(path)
                ino = self._new_inode("f")
                self._meta(time, "create", (parent, name, ino), (parent, ino), "create " + self._show(path), sized=ino)
            elif "O_TRUNC" in flags and self.inodes[ino].kind == "f" and ("O_WRONLY" in flags or "O_RDWR" in flags):
                self._truncate(time, ino, 0, path)
            self._fds[fd] = {"ino": ino, "pos": 0, "append": "O_APPEND" in flags}
            self._event("other")
        elif kind == "mkdir":
            parent, name = self._parent(op[1])
            ino = self._new_inode("d")
            self._meta(time, "mkdir", (parent, name, ino), (parent, ino), "mkdir " + self._show(op[1]), sized=ino)
        elif kind == "rename":
            self._rename(time, *op[1:])
        elif kind == "link":
            _, fd, old, new = op
            ino = self._fds[fd]["ino"] if fd is not None and fd in self._fds else self._lookup(old or "")
            if ino is None:
                self._event("other")  # a file outside the traced folder
                return
            parent, name = self._parent(new)
            self._meta(time, "link", (parent, name, ino), (parent, ino), "link " + self._show(new))
        elif kind in ("unlink", "rmdir"):
            parent, name = self._parent(op[1])
            ino = self.children[parent][name]
            self._meta(time, kind, (parent, name), (parent, ino), kind + " " + self._show(op[1]))
        elif kind == "truncate":
            _, fd, path, size = op
            ino = self._fds[fd]["ino"] if fd is not None else self._lookup(path)
            if ino is not None and (fd is None or fd in self._fds):
                self._truncate(time, ino, size, path or "fd %d" % fd)
            else:
                self._event("other")
        elif kind == "write":
            self._write(time, *op[1:])
        elif kind == "lseek":
            if op[1] in self._fds:
                self._fds[op[1]]["pos"] = op[2]
            self._event("other")
        elif kind == "flush":
            self._flush(op[1], op[2])
        elif kind == "close":
            self._fds.pop(op[1], None)
            self._event("other")
        elif kind == "dup":
            if op[1] in self._fds:
                self._fds[op[2]] = self._fds[op[1]]
            self._event("other")
        elif kind == "mark":
            self._event("mark", op[1])
        else:
            self._event("other")

    def _truncate(self, time, ino, size, path):
        i = self._meta(time, "truncate", (ino, size), (ino,), "truncate %s to %d" % (self._show(path), size), sized=ino)
        self._size[ino] = size
        self.inode_events.setdefault(ino, []).append(("truncate", i, size))

    def _rename(self, time, old, new, flags):
        sp, sn = self._parent(old)
        dp, dn = self._parent(new)
        moved = self.children[sp][sn]
        text = "%s %s -> %s" % ("exchange" if "EXCHANGE" in flags else "rename", self._show(old), self._show(new))
        if "RENAME_EXCHANGE" in flags:
            other = self.children[dp][dn]
            self._meta(time, "exchange", (sp, sn, dp, dn), (sp, dp, moved, other), text)
            return
        replaced = self.children[dp].get(dn)
        i = self._meta(time, "rename", (sp, sn, dp, dn), (sp, dp, moved, replaced), text)
        if replaced is not None and self.inodes[replaced].kind == "f" and self.inodes[moved].kind == "f":
            # auto_da_alloc: the renamed file's data goes to disk before the rename commits.
            for kind, w, *_ in self.inode_events.get(moved, []):
                if kind == "write":
                    self.da_meta[w] = min(self.da_meta[w], i)

    def _write(self, time, fd, offset, data):
        f = self._fds.get(fd)
        if f is None:
            self._event("other")  # standard output, the mark file, files outside the folder
            return
        ino = f["ino"]
        if offset is None:
            offset = self._size[ino] if f["append"] else f["pos"]
            f["pos"] = offset + len(data)
        w = len(self.writes)
        self.writes.append({"ino": ino, "offset": offset, "data": data, "pos": len(self.events), "time": time})
        self.forced_at.append(float("inf"))
        self.da_meta.append(float("inf"))
        self._unflushed.setdefault(ino, []).append(w)
        self.inode_events.setdefault(ino, []).append(("write", w))
        self.inode_times.setdefault(ino, []).append((len(self.events), time))
        if offset + len(data) > self._size[ino]:
            self._size[ino] = offset + len(data)
            self._size_dirty.add(ino)
        self._event("write", w)

    def _flush(self, kind, fd):
        pos = len(self.events)
        if kind in ("sync", "syncfs"):
            for writes in self._unflushed.values():
                for w in writes:
                    self.forced_at[w] = min(self.forced_at[w], pos)
            self._unflushed.clear()
            self._commit()
            self._event("flush", kind)
            return
        f = self._fds.get(fd)
        if f is None:
            self._event("other")
            return
        ino = f["ino"]
        for w in self._unflushed.pop(ino, []):
            self.forced_at[w] = min(self.forced_at[w], pos)
        dirty = ino in self._size_dirty or (kind == "fsync" and ino in self._meta_dirty)
        if dirty:
            self._commit()
        self._event("flush", "%s %s%s" % (kind, self._name_of(ino), "" if dirty else " (commits nothing)"))

    def _commit(self):
        self._durable = len(self.metas)
        self._meta_dirty.clear()
        self._size_dirty.clear()

    def _name_of(self, ino):
        for path, i in self.flat[-1].items():
            if i == ino:
                return "/".join(path)
        return "." if ino == 0 else "(unlinked)"

    # ---- crash states
    def crash_points(self):
        return range(len(self.events) + 1)

    def states_at(self, p, sample):
        """(k, applied, variant) for a crash after the first p events. applied maps a write
        to the number of its bytes on disk. sample: only the edges (k durable or all, data
        all or none)."""
        d, m = self.durable_before[p], self.metas_before[p]
        ks = sorted({d, m}) if sample else range(d, m + 1)
        for k in ks:
            linked = set(self.flat[k].values())
            forced, optional = [], []
            for w in range(self.writes_before[p]):
                write = self.writes[w]
                if write["ino"] not in linked:
                    continue
                if self.forced_at[w] < p or self.da_meta[w] < k:
                    forced.append(w)
                else:
                    optional.append(w)
            base = {w: len(self.writes[w]["data"]) for w in forced}
            every = dict(base)
            every.update((w, len(self.writes[w]["data"])) for w in optional)
            yield k, every, "all unflushed data there"
            if not optional:
                continue
            yield k, base, "no unflushed data there"
            if sample:
                continue
            for w in optional:
                lost = dict(every)
                del lost[w]
                yield k, lost, "write #%d lost" % w
                write = self.writes[w]
                first = BLOCK - write["offset"] % BLOCK
                if len(write["data"]) > first:
                    torn = dict(every)
                    torn[w] = first
                    yield k, torn, "write #%d torn after its first block" % w

    def mtime(self, ino, cut):
        last = None
        for pos, time in self.inode_times.get(ino, []):
            if pos < cut:
                last = time
        if last is None:
            return self.inodes[ino].mtime or 0
        return int(last * 1e9)

    def key(self, p, k, applied):
        cut = min(p, self.metas[k]["pos"]) if k < len(self.metas) else p
        files = sorted({i for i in self.flat[k].values() if self.inodes[i].kind == "f"})
        return (k, frozenset(applied.items()), tuple((i, self.mtime(i, cut)) for i in files))

    def content(self, ino, k, applied):
        node = self.inodes[ino]
        data = bytearray(node.initial or b"")
        for event in self.inode_events.get(ino, []):
            if event[0] == "write":
                n = applied.get(event[1])
                if n:
                    w = self.writes[event[1]]
                    end = w["offset"] + n
                    if len(data) < end:
                        data.extend(b"\0" * (end - len(data)))
                    data[w["offset"]:end] = w["data"][:n]
            elif event[1] < k:
                del data[event[2]:]
                data.extend(b"\0" * max(0, event[2] - len(data)))
        return bytes(data)

    def materialize(self, key):
        k, applied, mtimes = key
        applied = dict(applied)
        mtimes = dict(mtimes)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        first_name = {}
        for path in sorted(self.flat[k], key=len):
            ino = self.flat[k][path]
            full = os.path.join(self.root, *path)
            if self.inodes[ino].kind == "d":
                os.mkdir(full)
            elif ino in first_name:
                os.link(first_name[ino], full)
            else:
                with open(full, "wb") as f:
                    f.write(self.content(ino, k, applied))
                os.utime(full, ns=(mtimes[ino], mtimes[ino]))
                first_name[ino] = full

    def describe(self, p, k, variant):
        """Where a crash came: the last mark before it, the last operations, what was lost."""
        last_mark = next((self.events[i][1] for i in range(p - 1, -1, -1) if self.events[i][0] == "mark"), None)
        lost = [self.metas[i]["text"] for i in range(k, self.metas_before[p])]
        recent = []
        for i in range(p - 1, -1, -1):
            e = self.events[i]
            if e[0] == "meta":
                recent.append(self.metas[e[1]]["text"])
            elif e[0] == "flush":
                recent.append(e[1])
            if len(recent) == 4:
                break
        return {
            "crash after event": p,
            "last mark": _short(json.dumps(last_mark)),
            "last operations": list(reversed(recent)),
            "metadata operations lost": lost,
            "data": variant,
        }


def _short(text, most=160):
    return text if len(text) <= most else text[: most - 3] + "..."
