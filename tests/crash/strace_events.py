"""Reads what `strace -f -ttt -y -xx` wrote about a writer into a list of file operations.

Only what changes files under the traced folder is kept, in the order the system calls
returned, plus the marks the driver wrote into its mark file. Paths are resolved as text:
the folder holds no symbolic links. Descriptors are kept in one table: the driver is one
process (its threads, if any, share the table).
"""

import json
import os
import re

# The system calls that change files or say which file a descriptor is.
TRACED = ("open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,"
          "unlink,unlinkat,rmdir,truncate,ftruncate,fallocate,write,pwrite64,writev,pwritev,pwritev2,"
          "fsync,fdatasync,syncfs,sync,close,dup,dup2,dup3,fcntl,lseek,copy_file_range,sendfile")
# Strings are printed whole up to this many bytes; a longer write is refused, not guessed at.
MAX_STRING = 1 << 24


def strace_command(trace_file):
    return ["strace", "-f", "-ttt", "-y", "-xx", "-s", str(MAX_STRING), "-e", "signal=none",
            "-e", "trace=" + TRACED, "-o", trace_file]


class TraceError(Exception):
    pass


_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
_HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")


def _unhex(text):
    return _HEX.sub(lambda m: bytes.fromhex(m.group(0).replace("\\x", "")).decode("latin-1"), text)


def _string(arg):
    if not (arg.startswith('"') and arg.endswith('"')):
        raise TraceError("not a whole string: " + arg[:80])
    return bytes.fromhex(arg[1:-1].replace("\\x", ""))


def _split_args(text):
    args, depth, start, quoted = [], 0, 0, False
    for i, c in enumerate(text):
        if c == '"':
            quoted = not quoted
        elif quoted:
            continue
        elif c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        args.append(text[start:].strip())
    return args


