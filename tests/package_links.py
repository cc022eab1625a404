#!/usr/bin/python3
"""Every relative link of the README a package ships, and of the pages it
links to, finds its file (and its heading) inside the unpacked package.

  package_links.py PACKAGE...     .deb, .tar.gz or .zip

A package holds one README.md; the pages are followed from it, link by
link, as a reader would.
"""
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

failures = []


def unpack(package, into):
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, into], check=True)
    elif package.endswith(".tar.gz"):
        with tarfile.open(package) as t:
            t.extractall(into, filter="data")
    elif package.endswith(".zip"):
        with zipfile.ZipFile(package) as z:
            z.extractall(into)
    else:
        raise SystemExit(f"package_links.py: not a package: {package}")


def anchor(heading):
    """A heading's anchor, as the pages' links write it."""
    heading = heading.strip().lower().replace("`", "")
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def text_of(path):
    with open(path, encoding="utf-8-sig") as f:
        return f.read().replace("\r\n", "\n")


def links(text):
    # Outside code: a fence's or a span's text holds no links.
    text = re.sub(r"^```.*?^```$", "", text, flags=re.S | re.M)
    text = re.sub(r"`[^`\n]*`", "", text)
    return re.findall(r"\]\(([^)\s]+)\)", text)


def check(package):
    with tempfile.TemporaryDirectory() as top:
        unpack(package, top)
        readmes = [os.path.join(folder, "README.md") for folder, _, names in os.walk(top) if "README.md" in names]
        if len(readmes) != 1:
            failures.append(f"{os.path.basename(package)}: {len(readmes)} README.md files")
            return 0
        name = os.path.basename(package)
        followed = 0
        pending = [readmes[0]]
        seen = set(pending)
        while pending:
            page = pending.pop()
            shown = os.path.relpath(page, top)
            for link in links(text_of(page)):
                if re.match(r"[a-z][a-z0-9+.-]*:", link):
                    continue
                followed += 1
                target, _, fragment = link.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), target)) if target else page
                if not path.startswith(top + os.sep) or not os.path.isfile(path):
                    failures.append(f"{name}: {shown} links to {link}, which the package does not hold")
                    continue
                if path.endswith(".md"):
                    if fragment:
                        headings = re.findall(r"^#+ (.+)$", text_of(path), re.M)
                        if fragment not in {anchor(h) for h in headings}:
                            failures.append(f"{name}: {shown} links to {link}, a heading {os.path.basename(path)} lacks")
                    if path not in seen:
                        seen.add(path)
                        pending.append(path)
        print(f"{name}: {followed} links followed from {len(seen)} pages")
        return followed


if len(sys.argv) < 2:
    sys.exit(__doc__)
for package in sys.argv[1:]:
    if check(package) == 0:
        failures.append(f"{os.path.basename(package)}: no link followed")
for f in failures:
    print(f)
print(f"{len(failures)} failed" if failures else "every link found its file")
sys.exit(1 if failures else 0)
