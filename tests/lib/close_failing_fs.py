#!/usr/bin/env python3
"""A FUSE file system that passes everything through to a backing directory, except that the
flush of a file whose name is listed fails with EDQUOT, as a quota reported only when the file
is closed (NFS, SMB) does: the writes themselves succeed.

Usage: close_failing_fs.py BACKING MOUNTPOINT NAME...  (runs in the foreground until unmounted)
"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class CloseFailing(Operations):
    def __init__(self, backing, failing):
        self.backing = backing
        self.failing = set(failing)

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime",
                "st_ctime")
        return {k: getattr(st, k) for k in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def open(self, path, flags):
        try:
            return os.open(self._path(path), flags & ~os.O_NOFOLLOW)
        except OSError as e:
            raise FuseOSError(e.errno)

    def create(self, path, mode, fi=None):
        try:
            return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)
        except OSError as e:
            raise FuseOSError(e.errno)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        if os.path.basename(path) in self.failing:
            raise FuseOSError(errno.EDQUOT)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {k: getattr(st, k) for k in keys}


if __name__ == "__main__":
    backing, mountpoint, *failing = sys.argv[1:]
    FUSE(CloseFailing(backing, failing), mountpoint, foreground=True, nothreads=True,
         allow_other=True, default_permissions=True)
