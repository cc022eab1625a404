#!/usr/bin/python3
"""The documented recipes for converting many files, run exactly as printed.

  readme_recipes.py sh  DOC TIMTOTIFF EXAMPLES [EMULATOR ARGS...]
  readme_recipes.py cmd DOC TIMTOTIFF_EXE EXAMPLES WINE64 MANUAL

(EMULATOR: what runs a program built for another machine, qemu-user say.)

sh: each ```sh block of "Converting many files" (DOC: docs/many-files.md),
with sh and with bash.
cmd: the ```bat blocks of "In `cmd`" (DOC: docs/windows.md) under Wine: the ones for the prompt
typed at a cmd prompt on a console, the batch file run by cmd /c; and each
of their lines must stand in the Windows manual (MANUAL) too.

Every recipe runs on a fresh copy of one folder: TIM files whose names mix
letter cases, hold several dots, spaces or a leading "-", damaged files,
and files and folders that are no TIM files. What a recipe must do is what
converting each file by itself does (the program run once per file on its
own copy of the folder): the same TIFFs and nothing else, and a "failed"
line with the right status for exactly the files that fail.
"""
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

MODE = sys.argv[1]
DOC = sys.argv[2]
PROGRAM = os.path.abspath(sys.argv[3])
EXAMPLES = sys.argv[4]
EMULATOR = []
if MODE == "sh":
    EMULATOR = sys.argv[5:]
if MODE == "cmd":
    WINE = sys.argv[5]
    MANUAL = sys.argv[6]

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def blocks(text, heading, language):
    """The fenced blocks of one language in the section under heading."""
    level = len(heading.split(" ")[0])
    found = []
    inside = False  # in the section
    fence = None    # the opening line of the block being read
    block = []
    for line in text.split("\n"):
        if fence is not None:
            if line == "```":
                if inside and fence == "```" + language:
                    found.append("\n".join(block) + "\n")
                fence = None
            else:
                block.append(line)
        elif line.startswith("```"):
            fence = line
            block = []
        else:
            m = re.match(r"(#+) ", line)
            if m and len(m.group(1)) <= level:
                inside = line == heading
    return found


def example(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def make_folder(root, with_tree):
    """The folder the recipes work on; returns it."""
    grad16, ramp8, bars4, grad24 = (example(n) for n in ("grad16.tim", "ramp8.tim", "bars4.tim", "grad24.tim"))
    files = {
        "Alpha.tim": grad16,
        "BETA.TIM": ramp8,
        "gamma.Tim": bars4,
        "Delta.tIm": grad24,
        "pic.tim": bars4,
        "shot.01.tim": bars4,
        "my tex.v2.TIM": ramp8,
        "-dash.tim": grad16,
        "broken.tim": b"\x11" + grad16[1:],   # not a TIM file: status 1
        "notes.txt": b"not an image\n",
        "archive.tim.bak": grad16,
    }
    if with_tree:
        files.update({
            "sub/Inner.TIM": grad24,
            "sub/cut.tim": ramp8[:100],           # its CLUT cut short: status 1
            "sub/deeper/x.y.z.tim": bars4,
        })
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(root, "old.TIM"))  # a folder whose name matches
    return root


