#!/usr/bin/env python3
"""Makes dist/QUIRO-<version>-win64.zip: the release quiro.exe with what it needs beside
it, from folders the packager gives, each file checked against packaging/windows-files.txt.

usage: package-windows.sh --webview2 DIR --ffmpeg DIR --python DIR
                          --ffmpeg-filters FILE --ffmpeg-encoders FILE
                          [--exe quiro.exe] [--version X.Y.Z] [--list FILE] [--out DIR]
       package-windows.sh --record --webview2 DIR --ffmpeg DIR --python DIR [--list FILE]

  --webview2 DIR         the unpacked NuGet package Microsoft.Web.WebView2
  --ffmpeg DIR           a 64-bit Windows build of FFmpeg (bin/ffmpeg.exe, bin/ffprobe.exe)
  --python DIR           the unpacked CPython "Windows embeddable package (64-bit)", 3.11+
  --ffmpeg-filters FILE  what that ffmpeg.exe prints for "ffmpeg -hide_banner -filters"
  --ffmpeg-encoders FILE what it prints for "ffmpeg -hide_banner -encoders"
  --exe FILE             the release host (default build-release-windows/quiro.exe, made
                         by "scripts/release.sh windows"); a test build is refused
  --version X.Y.Z        the host's version (default: the one its build folder was made for)
  --list FILE            the list of files (default packaging/windows-files.txt)
  --out DIR              where the zip goes (default dist/)
  --record               print the list with the SHA-256 of the files given instead, to be
                         checked against their origin and committed

Every listed file must be there with the listed SHA-256; anything else in the folders is
left out. Nothing is written unless every check passes.
"""
import argparse
import hashlib
import importlib.util
import os
import re
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("webview2", "ffmpeg", "python")
# What the host looks for beside itself: the view's loader, the media tools, the interpreter.
REQUIRED = ("WebView2Loader.dll", "runtime/ffmpeg/ffmpeg.exe", "runtime/ffmpeg/ffprobe.exe",
            "runtime/python/python.exe")
# The filters the capture, the finalisation, the death cam and the engine use.
FILTERS = ("gfxcapture", "hwdownload", "split", "select", "settb", "setpts", "showinfo", "nullsink",
           "format", "scale", "overlay", "color", "adelay", "atrim", "asetpts", "apad", "crop", "fps",
           "ebur128", "scdet")
# Encoders beyond the capture's own: the recording's sound and the engine's shorts.
OTHER_ENCODERS = ("aac", "libx264")
CAPTURE_TABLE = os.path.join(ROOT, "src", "platform", "windows", "media", "screen_grab.cpp")
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


class Refused(Exception):
    pass


def capture_encoders():
    """The encoders the Windows capture tries, as its table names them."""
    with open(CAPTURE_TABLE, encoding="utf-8") as f:
        names = re.findall(r'\{"([a-z0-9_]+) ', f.read())
    if not names:
        raise Refused(f"no encoder found in {CAPTURE_TABLE}")
    return names


def read_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 5:
                raise Refused(f"{path}:{number}: want <from> <to> <version> <sha256> <licence>")
            source, target, version, digest, licence = fields
            folder = source.split("/", 1)[0]
            if folder not in FOLDERS or "/" not in source:
                raise Refused(f"{path}:{number}: {source} is not under {', '.join(FOLDERS)}")
            if target.startswith("/") or ".." in target.split("/") or "\\" in target:
                raise Refused(f"{path}:{number}: {target} is not a path inside the package")
            if digest != "-" and not re.fullmatch(r"[0-9a-f]{64}", digest):
                raise Refused(f"{path}:{number}: {digest} is not a SHA-256 in lower-case hex")
            entries.append({"from": source, "to": target, "version": version, "sha256": digest,
                            "licence": licence})
    targets = [e["to"] for e in entries]
    for needed in REQUIRED:
        if needed not in targets:
            raise Refused(f"{path} does not list {needed}")
    if len(set(targets)) != len(targets):
        raise Refused(f"{path} lists a path in the package twice")
    python = next(e for e in entries if e["to"] == "runtime/python/python.exe")
    parts = re.match(r"(\d+)\.(\d+)", python["version"])
    if not parts or (int(parts[1]), int(parts[2])) < (3, 11):
        raise Refused(f"the engine needs CPython 3.11 or later, the list has {python['version']}")
    return entries


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def source_path(entry, folders):
    folder, rest = entry["from"].split("/", 1)
    return os.path.join(folders[folder], *rest.split("/"))


def check_files(entries, folders):
    problems = []
    for entry in entries:
        path = source_path(entry, folders)
        if not os.path.isfile(path) or os.path.islink(path):
            problems.append(f"{entry['from']}: missing ({path})")
        elif entry["sha256"] == "-":
            problems.append(f"{entry['from']}: not verified (no SHA-256 in the list; its SHA-256 is "
                            f"{sha256_of(path)})")
        elif sha256_of(path) != entry["sha256"]:
            problems.append(f"{entry['from']}: does not match the list (SHA-256 {sha256_of(path)}, "
                            f"listed {entry['sha256']})")
    return problems