_FD = re.compile(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?(?:\(deleted\))?$", re.S)


def _fd(arg):
    m = _FD.match(arg)
    if not m:
        raise TraceError("not a descriptor: " + arg[:80])
    number = -100 if m.group(1) == "AT_FDCWD" else int(m.group(1))
    path = _unhex(m.group(2)) if m.group(2) is not None else None
    return number, path


def calls(trace_file):
    """(time, name, args, result) of each call that succeeded, unfinished calls joined."""
    pending = {}
    with open(trace_file, encoding="latin-1") as f:
        for raw in f:
            m = _LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            pid, time, rest = m.group(1), float(m.group(2)), m.group(3)
            if rest.startswith(("+++", "---")):
                continue
            if rest.endswith("<unfinished ...>"):
                pending[pid] = (time, rest[: -len("<unfinished ...>")])
                continue
            if rest.startswith("<..."):
                start_time, head = pending.pop(pid)
                rest = head + rest[rest.index(">") + 1:]
                time = start_time
            cut = rest.rfind(") = ")
            if cut < 0:
                continue  # exit_group and the like
            name = rest[: rest.index("(")]
            result = rest[cut + 4:]
            if result.startswith("-1 ") or result.startswith("?"):
                continue
            args = _split_args(rest[rest.index("(") + 1: cut])
            for a in args:
                if a.startswith('"') and a.endswith('"...'):
                    raise TraceError(name + ": a string longer than strace printed")
            yield time, name, args, result


class Trace:
    """The operations under root, in order, as tuples:
      ("open", path, flags, fd)        a descriptor for a file or folder under root
      ("mkdir", path) ("unlink", path) ("rmdir", path)
      ("rename", old, new, flags)      flags: "" or RENAME_EXCHANGE / RENAME_NOREPLACE
      ("link", fd_or_None, old, new)   old through /proc/self/fd/N gives that descriptor
      ("truncate", fd_or_None, path, size)
      ("write", fd, offset_or_None, data)   None: at the descriptor's position
      ("lseek", fd, position)
      ("flush", kind, fd_or_None)      fsync, fdatasync (fd) or syncfs, sync (whole disk)
      ("close", fd) ("dup", fd, new_fd)
      ("mark", json)                   one line of the driver's mark file
    each paired with the call's time."""

    def __init__(self, trace_file, root, marks_file):
        self.root = os.path.realpath(root)
        self.marks_file = os.path.realpath(marks_file)
        self.ops = []
        self._paths = {}  # descriptor -> path it was opened with (for relative names)
        for time, name, args, result in calls(trace_file):
            handler = getattr(self, "_" + name, None)
            if handler is None:
                raise TraceError("no model for " + name)
            handler(time, args, result)

    def under_root(self, path):
        return path == self.root or path.startswith(self.root + "/")

    def _path(self, dirfd_arg, name_arg):
        name = _string(name_arg).decode("latin-1")
        if name.startswith("/"):
            return os.path.normpath(name)
        number, base = _fd(dirfd_arg)
        base = self._paths.get(number, base) if number != -100 else base
        return os.path.normpath(os.path.join(base, name))

    def _add(self, time, *op):
        self.ops.append((time, op))

    # ---- opening, naming
    def _open_at(self, time, path, flags, result):
        fd, _ = _fd(result)
        self._paths[fd] = path
        if path == self.marks_file:
            self._add(time, "marks-open", fd)
        elif self.under_root(path):
            self._add(time, "open", path, flags, fd)

    def _openat(self, time, args, result):
        self._open_at(time, self._path(args[0], args[1]), args[2], result)

    def _open(self, time, args, result):
        self._open_at(time, self._path("AT_FDCWD<" + os.getcwd() + ">", args[0]), args[1], result)

    def _creat(self, time, args, result):
        self._open_at(time, self._path("AT_FDCWD<" + os.getcwd() + ">", args[0]), "O_CREAT|O_WRONLY|O_TRUNC", result)

    def _rooted(self, time, op, *paths_and_rest):
        if any(isinstance(p, str) and p.startswith("/") and self.under_root(p) for p in paths_and_rest):
            self._add(time, op, *paths_and_rest)

    def _mkdir(self, time, args, result):
        self._rooted(time, "mkdir", self._path("AT_FDCWD<" + os.getcwd() + ">", args[0]))

    def _mkdirat(self, time, args, result):
        self._rooted(time, "mkdir", self._path(args[0], args[1]))

    def _rename(self, time, args, result):
        cwd = "AT_FDCWD<" + os.getcwd() + ">"
        self._rooted(time, "rename", self._path(cwd, args[0]), self._path(cwd, args[1]), "")

    def _renameat(self, time, args, result):
        self._rooted(time, "rename", self._path(args[0], args[1]), self._path(args[2], args[3]), "")

    def _renameat2(self, time, args, result):
        self._rooted(time, "rename", self._path(args[0], args[1]), self._path(args[2], args[3]), args[4])

    def _link(self, time, args, result):
        cwd = "AT_FDCWD<" + os.getcwd() + ">"
        self._linked(time, self._path(cwd, args[0]), self._path(cwd, args[1]), "")

    def _linkat(self, time, args, result):
        old_name = _string(args[1]).decode("latin-1")
        if "AT_EMPTY_PATH" in args[4] and old_name == "":
            self._add(time, "link", _fd(args[0])[0], None, self._path(args[2], args[3]))
            return
        self._linked(time, self._path(args[0], args[1]), self._path(args[2], args[3]), args[4])

    def _linked(self, time, old, new, flags):
        m = re.match(r"^/proc/self/fd/(\d+)$", old)
        if m:
            self._add(time, "link", int(m.group(1)), None, new)
        else:
            self._rooted(time, "link", None, old, new)

    def _symlink(self, time, args, result):
        raise TraceError("a symbolic link was made; the model has none")

    _symlinkat = _symlink

    def _unlink(self, time, args, result):
        self._rooted(time, "unlink", self._path("AT_FDCWD<" + os.getcwd() + ">", args[0]))

    def _unlinkat(self, time, args, result):
        op = "rmdir" if "AT_REMOVEDIR" in args[2] else "unlink"
        self._rooted(time, op, self._path(args[0], args[1]))

    def _rmdir(self, time, args, result):
        self._rooted(time, "rmdir", self._path("AT_FDCWD<" + os.getcwd() + ">", args[0]))

    # ---- sizes and data
    def _truncate(self, time, args, result):
        self._rooted(time, "truncate", None, self._path("AT_FDCWD<" + os.getcwd() + ">", args[0]), int(args[1]))

    def _ftruncate(self, time, args, result):
        self._add(time, "truncate", _fd(args[0])[0], None, int(args[1]))

    def _fallocate(self, time, args, result):
        if "KEEP_SIZE" not in args[1]:
            raise TraceError("fallocate that changes the size is not modelled")

    def _written(self, time, fd_arg, data, offset, result):
        fd, path = _fd(fd_arg)
        data = data[: int(result.split()[0])]
        if path == self.marks_file:
            for line in data.decode("utf-8").splitlines():
                self._add(time, "mark", json.loads(line))
        else:
            self._add(time, "write", fd, offset, data)

    def _write(self, time, args, result):
        self._written(time, args[0], _string(args[1]), None, result)

    def _pwrite64(self, time, args, result):
        self._written(time, args[0], _string(args[1]), int(args[3]), result)

    def _iov(self, arg):
        return b"".join(_string(s) for s in re.findall(r'iov_base=("[^"]*")', arg))

    def _writev(self, time, args, result):
        self._written(time, args[0], self._iov(args[1]), None, result)

    def _pwritev(self, time, args, result):
        self._written(time, args[0], self._iov(args[1]), int(args[3]), result)

    _pwritev2 = _pwritev

    def _copy_file_range(self, time, args, result):
        raise TraceError("copy_file_range: the bytes copied are not in the trace")

    _sendfile = _copy_file_range

    def _lseek(self, time, args, result):
        self._add(time, "lseek", _fd(args[0])[0], int(result.split()[0]))

    # ---- flushes and descriptors
    def _fsync(self, time, args, result):
        self._add(time, "flush", "fsync", _fd(args[0])[0])

    def _fdatasync(self, time, args, result):
        self._add(time, "flush", "fdatasync", _fd(args[0])[0])

    def _syncfs(self, time, args, result):
        self._add(time, "flush", "syncfs", None)

    def _sync(self, time, args, result):
        self._add(time, "flush", "sync", None)

    def _close(self, time, args, result):
        fd = _fd(args[0])[0]
        self._paths.pop(fd, None)
        self._add(time, "close", fd)

    def _dup_to(self, time, old, new):
        if old in self._paths:
            self._paths[new] = self._paths[old]
        self._add(time, "dup", old, new)

    def _dup(self, time, args, result):
        self._dup_to(time, _fd(args[0])[0], _fd(result)[0])

    _dup2 = _dup3 = _dup

    def _fcntl(self, time, args, result):
        if args[1].startswith("F_DUPFD"):
            self._dup_to(time, _fd(args[0])[0], _fd(result)[0])