def snapshot(root):
    """Every file under root, by path relative to it, with its bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def tim_files(root, with_tree):
    found = []
    for folder, dirs, names in os.walk(root):
        if not with_tree:
            dirs.clear()
        for name in names:
            if name.lower().endswith(".tim"):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def one_by_one(source, with_tree, run_one):
    """Converts each TIM file by itself on its own copy of the folder:
    {file: status} and the new files all those runs made together."""
    statuses = {}
    made = {}
    before = snapshot(source)
    for rel in tim_files(source, with_tree):
        copy = tempfile.mkdtemp(dir=os.path.dirname(source))
        shutil.rmtree(copy)
        shutil.copytree(source, copy)
        statuses[rel] = run_one(os.path.join(copy, os.path.dirname(rel)), os.path.basename(rel))
        for path, data in snapshot(copy).items():
            if path not in before:
                if path in made and made[path] != data:
                    failures.append(f"two files make {path}: the folder needs other names")
                made[path] = data
        shutil.rmtree(copy)
    return statuses, made


def expect_like_one_by_one(what, root, before, statuses, made, reported):
    """reported: {file (relative to root): status} from the recipe's lines,
    None for a recipe that reports nothing itself."""
    expected = dict(before)
    expected.update(made)
    after = snapshot(root)
    check(f"{what}: the files afterwards", sorted(after), sorted(expected))
    for path in sorted(set(after) & set(expected)):
        if after[path] != expected[path]:
            failures.append(f"{what}: {path} differs from converting it by itself")
    if reported is not None:
        check(f"{what}: the failures reported", reported, {f: s for f, s in statuses.items() if s != 0})


def hard_checks(what, statuses, made):
    # Whatever the name rules, these must hold: the oracle itself is sound.
    check(f"{what}: broken.tim fails as not a TIM file", statuses.get("broken.tim"), 1)
    for name in ("Alpha.tim", "BETA.TIM", "gamma.Tim", "Delta.tIm", "pic.tim", "-dash.tim"):
        check(f"{what}: {name} converts by itself", statuses.get(name), 0)
    for tiff in ("ALPHA.TIF", "BETA.TIF", "GAMMA.TIF", "DELTA.TIF", "PIC.TIF", "-DASH.TIF"):
        check(f"{what}: {tiff} is made", tiff in made, True)


# Stands in for ssh: runs the command in a folder of its own for each host,
# as ssh runs it in the remote login's home, and notes each host it serves.
# Like an ssh server by default (MaxStartups 10), it takes ten logins to a
# host at once and refuses more.
SSH_STAND_IN = """#!/bin/bash
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    -[bcDEeFIiJLlmOoQRSWwp]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1
shift
[ "$1" != -- ] || shift
mkdir -p "%(remotes)s/logins-$host"
slot=
for i in 1 2 3 4 5 6 7 8 9 10; do
  if mkdir "%(remotes)s/logins-$host/$i" 2> /dev/null; then slot=$i; break; fi
done
if [ -z "$slot" ]; then
  echo "kex_exchange_identification: read: Connection reset by peer" >&2
  exit 255
