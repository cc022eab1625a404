#!/usr/bin/python3
"""A file system held in memory that labels every file it holds, as some
systems give every new file a security label: each file has the extended
attribute user.label, always "fixed", which nobody may set or remove
(EPERM), but which any file already has. Otherwise files are written,
renamed and removed as on any disk.

    labelling_fs.py MOUNTPOINT [--shared] [--part-writes-fail ERRNO]
                               [--slow-part-create]   (runs until unmounted)

--shared lets every user in, the kernel checking each file's permission
bits as on any disk (allow_other, default_permissions).
--part-writes-fail ENOSPC (or any errno name) fails every write to a file
whose name holds ".part", as a disk that has no room left beside the
output would: temporary files are drawn at random, so no test can name one
beforehand.
--slow-part-create holds the opening of such a file, once it has been made
and can be seen in the folder, for 1.5 seconds, so that a test can catch a
run in the middle of making it: files are then made as the kernel makes
them where a file system cannot make and open one in a step (mknod, then
open, the folder no longer locked in between).
"""
import errno
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

LABEL = "user.label"
VALUE = b"fixed"


class Labelling(Operations):
    def __init__(self, part_writes_fail=None, slow_part_create=False):
        self.part_writes_fail = part_writes_fail
        self.slow_part_create = slow_part_create
        now = time.time()
        self.files = {"/": {"st_mode": stat.S_IFDIR | 0o777, "st_nlink": 2, "st_uid": 0, "st_gid": 0,
                            "st_size": 0, "st_atime": now, "st_mtime": now, "st_ctime": now}}
        self.data = {}
        self.attributes = {}

    def _file(self, path):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return self.files[path]

    def getattr(self, path, fh=None):
        return dict(self._file(path))

    def readdir(self, path, fh):
        names = [p[1:] for p in self.files if p != "/"]
        return [".", ".."] + names

    def create(self, path, mode, fi=None):
        if self.slow_part_create:
            raise FuseOSError(errno.ENOSYS)
        return self._make(path, mode)

    def mknod(self, path, mode, dev):
        return self._make(path, mode)

    def _make(self, path, mode):
        now = time.time()
        uid, gid, _ = fuse_context()
        self.files[path] = {"st_mode": stat.S_IFREG | (mode & 0o7777), "st_nlink": 1, "st_uid": uid,
                            "st_gid": gid, "st_size": 0, "st_atime": now, "st_mtime": now, "st_ctime": now}
        self.data[path] = b""
        self.attributes[path] = {}
        return 0

    def open(self, path, flags):
        self._file(path)
        if self.slow_part_create and ".part" in path:
            time.sleep(1.5)
        return 0

    def read(self, path, size, offset, fh):
        return self.data[path][offset:offset + size]

    def write(self, path, data, offset, fh):
        if self.part_writes_fail and ".part" in path:
            raise FuseOSError(self.part_writes_fail)
        old = self.data[path]
        self.data[path] = old[:offset].ljust(offset, b"\0") + data + old[offset + len(data):]
        self.files[path]["st_size"] = len(self.data[path])
        return len(data)

    def truncate(self, path, length, fh=None):
        self.data[path] = self.data[path][:length].ljust(length, b"\0")
        self.files[path]["st_size"] = length

    def chmod(self, path, mode):
        f = self._file(path)
        f["st_mode"] = (f["st_mode"] & ~0o7777) | (mode & 0o7777)

    def chown(self, path, uid, gid):
        f = self._file(path)
        if uid != 0xFFFFFFFF:
            f["st_uid"] = uid
        if gid != 0xFFFFFFFF:
            f["st_gid"] = gid

    def rename(self, old, new):
        for table in (self.files, self.data, self.attributes):
            table[new] = table.pop(old)

    def unlink(self, path):
        for table in (self.files, self.data, self.attributes):
            table.pop(path)

    def utimens(self, path, times=None):
        pass

    def statfs(self, path):
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1 << 16, "f_bfree": 1 << 15,
                "f_bavail": 1 << 15, "f_namemax": 255}

    def listxattr(self, path):
        self._file(path)
        return [LABEL] + list(self.attributes.get(path, {}))

    def getxattr(self, path, name, position=0):
        self._file(path)
        if name == LABEL:
            return VALUE
        if name in self.attributes.get(path, {}):
            return self.attributes[path][name]
        raise FuseOSError(errno.ENODATA)

    def setxattr(self, path, name, value, options, position=0):
        if name == LABEL:
            raise FuseOSError(errno.EPERM)
        self.attributes[path][name] = value

    def removexattr(self, path, name):
        if name == LABEL:
            raise FuseOSError(errno.EPERM)
        self.attributes[path].pop(name)


def fuse_context():
    from fusepy import fuse_get_context
    return fuse_get_context()


if __name__ == "__main__":
    options = sys.argv[2:]
    shared = "--shared" in options
    fail = None
    if "--part-writes-fail" in options:
        fail = getattr(errno, options[options.index("--part-writes-fail") + 1])
    # hard_remove: a file removed while open goes at once, not to a
    # .fuse_hidden name until it is closed.
    FUSE(Labelling(fail, "--slow-part-create" in options), sys.argv[1], foreground=True, hard_remove=True, allow_other=shared, default_permissions=shared)
