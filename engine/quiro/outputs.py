"""Files the engine writes into the host's data folder. Any name there may have been
planted as a link: folders are made and checked without following one, each output is
written by its program (ffmpeg) to a fresh name inside a private folder made for it in
the target folder, and takes its own name only once whole. A link found where a folder
or an output goes is refused and logged, never written through."""

import contextlib
import os
import shutil
import stat
import tempfile
from pathlib import Path

from .config import EngineError
from .log import logger


class LinkRefused(EngineError):
    """A link stands where the engine was to write."""


def _is_link(st):
    if stat.S_ISLNK(st.st_mode):
        return True
    # Windows: junctions and other reparse points are links too.
    return bool(getattr(st, "st_file_attributes", 0) & getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0))


def _refuse(path, what):
    logger.warning("  refused: %s %s is a link", what, path)
    raise LinkRefused(f"{what} {path} is a link; nothing was written through it")


def folder(path):
    """`path` as a folder, made with its missing parents; each folder made here and the
    folder itself must be no link."""
    path = Path(os.path.abspath(os.fspath(path)))
    missing = []
    at = path
    while not os.path.lexists(at) and at.parent != at:
        missing.append(at)
        at = at.parent
    for made in reversed(missing):
        try:
            os.mkdir(made)  # never follows a link put in its place
        except FileExistsError:
            pass
        _check_folder(made)
    _check_folder(path)
    return path


def _check_folder(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        raise EngineError(f"folder {path} vanished") from None
    if _is_link(st):
        _refuse(path, "folder")
    if not stat.S_ISDIR(st.st_mode):
        raise EngineError(f"{path} is no folder")


@contextlib.contextmanager
def staged(target):
    """Yields where a program writes `target`: a fresh name in a private folder made in
    the target's folder. When the block ends normally, the file takes its name (a link
    there is refused with LinkRefused); the private folder always goes."""
    target = Path(os.path.abspath(os.fspath(target)))
    home = folder(target.parent)
    private = Path(tempfile.mkdtemp(prefix=".quiro-part-", dir=home))
    try:
        part = private / target.name
        yield part
        place(part, target)
    finally:
        shutil.rmtree(private, ignore_errors=True)


def place(part, target):
    """Moves the finished `part` to `target`, refusing a link or folder of that name."""
    target = Path(target)
    try:
        st = os.lstat(target)
    except FileNotFoundError:
        st = None
    if st is not None:
        if _is_link(st):
            _refuse(target, "output")
        if not stat.S_ISREG(st.st_mode):
            raise EngineError(f"output {target} is no regular file")
    # A rename replaces the name itself: even a link put there meanwhile is not followed.
    os.replace(part, target)


def mark(path):
    """An empty marker file, created only when missing, never through a link. True when it
    was made or was there as a regular file."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
    try:
        os.close(os.open(path, flags, 0o644))
        return True
    except FileExistsError:
        st = os.lstat(path)
        if _is_link(st):
            logger.warning("  refused: marker %s is a link", path)
            return False
        return stat.S_ISREG(st.st_mode)
