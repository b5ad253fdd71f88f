"""The Windows package script on stand-ins of the listed files: the zip's layout and
licences, and every refusal (unverified, changed or missing files, a test build of the
host, an ffmpeg without what the capture uses), none of which writes a zip."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "package-windows.sh")
LIST = os.path.join(ROOT, "packaging", "windows-files.txt")


def ffmpeg_listing(kind):
    """This machine's ffmpeg's own listing (Linux's build: no gfxcapture, no AMF)."""
    return subprocess.run(["ffmpeg", "-hide_banner", "-" + kind], capture_output=True, text=True,
                          check=True).stdout


# What a Windows build adds, in the listing's own shape.
GFXCAPTURE = " ... gfxcapture        |->V       Capture graphics/screen content as a video source\n"
AMF = " V....D h264_amf             AMD AMF H.264 Encoder (codec h264)\n"


class WindowsPackage(unittest.TestCase):
    def setUp(self):
        self.fresh()

    def fresh(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quiro-package-")
        self.root = self.tmp.name
        self.out = os.path.join(self.root, "dist")
        self.folders = {name: os.path.join(self.root, name) for name in ("webview2", "ffmpeg", "python")}
        # Stand-ins of every listed file, each different, and the list with their hashes.
        lines = []
        with open(LIST) as f:
            for line in f:
                if not line.strip() or line.startswith("#"):
                    continue
                source, target, version, _, licence = line.split()
                data = b"stand-in of " + source.encode()
                path = self.source(source)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as g:
                    g.write(data)
                lines.append(f"{source} {target} {version} {hashlib.sha256(data).hexdigest()} {licence}\n")
        self.list = self.write("list.txt", "".join(lines))
        self.exe = self.write("quiro.exe", b"MZ a release host")
        self.filters = self.write("filters.txt", ffmpeg_listing("filters") + GFXCAPTURE)
        self.encoders = self.write("encoders.txt", ffmpeg_listing("encoders") + AMF)

    def tearDown(self):
        self.tmp.cleanup()

    def source(self, name):
        folder, rest = name.split("/", 1)
        return os.path.join(self.folders[folder], *rest.split("/"))

    def write(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def package(self, *extra, **given):
        args = dict(list=self.list, exe=self.exe, filters=self.filters, encoders=self.encoders)
        args.update(given)
        argv = ["bash", SCRIPT, "--webview2", self.folders["webview2"], "--ffmpeg", self.folders["ffmpeg"],
                "--python", self.folders["python"], "--list", args["list"], "--exe", args["exe"],
                "--ffmpeg-filters", args["filters"], "--ffmpeg-encoders", args["encoders"],
                "--version", "7.8.9", "--out", self.out, *extra]
        return subprocess.run(argv, capture_output=True, text=True, timeout=60)

    def test_the_zip_holds_the_host_and_the_listed_files_where_the_host_looks(self):
        # Something else in a given folder is left out.
        with open(os.path.join(self.folders["python"], "unlisted.dll"), "wb") as f:
            f.write(b"not listed")
        run = self.package()
        self.assertEqual(run.returncode, 0, run.stderr)
        zip_path = os.path.join(self.out, "QUIRO-7.8.9-win64.zip")
        self.assertEqual(run.stdout.strip(), zip_path)
        with zipfile.ZipFile(zip_path) as z:
            names = set(z.namelist())
            for name in ("quiro.exe", "WebView2Loader.dll", "runtime/ffmpeg/ffmpeg.exe",
                         "runtime/ffmpeg/ffprobe.exe", "runtime/python/python.exe",
                         "runtime/python/python311.dll", "runtime/python/python311.zip",
                         "licenses/WebView2/LICENSE.txt", "licenses/FFmpeg/LICENSE.txt",
                         "licenses/Python/LICENSE.txt", "licenses/THIRD-PARTY.txt"):
                self.assertIn("QUIRO/" + name, names)
            self.assertNotIn("QUIRO/runtime/python/unlisted.dll", names)
            self.assertEqual(z.read("QUIRO/quiro.exe"), b"MZ a release host")
            self.assertEqual(z.read("QUIRO/runtime/ffmpeg/ffmpeg.exe"), b"stand-in of ffmpeg/bin/ffmpeg.exe")
            third = z.read("QUIRO/licenses/THIRD-PARTY.txt").decode()
        self.assertIn("runtime/ffmpeg/ffmpeg.exe\t8.1\tGPL-3.0-or-later\t", third)
        self.assertIn("WebView2Loader.dll\t1.0.2849.39\tBSD-3-Clause\t", third)

    def test_refusals_write_nothing(self):
        # (name, what differs from a good package, what it says)
        cases = [
            # The list as checked in: no hash in it is of a stand-in.
            ("unverified", lambda: {"list": LIST}, "not verified"),
            ("changed", lambda: self.spoil("python/python311.dll"), "python/python311.dll: does not match"),
            ("missing", lambda: os.unlink(self.source("ffmpeg/bin/ffprobe.exe")), "ffmpeg/bin/ffprobe.exe: missing"),
            ("test build", lambda: {"exe": self.write("test.exe", b"MZ ... AddTestTrustAnchor ...")}, "a test build"),
            ("no gfxcapture", lambda: {"filters": self.write("f.txt", ffmpeg_listing("filters"))},
             "lacks the filters gfxcapture"),
            ("no AMF", lambda: {"encoders": self.write("e.txt", ffmpeg_listing("encoders"))},
             "lacks the encoders h264_amf"),
            ("not ffmpeg's listing", lambda: {"filters": self.encoders}, "is not the output of ffmpeg"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.tmp.cleanup()
                self.fresh()
                run = self.package(**(change() or {}))
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(expected, run.stderr)
                self.assertFalse(os.path.exists(self.out), "nothing is written")

    def spoil(self, name):
        with open(self.source(name), "ab") as f:
            f.write(b"!")

    def test_record_prints_the_hashes_of_the_files_given(self):
        run = subprocess.run(["bash", SCRIPT, "--record", "--list", LIST, "--webview2", self.folders["webview2"],
                              "--ffmpeg", self.folders["ffmpeg"], "--python", self.folders["python"]],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.list) as f:
            self.assertEqual(run.stdout.split(), f.read().split())


if __name__ == "__main__":
    unittest.main()