fi
trap 'rmdir "%(remotes)s/logins-$host/$slot"' EXIT
echo "$host" >> "%(remotes)s/served"
mkdir -p "%(remotes)s/$host" && cd "%(remotes)s/$host" && HOME=$PWD SHELL=/bin/bash bash -c -- "$*"
"""


def run_sh_recipes():
    with open(DOC, encoding="utf-8") as f:
        recipes = blocks(f.read(), "# Converting many files", "sh")
    # The recipes in their order: one folder, a whole tree, one folder in
    # parallel, one folder on several machines.
    scopes = [False, True, False, False]
    check("the number of recipes", len(recipes), len(scopes))
    work = tempfile.mkdtemp(prefix="timtotiff-recipes-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        remotes = os.path.join(work, "remotes")
        stand_in = os.path.join(work, "ssh")
        with open(stand_in, "w") as f:
            f.write(SSH_STAND_IN % {"remotes": remotes})
        os.chmod(stand_in, 0o755)
        if EMULATOR:
            with open(os.path.join(bin_dir, "timtotiff"), "w") as f:
                f.write("#!/bin/sh\nexec " + " ".join(shlex.quote(a) for a in EMULATOR + [PROGRAM]) + ' "$@"\n')
            os.chmod(os.path.join(bin_dir, "timtotiff"), 0o755)
        else:
            os.symlink(PROGRAM, os.path.join(bin_dir, "timtotiff"))
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8"}

        def run_one(folder, name):
            return subprocess.run(EMULATOR + [PROGRAM, "./" + name], cwd=folder, stdout=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL, timeout=120).returncode

        oracles = {}
        for with_tree in (False, True):
            source = make_folder(os.path.join(work, f"source-{with_tree}"), True)
            oracles[with_tree] = (source, *one_by_one(source, with_tree, run_one))
            hard_checks("one by one", oracles[with_tree][1], oracles[with_tree][2])
        check("one by one: sub/cut.tim fails as damaged", oracles[True][1].get("sub/cut.tim"), 1)

        for number, (recipe, with_tree) in enumerate(zip(recipes, scopes), 1):
            source, statuses, made = oracles[with_tree]
            several = "--sshlogin" in recipe
            if several and not shutil.which("parallel"):
                failures.append(f"recipe {number} needs GNU parallel (tools/install-deps parallel)")
                continue
            for shell in ("sh", "bash"):
                what = f"recipe {number} in {shell}"
                root = os.path.join(work, f"run-{number}-{shell}")
                shutil.copytree(source, root)
                before = snapshot(root)
                shutil.rmtree(remotes, ignore_errors=True)
                os.mkdir(remotes)
                run_env = dict(env, PARALLEL_SSH=stand_in) if several else env
                r = subprocess.run([shell, "-c", recipe], cwd=root, env=run_env, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=300)
                check(f"{what}: standard output", r.stdout, b"")
                reported = {}
                missing = []  # on several machines: the TIFFs rsync could not bring back
                for line in r.stderr.decode("utf-8", "replace").splitlines():
                    if several and re.fullmatch(r"rsync error: some files/attrs were not transferred .*", line):
                        continue
                    m = re.fullmatch(r'rsync: \[sender\] link_stat "[^"]*/(.+)" failed: No such file or directory \(2\)',
                                     line)
                    if several and m:
                        missing.append(m.group(1))
                        continue
                    m = re.fullmatch(r"failed \((\d+)\): (.+)", line)
                    if not m:
                        failures.append(f"{what}: unexpected line {line!r}")
                        continue
                    path = os.path.relpath(os.path.normpath(os.path.join(root, m.group(2))), root)
                    if path in reported:
                        failures.append(f"{what}: {path} reported twice")
                    reported[path] = int(m.group(1))
                expect_like_one_by_one(what, root, before, statuses, made, reported)
                failed = sum(1 for s in statuses.values() if s != 0)
                if "xargs" in recipe:
                    check(f"{what}: status", r.returncode, 123 if failed else 0)
                elif several:
                    check(f"{what}: status", r.returncode, failed)
                    # rsync may say so of the TIFF of a file that failed, and of no other.
                    unmade = {os.path.basename(f)[:os.path.basename(f).rindex(".")].upper() + ".TIF"
                              for f, s in statuses.items() if s != 0}
                    check(f"{what}: the TIFFs not brought back", [m for m in missing if m not in unmade], [])
                    # Both remote machines converted files, and kept none.
                    served = set(open(os.path.join(remotes, "served")).read().split())
                    check(f"{what}: the machines that served", served, {"alpha", "beta"})
                    for host in ("alpha", "beta"):
                        left = [p for p in snapshot(os.path.join(remotes, host)) if not p.startswith(".parallel/")]
                        check(f"{what}: what {host} keeps", left, [])
                else:
                    check(f"{what}: status", r.returncode, 1 if failed else 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def wine_env():
    return dict(os.environ)


def at_cmd_prompt(folder, lines):
    """Types each line at a cmd prompt on a console; returns the screen."""
    import pyte
    rows, columns = 200, 120
    pid, fd = pty.fork()
    if pid == 0:
        import fcntl
        import termios
        fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.chdir(folder)
        os.execve(WINE, [WINE, "cmd"], wine_env())
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)

    def at_prompt(typed=None):
        # The line typed has come back, then the prompt ("Z:\\...>") stands
        # at the cursor, and nothing more comes.
        echoed = typed is None
        prompt = False
        changed = False
        quiet_since = time.monotonic()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                stream.feed(data)
                quiet_since = time.monotonic()
                changed = True
                continue
            if changed:
                rows = screen.display
                echoed = echoed or any(row.rstrip().endswith(">" + typed) for row in rows)
                prompt = rows[screen.cursor.y][:screen.cursor.x].endswith(">")
                changed = False
            if echoed and prompt and time.monotonic() - quiet_since > 0.3:
                return True
        shown = [row.rstrip() for row in screen.display if row.strip()]
        failures.append(f"no prompt came back after {lines!r}; the screen:\n  " + "\n  ".join(shown[-10:]))
        return False

    at_prompt()
    for line in lines + ["exit"]:
        os.write(fd, line.encode("utf-8") + b"\r")
        if line == "exit":
            break
        if not at_prompt(line):
            break
    # Until cmd has gone, or for a minute: a Wine process it started may
    # hold the terminal after it, and a cmd that never came up stays.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                pid = None
                break
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        stream.feed(data)
    if pid is not None and os.waitpid(pid, os.WNOHANG)[0] != pid:
        failures.append(f"cmd was still running a minute after exit: {lines!r}")
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)
    return [row.rstrip() for row in screen.display if row.strip()]


def run_cmd_recipes():
    with open(DOC, encoding="utf-8") as f:
        recipes = blocks(f.read(), "## In `cmd`", "bat")
    check("the number of cmd recipes", len(recipes), 3)
    with open(MANUAL, "rb") as f:
        manual = f.read().decode("utf-8-sig").replace("\r\n", "\n")
    manual_lines = {line.strip() for line in manual.split("\n")}
    for recipe in recipes:
        for line in recipe.strip().split("\n"):
            if line.strip() not in manual_lines:
                failures.append(f"the Windows manual lacks the documented line {line!r}")

    work = tempfile.mkdtemp(prefix="timtotiff-cmd-recipes-")
    try:
        source = make_folder(os.path.join(work, "source"), False)
        shutil.copy(PROGRAM, os.path.join(source, "timtotiff.exe"))

        def run_one(folder, name):
            return subprocess.run([WINE, os.path.join(folder, "timtotiff.exe"), ".\\" + name], cwd=folder,
                                  env=wine_env(), stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                  timeout=120).returncode

        statuses, made = one_by_one(source, False, run_one)
        hard_checks("one by one under Wine", statuses, made)

        # The batch file is run by cmd /c; the rest is typed at one prompt
        # (Wine's console takes seconds to read its first line), each
        # recipe in a folder of its own.
        typed = []
        for number, recipe in enumerate(recipes, 1):
            what = f"cmd recipe {number}"
            root = os.path.join(work, f"run-{number}")
            shutil.copytree(source, root)
            lines = recipe.strip().split("\n")
            if lines[0] != "@echo off":
                typed.append((what, root, snapshot(root), lines))
                continue
            with open(os.path.join(root, "convert.bat"), "wb") as f:
                f.write(recipe.replace("\n", "\r\n").encode("ascii"))
            before = snapshot(root)
            r = subprocess.run([WINE, "cmd", "/c", "convert.bat"], cwd=root, env=wine_env(),
                               capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
            reported = {}
            for line in r.stdout.decode("ascii", "replace").splitlines():
                m = re.fullmatch(r"failed with status (\d+): (.+)", line)
                if not m:
                    failures.append(f"{what}: unexpected line {line!r}")
                    continue
                reported[m.group(2)] = int(m.group(1))
            expect_like_one_by_one(what, root, before, statuses, made, reported)
            check(f"{what}: status", r.returncode, 1 if any(statuses.values()) else 0)

        session = []
        for _, root, _, lines in typed:
            session += ["cd /d Z:" + root.replace("/", "\\")] + lines
        screen = at_cmd_prompt(work, session)
        starts = [i for i, row in enumerate(screen) if ">cd /d Z:" in row] + [len(screen)]
        check("cmd prompt: the folders changed to", len(starts) - 1, len(typed))
        for (what, root, before, lines), start, end in zip(typed, starts, starts[1:]):
            rows = screen[start:end]
            if any(line.startswith("for ") for line in lines):
                expect_like_one_by_one(what, root, before, statuses, made, None)
                # Each file's run shows its banner.
                banners = [row for row in rows if row.startswith("TIM 画像ファイルコンバータ")]
                check(f"{what}: runs shown", len(banners), len(statuses))
            else:
                check(f"{what}: the lines typed", lines, ["timtotiff pic", "echo %ERRORLEVEL%"])
                echo = [i for i, row in enumerate(rows) if row.endswith(">echo %ERRORLEVEL%")]
                shown_status = rows[echo[0] + 1] if echo and echo[0] + 1 < len(rows) else None
                check(f"{what}: the status shown", shown_status, str(statuses["pic.tim"]))
                expected = dict(before)
                expected["PIC.TIF"] = made["PIC.TIF"]
                check(f"{what}: the files afterwards", snapshot(root) == expected, True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if MODE == "sh":
    run_sh_recipes()
elif MODE == "cmd":
    try:
        import pyte  # noqa: F401
    except ImportError:
        print("Skipped: python3-pyte is not installed: the cmd prompt cannot be read back")
        sys.exit(77)
    run_cmd_recipes()
else:
    sys.exit(f"unknown mode {MODE}")

for f in failures:
    print(f)
print(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
