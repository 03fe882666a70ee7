"""Files cellkit writes whole or not at all."""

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
