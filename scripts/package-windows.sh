#!/usr/bin/env bash
# Makes dist/QUIRO-<version>-win64.zip from the release quiro.exe and the files the
# packager gives, each checked against packaging/windows-files.txt (see --help and the
# README's "Windows package").
set -euo pipefail
exec python3 "$(dirname "$0")/package_windows.py" "$@"