def listed_names(path, header):
    """The names in the second column of ffmpeg's -filters or -encoders listing, after
    its legend (which ends with a line of dashes for encoders, at the first entry for filters)."""
    names = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if not any(line.strip().startswith(header) for line in lines):
        raise Refused(f"{path} is not the output of ffmpeg -hide_banner -{header.lower().rstrip(':')}")
    body = False
    for line in lines:
        fields = line.split()
        if not fields:
            continue
        if fields[0].startswith("---"):
            body = True
            continue
        if len(fields) >= 2 and (body or header == "Filters:") and re.fullmatch(r"[A-Z.|]{2,}", fields[0]):
            names.add(fields[1])
    return names


def check_ffmpeg(filters_file, encoders_file):
    problems = []
    filters = listed_names(filters_file, "Filters:")
    missing = [name for name in FILTERS if name not in filters]
    if missing:
        problems.append(f"the ffmpeg build lacks the filters {', '.join(missing)}")
    encoders = listed_names(encoders_file, "Encoders:")
    missing = [name for name in capture_encoders() + list(OTHER_ENCODERS) if name not in encoders]
    if missing:
        problems.append(f"the ffmpeg build lacks the encoders {', '.join(missing)}")
    return problems


def check_release():
    spec = importlib.util.spec_from_file_location("check_release", os.path.join(ROOT, "scripts", "check-release.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def check_exe(path):
    if not os.path.isfile(path):
        return [f"{path}: no such host (build it with scripts/release.sh windows)"]
    with open(path, "rb") as f:
        if f.read(2) != b"MZ":
            return [f"{path}: not a Windows program"]
    check = check_release()
    marks = check.findings(path, check.patterns())
    if marks:
        return [f"{path}: a test build, it carries {', '.join(marks)} (build it with scripts/release.sh windows)"]
    return []


def built_version(exe):
    cache = os.path.join(os.path.dirname(os.path.abspath(exe)), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as f:
            for line in f:
                if line.startswith("QUIRO_HOST_VERSION:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def third_party_text(entries):
    lines = ["QUIRO for Windows: the files of others it carries, as checked when this package was made.",
             "", "path\tversion\tlicence\tSHA-256"]
    for e in entries:
        lines.append(f"{e['to']}\t{e['version']}\t{e['licence']}\t{e['sha256']}")
    return "\n".join(lines) + "\n"


def write_zip(out_path, exe, entries, folders):
    def add(archive, name, data=None, path=None):
        info = zipfile.ZipInfo("QUIRO/" + name, ZIP_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        if path is not None:
            with open(path, "rb") as f:
                data = f.read()
        archive.writestr(info, data)

    folder = os.path.dirname(out_path)
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(prefix=".QUIRO-", suffix=".zip.part", dir=folder)
    os.close(fd)
    try:
        with zipfile.ZipFile(temp, "w") as archive:
            add(archive, "quiro.exe", path=exe)
            for e in sorted(entries, key=lambda e: e["to"]):
                add(archive, e["to"], path=source_path(e, folders))
            add(archive, "licenses/THIRD-PARTY.txt", data=third_party_text(entries).encode())
        os.replace(temp, out_path)
    except BaseException:
        os.unlink(temp)
        raise


def record(entries, folders):
    for e in entries:
        path = source_path(e, folders)
        digest = sha256_of(path) if os.path.isfile(path) else "-"
        print(f"{e['from']}  {e['to']}  {e['version']}  {digest}  {e['licence']}")


def main(argv):
    p = argparse.ArgumentParser(prog="package-windows.sh", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    for folder in FOLDERS:
        p.add_argument("--" + folder, required=True)
    p.add_argument("--ffmpeg-filters")
    p.add_argument("--ffmpeg-encoders")
    p.add_argument("--exe", default=os.path.join(ROOT, "build-release-windows", "quiro.exe"))
    p.add_argument("--version")
    p.add_argument("--list", default=os.path.join(ROOT, "packaging", "windows-files.txt"))
    p.add_argument("--out", default=os.path.join(ROOT, "dist"))
    p.add_argument("--record", action="store_true")
    args = p.parse_args(argv)
    folders = {folder: getattr(args, folder) for folder in FOLDERS}
    try:
        entries = read_list(args.list)
        if args.record:
            record(entries, folders)
            return 0
        if not args.ffmpeg_filters or not args.ffmpeg_encoders:
            raise Refused("--ffmpeg-filters and --ffmpeg-encoders are needed: what the build can do is checked")
        version = args.version or built_version(args.exe)
        if not version or not re.fullmatch(r"\d{1,4}\.\d{1,4}\.\d{1,4}", version):
            raise Refused(f"no version X.Y.Z for the package (--version; read {version!r})")
        problems = check_exe(args.exe) + check_files(entries, folders) + check_ffmpeg(args.ffmpeg_filters,
                                                                                    args.ffmpeg_encoders)
        if problems:
            raise Refused("\n".join(problems))
        out = os.path.join(args.out, f"QUIRO-{version}-win64.zip")
        write_zip(out, args.exe, entries, folders)
    except (Refused, OSError) as e:
        print(f"package-windows: refused:\n{e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
