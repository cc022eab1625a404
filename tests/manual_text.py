#!/usr/bin/python3
"""The manual as man sets it with no locale (or C) and in UTF-8: no warning
from troff either way, every message's Japanese text readable in both.

    manual_text.py MANUAL README GROFF PRECONV

Each message of the manual (a ".Ms MEANING JAPANESE READING" line) must
give, in READING, the same text as JAPANESE with each run of Japanese
replaced by its reading in Latin letters, in quotes; the messages' Japanese
texts must be those of the README's table of messages; and set for ASCII the
page must hold each reading and no byte that is not ASCII, set for UTF-8
each Japanese text.
"""
import re
import subprocess
import sys

manual, readme, groff, preconv = sys.argv[1:5]
failures = []


def setting(device):
    """The page as man-db sets it for device: (text, warnings)."""
    source = subprocess.run([preconv, "-e", "UTF-8", manual], check=True, stdout=subprocess.PIPE).stdout
    # Plain text: no bold or underline, by overstriking or by escapes.
    r = subprocess.run([groff, "-mandoc", "-ww", "-T" + device, "-rLL=80n", "-P-c", "-P-b", "-P-u"], input=source,
                       capture_output=True)
    if r.returncode != 0:
        failures.append(f"groff -T{device} ended with status {r.returncode}")
    return r.stdout, r.stderr.decode("utf-8", "replace")


def arguments(line):
    """A request's quoted or bare arguments."""
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', line)]


JAPANESE = re.compile(r"[^\x00-\x7f]+")
READING = re.compile(r'\\\(dq([a-z ]+)\\\(dq')

messages = []
for line in open(manual, encoding="utf-8").read().split("\n"):
    if line.startswith(".Ms "):
        _, meaning, japanese, reading = arguments(line)
        messages.append((meaning, japanese, reading))
        readings = READING.findall(reading)
        if JAPANESE.split(japanese) != READING.split(reading)[::2]:
            failures.append(f"{meaning}: {reading!r} is not {japanese!r} with each Japanese run read in quotes")
        if len(readings) != len(JAPANESE.findall(japanese)):
            failures.append(f"{meaning}: {len(readings)} readings for {len(JAPANESE.findall(japanese))} Japanese runs")
    elif JAPANESE.search(line) and not line.startswith('.\\"'):
        failures.append(f"Japanese outside a message, which no locale but UTF-8 can show: {line!r}")

# The messages the README's table lists, by their Japanese runs.
table = open(readme, encoding="utf-8").read().split("\n## Messages\n", 1)[1].split("\n## ", 1)[0]
listed = set()
for row in table.split("\n"):
    if row.startswith("| `"):
        listed.add(tuple(JAPANESE.findall(row.split("`")[1])))
documented = {tuple(JAPANESE.findall(j)) for _, j, _ in messages}
if documented != listed:
    failures.append(f"the manual's messages {sorted(documented)} are not the README's {sorted(listed)}")

ascii_text, warnings = setting("ascii")
if warnings:
    failures.append("troff warns, setting for ASCII:\n" + warnings)
if any(b > 0x7f for b in ascii_text):
    failures.append("the page set for ASCII holds bytes that are not ASCII")
flat = b" ".join(ascii_text.split()).decode("ascii", "replace")
utf8_text, warnings = setting("utf8")
if warnings:
    failures.append("troff warns, setting for UTF-8:\n" + warnings)
utf8_flat = " ".join(utf8_text.decode("utf-8", "replace").split())
for meaning, japanese, reading in messages:
    shown = " ".join(reading.replace("\\(dq", '"').replace("\\t", " ").split())
    if f"{meaning}: {shown}" not in flat:
        failures.append(f"set for ASCII, the page does not show {meaning}: {shown}")
    for run in JAPANESE.findall(japanese):
        if run not in utf8_flat:
            failures.append(f"set for UTF-8, the page does not show {run}")

for f in failures:
    print(f)
print(f"{len(failures)} failed" if failures else f"{len(messages)} messages checked")
sys.exit(1 if failures or not messages else 0)
