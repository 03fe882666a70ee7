"""Files cellkit writes whole or not at all."""

import contextlib
import csv
import fcntl
import os


def write_atomic(path, text, encoding="utf-8"):
    """Write text (or bytes) to path through a temporary file beside it, then rename it into place.

    A reader (or a program started on the file) sees the old file or the new
    one, never a part of either; an error while writing leaves the old file
    as it was and is raised naming path.

    Parameters
    ----------
    path : str or os.PathLike
        The file to write.
    text : str or bytes
        Its whole content.
    encoding : str
        The text encoding.

    Returns
    -------
    str
        The path written.
    """
    if isinstance(text, bytes):
        return fill_atomic(path, lambda f: f.write(text), binary=True)
    return fill_atomic(path, lambda f: f.write(text), encoding=encoding)


def fill_atomic(path, fill, binary=False, encoding="utf-8"):
    """write_atomic for content made by fill(file): a figure's savefig, a CSV writer."""
    path = os.fspath(path)
    tmp = f"{path}.{os.getpid()}.tmp"  # beside the target, so that the rename stays on one file system
    try:
        with (open(tmp, "wb") if binary else open(tmp, "w", encoding=encoding, newline="")) as f:
            fill(f)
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


def write_csv(path, header, rows):
    """A CSV file of a header and rows, written whole or not at all; returns the path."""
    def fill(f):
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)
    return fill_atomic(path, fill)


def save_figure(fig, path, **options):
    """fig.savefig(path), written whole or not at all (the format from the name's ending)."""
    fmt = os.path.splitext(os.fspath(path))[1].lstrip(".") or "png"
    return fill_atomic(path, lambda f: fig.savefig(f, format=fmt, **options), binary=True)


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
