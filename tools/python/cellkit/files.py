"""Files cellkit writes whole or not at all."""

import contextlib
import fcntl
import os


def write_atomic(path, text, encoding="utf-8"):
    """Write text to path through a temporary file beside it, then rename it into place.

    A reader (or a program started on the file) sees the old file or the new
    one, never a part of either; an error while writing leaves the old file
    as it was.

    Parameters
    ----------
    path : str or os.PathLike
        The file to write.
    text : str
        Its whole content.
    encoding : str
        The text encoding.

    Returns
    -------
    str
        The path written.
    """
    path = os.fspath(path)
    tmp = f"{path}.{os.getpid()}.tmp"  # beside the target, so that the rename stays on one file system
    try:
        with open(tmp, "w", encoding=encoding) as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException as e:
        try:
            os.remove(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):  # named by the file asked for, not by the temporary one
            raise OSError(e.errno, e.strerror, path) from e
        raise
    return path


class DirectoryBusy(RuntimeError):
    """Another run or study holds the directory's lock."""

    def __init__(self, path):
        super().__init__(f"another run is under way in {path}: nothing written there")
        self.path = path


_held = {}  # the directories this process has locked: real path -> [descriptor, depth]


@contextlib.contextmanager
def directory_lock(path):
    """Hold the directory's advisory lock (flock), as the programs do on their working directory.

    A second holder, here or in another process, is refused at once with
    DirectoryBusy; a program started in the directory meanwhile stops with
    exit 6. The same process may take it again inside (a study over its
    sweep). Where the file system offers no such lock, the rule is not
    enforced.
    """
    real = os.path.realpath(path)
    if real in _held:
        _held[real][1] += 1
        try:
            yield
        finally:
            _held[real][1] -= 1
        return
    fd = os.open(real, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise DirectoryBusy(path) from None
    except OSError:
        pass  # no locks here
    _held[real] = [fd, 1]
    try:
        yield
    finally:
        del _held[real]
        os.close(fd)  # and with it the lock
