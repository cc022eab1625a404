#!/usr/bin/python3
"""timtotiff.exe under Wine, on a console and redirected.

With standard output on a pseudo-terminal Wine gives the program a console,
and a terminal emulator (pyte) shows what reached it. The texts must read
as the Japanese they are in a locale whose console code page is not 932,
the console's code page must stay as it was, and names must show as the
characters they are, whatever the code pages, without their control
characters. Into a pipe or a file the texts' bytes must be exactly the
Shift JIS ones and the names' those of the ANSI code page, "?" for a
character it lacks, lines ended by CR LF.

usage: wine_console.py WINE64 TIMTOTIFF_EXE EXAMPLES_DIR
Exits 77 (skipped) when pyte is not installed.
"""
import fcntl
import locale
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

try:
    import pyte
except ImportError:
    print("Skipped: python3-pyte is not installed: the console cannot be read back")
    sys.exit(77)

WINE, EXE, EXAMPLES = sys.argv[1:4]
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def environment(lang):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LANG"] = lang
    return env


def on_terminal(argv, cwd, lang):
    """Runs argv with all three standard streams on a new pseudo-terminal;
    returns the exit status and the screen's lines as a terminal shows them."""
    rows, columns = 30, 400
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.chdir(cwd)
        os.execve(argv[0], argv, environment(lang))
    received = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:  # EIO: every holder of the terminal has gone
            break
        if not data:
            break
        received += data
    else:
        os.kill(pid, 9)
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    screen = pyte.Screen(columns, rows)
    pyte.ByteStream(screen).feed(received)
    lines = [line.rstrip() for line in screen.display]
    while lines and not lines[-1]:
        lines.pop()
    return os.waitstatus_to_exitcode(status), lines


def redirected(argv, cwd, lang, into_file):
    """Runs argv with standard output into a pipe or a file; returns the
    exit status and the bytes written."""
    if into_file:
        path = os.path.join(cwd, "console.log")
        with open(path, "wb") as log:
            status = subprocess.run(argv, cwd=cwd, env=environment(lang), stdout=log,
                                    stdin=subprocess.DEVNULL, timeout=120).returncode
        with open(path, "rb") as log:
            data = log.read()
        os.remove(path)
        return status, data
    r = subprocess.run(argv, cwd=cwd, env=environment(lang), stdout=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=120)
    return r.returncode, r.stdout


BANNER = "TIM 画像ファイルコンバータ Version 1.01"
COPYRIGHT = "Copyright (C) 2026 The timtotiff Authors"

# The bytes every run starts with: the texts in Shift JIS.
START_BYTES = (
    # TIM 画像ファイルコンバータ Version 1.01
    b"TIM \x89\xe6\x91\x9c\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x5e Version 1.01\r\n"
    b"Copyright (C) 2026 The timtotiff Authors\r\n\r\n"
)

# The bytes of a conversion of grad16.
GRAD16_BYTES = START_BYTES + (
    # 画像情報
    b"\x89\xe6\x91\x9c\x8f\xee\x95\xf1 [GRAD16.TIM] [15bitColor(Mode=2)] [X=96] [Y=64]\r\n"
    # 変換中..
    b"\x95\xcf\x8a\xb7\x92\x86.. [GRAD16.TIM] -> [GRAD16.TIF]\r\n"
    # 変換終了しました
    b"\x95\xcf\x8a\xb7\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\r\n"
)

GRAD16_SCREEN = [
    BANNER,
    COPYRIGHT,
    "",
    "画像情報 [GRAD16.TIM] [15bitColor(Mode=2)] [X=96] [Y=64]",
    "変換中.. [GRAD16.TIM] -> [GRAD16.TIF]",
    "変換終了しました",
]


def cannot_open_screen(name):
    return [BANNER, COPYRIGHT, "", f"ファイルを開けません [{name}]"]


def cannot_open_bytes(name):
    # ファイルを開けません
    return (START_BYTES + b"\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1"
            + b" [" + name + b"]\r\n")


