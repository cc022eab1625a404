#!/usr/bin/python3
"""The text files of the Windows package as Notepad reads them on any system:
every line ended with CR LF, and UTF-8 with a byte-order mark where the text
is not plain ASCII (plain ASCII needs none).

usage: package_texts.py FILE...
"""
import os
import sys

failures = []
for path in sys.argv[1:]:
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    bom = data.startswith(b"\xef\xbb\xbf")
    body = data[3:] if bom else data
    try:
        body.decode("utf-8")
    except UnicodeDecodeError as e:
        failures.append(f"{name}: not UTF-8: {e}")
    ascii_only = all(b < 0x80 for b in body)
    if not ascii_only and not bom:
        failures.append(f"{name}: not plain ASCII, and no byte-order mark")
    if body.count(b"\n") != body.count(b"\r\n") or body.count(b"\r") != body.count(b"\r\n"):
        failures.append(f"{name}: a line end that is not CR LF")
    if not body.endswith(b"\r\n"):
        failures.append(f"{name}: the last line has no CR LF")
for f in failures:
    print(f)
print(f"{len(failures)} failed" if failures else f"{len(sys.argv) - 1} files checked")
sys.exit(1 if failures or len(sys.argv) < 2 else 0)
