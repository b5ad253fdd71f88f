#!/usr/bin/env python3
"""Packs the highlight engine into the zip archive the host embeds (resource 103).

usage: engine_archive.py <package folder> <archive> [file name to leave out ...]

It also packs the local service (tools/service) the same way, leaving out what
only its tests use.

The archive holds the package under its own folder name ("quiro/__main__.py",
...), without byte-code caches. The same files give the same bytes: entries in
name order, fixed times and permissions. A missing package folder gives an
empty archive, so that the host builds before the engine exists.
"""
import io
import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def package_files(package, leave_out=()):
    root = os.path.dirname(os.path.abspath(package))
    found = []
    for folder, dirs, files in os.walk(package):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in files:
            if name.endswith((".pyc", ".pyo")) or name in leave_out:
                continue
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, root).replace(os.sep, "/"), path))
    return sorted(found)


def archive_bytes(package, leave_out=()):
    entries = package_files(package, leave_out) if os.path.isdir(package) else []
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                out.writestr(info, f.read(), compresslevel=9)
    return buffer.getvalue()


def write_archive(package, archive, leave_out=()):
    """Writes the archive only when its bytes change, so that the build runs this
    every time (a removed file must count too) and re-embeds only on a change."""
    data = archive_bytes(package, leave_out)
    try:
        with open(archive, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    partial = archive + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, archive)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    write_archive(argv[1], argv[2], set(argv[3:]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
