#!/usr/bin/python3
"""A file system of one file, PIC.TIM, that fails like a bad disk: its bytes
come from a file given on the command line, but only its first GOOD bytes
can be read. A read that reaches past them gives what it can up to them,
and the next one, from there on, fails with EIO. Reads reach it unchanged
(direct_io), so the program under test sees exactly where the error is,
whatever it asks for at once.

    failing_fs.py SOURCE GOOD MOUNTPOINT      (runs until unmounted)
"""
import errno
import stat
import sys

from fusepy import FUSE, FuseOSError, Operations


class FailingFile(Operations):
    def __init__(self, data, good):
        self.data = data
        self.good = good

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path == "/PIC.TIM":
            return {"st_mode": stat.S_IFREG | 0o444, "st_nlink": 1, "st_size": len(self.data)}
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "PIC.TIM"]

    def open(self, path, flags):
        return 0

    def read(self, path, size, offset, fh):
        end = min(offset + size, len(self.data))
        if end > self.good and offset >= self.good:
            raise FuseOSError(errno.EIO)
        return self.data[offset:min(end, self.good)]


if __name__ == "__main__":
    source, good, mountpoint = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(source, "rb") as f:
        data = f.read()
    FUSE(FailingFile(data, good), mountpoint, foreground=True, direct_io=True)