work = tempfile.mkdtemp(prefix="timtotiff-wine-console-")
try:
    shutil.copy(EXE, os.path.join(work, "timtotiff.exe"))
    shutil.copy(os.path.join(EXAMPLES, "grad16.tim"), work)
    program = [WINE, os.path.join(work, "timtotiff.exe")]

    # C.UTF-8: Wine's ANSI code page is 1252 there, the console's 437.
    lang = "C.UTF-8"
    status, lines = on_terminal([WINE, "cmd", "/c", "chcp"], work, lang)
    check("the console's code page before", lines, ["Active code page: 437"])

    status, lines = on_terminal(program + ["grad16"], work, lang)
    check("conversion on the console: status", status, 0)
    check("conversion on the console", lines, GRAD16_SCREEN)
    with open(os.path.join(work, "GRAD16.TIF"), "rb") as f:
        shown_tiff = f.read()
    os.remove(os.path.join(work, "GRAD16.TIF"))

    # The program started from cmd, in cmd's console, which keeps its code
    # page afterwards.
    status, lines = on_terminal([WINE, "cmd", "/c", "timtotiff", "grad16", "&", "chcp"], work, lang)
    check("from cmd, then chcp", lines, GRAD16_SCREEN + ["Active code page: 437"])
    os.remove(os.path.join(work, "GRAD16.TIF"))

    for into_file in (False, True):
        where = "into a file" if into_file else "into a pipe"
        status, data = redirected(program + ["grad16"], work, lang, into_file)
        check(f"conversion {where}: status", status, 0)
        check(f"conversion {where}", data, GRAD16_BYTES)
        with open(os.path.join(work, "GRAD16.TIF"), "rb") as f:
            check(f"the TIFF written {where}", f.read() == shown_tiff, True)
        os.remove(os.path.join(work, "GRAD16.TIF"))

    # Names in the ANSI code page (1252: é is E9), and control characters,
    # which the console would take as commands.
    status, lines = on_terminal(program + ["été"], work, lang)
    check("a code page 1252 name: status", status, 2)
    check("a code page 1252 name", lines, cannot_open_screen("éTé.TIM"))
    # A character code page 1252 lacks: the argument is taken in UTF-16.
    status, lines = on_terminal(program + ["한"], work, lang)
    check("a Korean name on a code page 1252 system: status", status, 2)
    check("a Korean name on a code page 1252 system", lines, cannot_open_screen("한.TIM"))
    for name, shown in (("été", b"\xe9T\xe9.TIM"), ("한", b"?.TIM")):
        status, data = redirected(program + [name], work, lang, False)
        check(f"{name} into a pipe, code page 1252: status", status, 2)
        check(f"{name} into a pipe, code page 1252", data, cannot_open_bytes(shown))
    status, lines = on_terminal(program + ["a\x1b]0;x\x07b\x1b[2J"], work, lang)
    check("escape sequences in a name: status", status, 2)
    check("escape sequences in a name", lines, cannot_open_screen("A?]0;X?B?[2J.TIM"))
    # Longer than the program's buffer for the console.
    long_name = "é" * 150 + "\x1b" + "x" * 150
    status, lines = on_terminal(program + [long_name], work, lang)
    check("a long name", lines, cannot_open_screen("é" * 150 + "?" + "X" * 150 + ".TIM"))
    status, data = redirected(program + ["a\x1b]0;x\x07b"], work, lang, False)
    check("escape sequences in a name into a pipe", data,
          # ファイルを開けません
          START_BYTES +
          b"\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1"
          b" [A\x1b]0;X\x07B.TIM]\r\n")

    # A Japanese system (code page 932): the names are Shift JIS, and show
    # as the characters they are. Wine needs the locale for it (LOCPATH).
    lang = "ja_JP.UTF-8"
    try:
        locale.setlocale(locale.LC_CTYPE, lang)
    except locale.Error:
        print(f"Skipped: {lang} is not installed: the code page 932 checks are left out")
        sys.exit(1 if failures else 77)
    shutil.copy(os.path.join(EXAMPLES, "grad16.tim"), os.path.join(work, "日本.tim"))
    status, lines = on_terminal(program + ["日本"], work, lang)
    check("a Japanese name: status", status, 0)
    check("a Japanese name", lines, [
        BANNER, COPYRIGHT, "",
        "画像情報 [日本.TIM] [15bitColor(Mode=2)] [X=96] [Y=64]",
        "変換中.. [日本.TIM] -> [日本.TIF]",
        "変換終了しました",
    ])
    check("a Japanese name: the TIFF", os.path.exists(os.path.join(work, "日本.TIF")), True)
    # Into a pipe: the name in Shift JIS, exactly as before names were
    # taken in UTF-16.
    status, data = redirected(program + ["日本"], work, lang, False)
    check("a Japanese name into a pipe: status", status, 0)
    check("a Japanese name into a pipe", data, GRAD16_BYTES.replace(b"GRAD16", b"\x93\xfa\x96\x7b"))

    # Characters code page 932 lacks: on the console as they are; into a
    # pipe as "?", never as the look-alike a best fit would give (e, \).
    shutil.copy(os.path.join(EXAMPLES, "grad16.tim"), os.path.join(work, "café.tim"))
    shutil.copy(os.path.join(EXAMPLES, "bars4.tim"), os.path.join(work, "cafe.tim"))
    status, lines = on_terminal(program + ["café"], work, lang)
    check("é on a code page 932 system: status", status, 0)
    check("é on a code page 932 system", lines, [
        BANNER, COPYRIGHT, "",
        "画像情報 [CAFé.TIM] [15bitColor(Mode=2)] [X=96] [Y=64]",
        "変換中.. [CAFé.TIM] -> [CAFé.TIF]",
        "変換終了しました",
    ])
    check("é on a code page 932 system: the TIFF", sorted(f for f in os.listdir(work) if f.endswith(".TIF")),
          ["CAFé.TIF", "日本.TIF"])
    status, data = redirected(program + ["café"], work, lang, False)
    check("é into a pipe, code page 932", data, GRAD16_BYTES.replace(b"GRAD16", b"CAF?"))
    status, data = redirected(program + ["a¥b"], work, lang, False)
    check("¥ into a pipe, code page 932: status", status, 2)
    check("¥ into a pipe, code page 932", data, cannot_open_bytes(b"A?B.TIM"))
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print(f)
print(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
