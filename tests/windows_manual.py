#!/usr/bin/python3
"""The Windows package's manual: UTF-8 with a byte-order mark and CR LF line
ends, as every Notepad reads it, and about Windows, not Linux.

usage: windows_manual.py TIMTOTIFF_TXT
"""
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
failures = []
if not data.startswith(b"\xef\xbb\xbf"):
    failures.append("no UTF-8 byte-order mark")
body = data[3:]
try:
    text = body.decode("utf-8")
except UnicodeDecodeError as e:
    failures.append(f"not UTF-8: {e}")
    text = ""
if body.count(b"\n") != body.count(b"\r\n") or body.count(b"\r") != body.count(b"\r\n"):
    failures.append("a line end that is not CR LF")
if not body.endswith(b"\r\n"):
    failures.append("the last line has no CR LF")
if "@PROJECT_VERSION@" in text:
    failures.append("the version was not filled in")
# What it must tell a Windows user, and what belongs to the Linux manual.
for needed in ("%ERRORLEVEL%", "for %f in (*.tim) do", "code page", "attributes", "CON, PRN, AUX, NUL",
               "画像情報", "ファイルを作成できません"):
    if needed not in text:
        failures.append(f"nothing on {needed!r}")
for linux in ("iconv", "FIFO", "permission bits", "chmod", "SIGINT", "/dev/null", "bash", "for f in"):
    if linux in text:
        failures.append(f"Linux behaviour: {linux!r}")
for f in failures:
    print(f)
print(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
