// The console as a person at a terminal sees it, and as a script capturing
// standard output gets it: runs on a real pseudo-terminal in a given
// environment, against the same runs with standard output into a pipe.
#include <poll.h>
#include <sys/stat.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "cli_support.h"
#include "posix_support.h"

namespace {


enum class Output { terminal, pipe };

struct TerminalRun {
    int status = -1;
    std::string shown;  // what reached the terminal
    std::string piped;  // what reached the pipe
};

// Runs the program as a shell at a terminal would: standard input, output
// and error on a new pseudo-terminal (standard output into a pipe instead,
// as with "> file" or "| cat", when asked), with exactly the environment
// given. The terminal passes bytes through unchanged (no CR added).
TerminalRun run_at_terminal(const ScratchDir& dir, const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment, Output output = Output::terminal,
                            const std::string& program = timtotiff_exe())
{
    int out_pipe[2] = {-1, -1};
    if (output == Output::pipe && pipe(out_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const Command command(program, argv);
    std::vector<char*> env;
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    termios raw{};
    cfmakeraw(&raw);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (output == Output::pipe) {
            dup2(out_pipe[1], 1);
            close(out_pipe[0]);
            close(out_pipe[1]);
        }
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        command.exec(env.data());
        _exit(127);
    }
    if (output == Output::pipe)
        close(out_pipe[1]);

    TerminalRun run;
    pollfd fds[2] = {{terminal, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    std::string* into[2] = {&run.shown, &run.piped};
    // Until both ends are done: the terminal reports EIO once the program
    // and its descriptors are gone.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, 20000) <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "the program did not finish";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// What a terminal that reads UTF-8 shows.
const std::string utf8_start =
    "TIM 画像ファイルコンバータ Version 1.01\n"
    "Copyright (C) 2026 The timtotiff Authors\n\n";

std::string utf8_info(const std::string& name, const std::string& rest)
{
    return "画像情報 [" + name + "] " + rest + "\n";
}

std::string utf8_converting(const std::string& in_name, const std::string& out_name)
{
    return "変換中.. [" + in_name + "] -> [" + out_name + "]\n";
}

const std::string utf8_done = "変換終了しました\n";

std::string utf8_cannot_open(const std::string& name)
{
    return "ファイルを開けません [" + name + "]\n";
}

std::string utf8_usage(const std::string& stem)
{
    return "使用法:\t" + stem +
           " <Sourcefile[.TIM]>\n\n"
           "TIM 画像ファイル (*.TIM) を TIFF に変換します\n"
           "<Sourcefile[.TIM]> に TIM 画像ファイルを指定します\n"
           "変換に成功するとカレントディレクトリに Sourcefile.TIF が作成されます\n";
}

// What an EUC-JP terminal is given, as an EUC-JP encoder writes it.
const std::string euc_start =
    "TIM \xB2\xE8\xC1\xFC\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB\xA5\xB3\xA5\xF3\xA5\xD0\xA1\xBC\xA5\xBF Version 1.01\n"
    "Copyright (C) 2026 The timtotiff Authors\n\n";

std::string euc_info(const std::string& name, const std::string& rest)
{
    return "\xB2\xE8\xC1\xFC\xBE\xF0\xCA\xF3 [" + name + "] " + rest + "\n";  // 画像情報
}

std::string euc_converting(const std::string& in_name, const std::string& out_name)
{
    return "\xCA\xD1\xB4\xB9\xC3\xE6.. [" + in_name + "] -> [" + out_name + "]\n";  // 変換中..
}

const std::string euc_done = "\xCA\xD1\xB4\xB9\xBD\xAA\xCE\xBB\xA4\xB7\xA4\xDE\xA4\xB7\xA4\xBF\n";  // 変換終了しました

std::string euc_cannot_open(const std::string& name)
{
    return "\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB\xA4\xF2\xB3\xAB\xA4\xB1\xA4\xDE\xA4\xBB\xA4\xF3 [" + name + "]\n";
}

// bytes read as UTF-8 by the system's own converter from charset, as a
// terminal would: false when the system has no such converter (a build run
// under an emulator may lack it); *utf8 "(not CHARSET at byte N)" where the
// bytes are none of it.
bool read_as(const char* charset, const std::string& bytes, std::string* utf8)
{
    const iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = bytes;
    std::string out(4 * in.size() + 4, '\0');
    char* from = in.data();
    std::size_t from_left = in.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t r = iconv(cd, &from, &from_left, &to, &to_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || from_left != 0) {
        *utf8 = std::string("(not ") + charset + " at byte " + std::to_string(in.size() - from_left) + ")";
        return true;
    }
    out.resize(out.size() - to_left);
    *utf8 = out;
    return true;
}

bool read_as_euc_jp(const std::string& bytes, std::string* utf8)
{
    return read_as("EUC-JP", bytes, utf8);
}

enum class Shown { utf8, sjis, euc };

struct LocaleCase {
    const char* label;
    std::vector<std::string> environment;
    Shown shown;
};

const LocaleCase locale_cases[] = {
    // A fresh system: no locale, or "C"; "su -" leaves LANG unset.
    {"no_locale", {}, Shown::utf8},
    {"lang_c", {"LANG=C"}, Shown::utf8},
    {"lang_posix", {"LANG=POSIX"}, Shown::utf8},
    {"lang_c_utf8", {"LANG=C.UTF-8"}, Shown::utf8},
    {"lc_ctype_over_lang_sjis", {"LC_CTYPE=en_US.utf8", "LANG=ja_JP.SJIS"}, Shown::utf8},
    {"lc_all_c_over_lang_sjis", {"LC_ALL=C", "LANG=ja_JP.SJIS"}, Shown::utf8},
    {"lang_latin1", {"LANG=de_DE.ISO-8859-1"}, Shown::utf8},
    {"lang_shift_jis", {"LANG=ja_JP.SJIS"}, Shown::sjis},
    {"lc_all_cp932", {"LC_ALL=ja_JP.CP932", "LANG=C.UTF-8"}, Shown::sjis},
    {"lang_euc_jp", {"LANG=ja_JP.eucJP"}, Shown::euc},
    {"lc_ctype_ujis", {"LC_CTYPE=ja_JP.UJIS", "LANG=C"}, Shown::euc},
    {"empty_lc_all_skipped", {"LC_ALL=", "LANG=ja_JP.EUC-JP@x"}, Shown::euc},
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.label;
}

class TerminalLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(TerminalLocale, ConversionShownInTheTerminalsEncoding)
{
    const LocaleCase& c = GetParam();
    ScratchDir dir;
    const TimImage image = tim_pattern(1, 320, 12);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    const TerminalRun r = run_at_terminal(dir, timtotiff_argv({"pic"}), c.environment);
    EXPECT_EQ(r.status, 0);
    const std::string utf8 = utf8_start + utf8_info("PIC.TIM", "[8bitColor(Mode=1)] [X=320] [Y=12]") +
                             utf8_converting("PIC.TIM", "PIC.TIF") + utf8_done;
    if (c.shown == Shown::utf8) {
        EXPECT_EQ(r.shown, utf8);
    } else if (c.shown == Shown::sjis) {
        EXPECT_EQ(r.shown, console_start() + line_info("PIC.TIM", 8, 1, 320, 12) +
                               line_converting("PIC.TIM", "PIC.TIF") + line_done());
    } else {
        EXPECT_EQ(r.shown, euc_start + euc_info("PIC.TIM", "[8bitColor(Mode=1)] [X=320] [Y=12]") +
                               euc_converting("PIC.TIM", "PIC.TIF") + euc_done);
        std::string read;
        if (read_as_euc_jp(r.shown, &read)) {
            EXPECT_EQ(read, utf8);
        }
    }
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));

    // The same run with standard output into a pipe, from the same
    // terminal: the bytes as ever, in every locale.
    ScratchDir again;
    ASSERT_TRUE(write_file(again.file("PIC.TIM"), tim_bytes(image)));
    const TerminalRun p = run_at_terminal(again, timtotiff_argv({"pic"}), c.environment, Output::pipe);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.piped, console_start() + line_info("PIC.TIM", 8, 1, 320, 12) +
                           line_converting("PIC.TIM", "PIC.TIF") + line_done());
    EXPECT_EQ(p.shown, "");
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalLocale, ::testing::ValuesIn(locale_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Terminal, FailuresAndUsageInUtf8)
{
    for (const std::vector<std::string>& environment : {std::vector<std::string>{"LANG=C.UTF-8"},
                                                         std::vector<std::string>{}}) {
        ScratchDir dir;
        TerminalRun r = run_at_terminal(dir, timtotiff_argv({"none"}), environment);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.shown, utf8_start + utf8_cannot_open("NONE.TIM"));

        r = run_at_terminal(dir, timtotiff_argv({}), environment);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.shown, utf8_start + utf8_usage("timtotiff"));

        // The program's own name is a name like any other.
        r = run_at_terminal(dir, {"/x/tim\x1B[2Jtotiff"}, environment);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.shown, utf8_start + utf8_usage("tim?[2Jtotiff"));
    }
}

// What stands at PIC.TIF before a run: nothing, or a folder that it cannot create.
enum class AtTheOutput { nothing, a_folder };

// Whatever ends the run, the input is closed before the last line reaches
// the terminal, which shows each line as it ends; and it is not still open
// when the program exits.
TEST(Terminal, TheInputIsClosedBeforeTheLastLine)
{
    SKIP_UNLESS_TRACEABLE();
    const char* const strace = strace_exe;
    struct Case {
        const char* name;
        Bytes input;
        AtTheOutput at_the_output;
        int status;
    };
    const Case cases[] = {
        {"done", tim_bytes(tim_pattern(2, 8, 8)), AtTheOutput::nothing, 0},
        {"not_convertible", Bytes(64, 'x'), AtTheOutput::nothing, 1},
        {"unsupported", tim_bytes(tim_pattern(2, 8, 8)), AtTheOutput::nothing, 1},
        {"cannot_create", tim_bytes(tim_pattern(2, 8, 8)), AtTheOutput::a_folder, 2},
    };
    for (Case c : cases) {
        if (std::string(c.name) == "unsupported")
            c.input[4] = 4;  // mode 4, which the program does not convert
        ScratchDir dir;
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), c.input));
        if (c.at_the_output == AtTheOutput::a_folder) {
            ASSERT_EQ(mkdir(dir.file("PIC.TIF").c_str(), 0755), 0);
        }
        const std::string log = dir.file("calls");
        const TerminalRun r = run_at_terminal(
            dir,
            // LeakSanitizer, in a sanitizer build, cannot work under a tracer.
            {"strace", "-f", "-qq", "-o", log, "-e", "trace=open,openat,close,write,writev", "-E",
             "ASAN_OPTIONS=detect_leaks=0", timtotiff_exe(), "pic"},
            {"LANG=C.UTF-8"}, Output::terminal, strace);
        ASSERT_EQ(r.status, c.status) << c.name << r.shown;
        const std::vector<std::string> calls = calls_of(log);
        // The input's descriptor: the last open of PIC.TIM that gave one.
        std::string input_fd;
        std::size_t opened = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string& l = calls[i];
            const std::size_t eq = l.rfind(") = ");
            if (l.find("open") != std::string::npos && l.find("PIC.TIM\"") != std::string::npos &&
                eq != std::string::npos && l[eq + 4] != '-') {
                input_fd = l.substr(eq + 4);
                opened = i;
            }
        }
        ASSERT_FALSE(input_fd.empty()) << c.name;
        std::size_t closed = 0;
        std::size_t last_line = 0;
        for (std::size_t i = opened + 1; i < calls.size(); ++i) {
            const std::string& l = calls[i];
            if (!closed && l.find("close(" + input_fd + ")") != std::string::npos)
                closed = i;
            if (l.find("write(1,") != std::string::npos || l.find("writev(1,") != std::string::npos)
                last_line = i;
        }
        EXPECT_NE(closed, 0u) << c.name << ": the input is still open at exit";
        EXPECT_NE(last_line, 0u) << c.name;
        EXPECT_LT(closed, last_line) << c.name;
    }
}

TEST(Terminal, UsageReadAsEucJp)
{
    ScratchDir dir;
    const TerminalRun r = run_at_terminal(dir, timtotiff_argv({}), {"LANG=ja_JP.eucJP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.shown, console_start() + console_usage("timtotiff"));
    std::string read;
    if (read_as_euc_jp(r.shown, &read)) {
        EXPECT_EQ(read, utf8_start + utf8_usage("timtotiff"));
    } else {
        EXPECT_EQ(r.shown.substr(0, euc_start.size()), euc_start);
    }
}

struct HostileName {
    const char* label;
    std::string file;      // the file there, none when empty
    std::string argument;
    std::string in_name;   // bytes, as built
    std::string out_name;  // bytes, as built
    std::string shown_in;  // on a terminal that reads UTF-8
    std::string shown_out;
};

const HostileName hostile_names[] = {
    // Sets the terminal's title, and would end it with BEL.
    {"title_escape", "", "a\x1B]0;x\x07", "A\x1B]0;X\x07.TIM", "", "A?]0;X?.TIM", ""},
    // Clears the screen and moves the cursor home.
    {"clear_screen", "", "\x1B[2J\x1B[H", "\x1B[2J\x1B[H.TIM", "", "?[2J?[H.TIM", ""},
    {"carriage_return", "", "ok\rfake", "OK\rFAKE.TIM", "", "OK?FAKE.TIM", ""},
    {"latin1_byte", "\xE9t\xE9.tim", "\xE9t\xE9", "\xE9T\xE9.TIM", "\xE9T\xE9.TIF", "?T?.TIM", "?T?.TIF"},
    {"c1_csi", "", "\xC2\x9B" "2J", "\xC2\x9B" "2J.TIM", "", "??2J.TIM", ""},
    {"overlong", "", "\xC0\x9B" "2J", "\xC0\x9B" "2J.TIM", "", "??2J.TIM", ""},
    // A second byte past the continuation range is no character; U+07FF,
    // the last of two bytes, is one.
    {"two_byte_edges", "", "\xC3\xC0\xDF\xBF", "\xC3\xC0\xDF\xBF.TIM", "", "??\xDF\xBF.TIM", ""},
    {"valid_utf8", "日本語.tim", "日本語", "日本語.TIM", "日本語.TIF", "日本語.TIM", "日本語.TIF"},
    {"accented_utf8", "Café.tim", "café", "CAFé.TIM", "CAFé.TIF", "CAFé.TIM", "CAFé.TIF"},
};

void PrintTo(const HostileName& c, std::ostream* os)
{
    *os << c.label;
}

class TerminalName : public ::testing::TestWithParam<HostileName> {};

TEST_P(TerminalName, ShownSafelyOnATerminalAndAsBytesIntoAPipe)
{
    const HostileName& c = GetParam();
    const TimImage image = tim_pattern(2, 6, 2);
    // A UTF-8 terminal, as the locale says, or as a fresh system has it:
    // no locale at all, or "C".
    const std::vector<std::string> environments[] = {{"LANG=C.UTF-8"}, {}, {"LC_ALL=C"}};
    for (const std::vector<std::string>& environment : environments)
    for (Output output : {Output::terminal, Output::pipe}) {
        ScratchDir dir;
        if (!c.file.empty()) {
            ASSERT_TRUE(write_file(dir.file(c.file), tim_bytes(image)));
        }
        const TerminalRun r = run_at_terminal(dir, timtotiff_argv({c.argument}), environment, output);
        std::string expected;
        std::string bytes;
        if (c.file.empty()) {
            EXPECT_EQ(r.status, 2);
            expected = utf8_start + utf8_cannot_open(c.shown_in);
            bytes = console_start() + line_cannot_open(c.in_name);
        } else {
            EXPECT_EQ(r.status, 0);
            expected = utf8_start + utf8_info(c.shown_in, "[15bitColor(Mode=2)] [X=6] [Y=2]") +
                       utf8_converting(c.shown_in, c.shown_out) + utf8_done;
            bytes = console_start() + line_info(c.in_name, 15, 2, 6, 2) + line_converting(c.in_name, c.out_name) +
                    line_done();
            // Only the console is filtered: the output has its name.
            EXPECT_EQ(read_file(dir.file(c.out_name)), expected_tiff(image));
            Names names{c.file, c.out_name};
            std::sort(names.begin(), names.end());
            EXPECT_EQ(dir.entries(), names);
        }
        if (output == Output::terminal) {
            EXPECT_EQ(r.shown, expected);
        } else {
            EXPECT_EQ(r.piped, bytes);
            EXPECT_EQ(r.shown, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalName, ::testing::ValuesIn(hostile_names),
                         [](const auto& info) { return std::string(info.param.label); });

struct JapaneseName {
    const char* label;
    const char* locale;
    std::string file;       // the file there, in the locale's encoding
    std::string argument;
    std::string in_name;    // bytes, as built
    std::string out_name;
    std::string shown_in;   // as the terminal is given them
    std::string shown_out;
};

const JapaneseName japanese_names[] = {
    // 日本.tim: the name's bytes are the user's own encoding, and go to the
    // terminal as they are.
    {"sjis_name", "LANG=ja_JP.SJIS", "\x93\xFA\x96\x7B.tim", "\x93\xFA\x96\x7B", "\x93\xFA\x96\x7B.TIM",
     "\x93\xFA\x96\x7B.TIF", "\x93\xFA\x96\x7B.TIM", "\x93\xFA\x96\x7B.TIF"},
    {"euc_name", "LANG=ja_JP.eucJP", "\xC6\xFC\xCB\xDC.tim", "\xC6\xFC\xCB\xDC", "\xC6\xFC\xCB\xDC.TIM",
     "\xC6\xFC\xCB\xDC.TIF", "\xC6\xFC\xCB\xDC.TIM", "\xC6\xFC\xCB\xDC.TIF"},
    // Control characters show as "?" on both; on EUC-JP so do the bytes no
    // EUC-JP character holds, 0x9B (a control there) among them, while a
    // Shift JIS terminal reads 0x9B as the lead byte it is there.
    {"sjis_escape", "LANG=ja_JP.SJIS", "", "a\x1B]0;x\x07", "A\x1B]0;X\x07.TIM", "", "A?]0;X?.TIM", ""},
    {"euc_escape", "LANG=ja_JP.eucJP", "", "a\x1B]0;x\x07", "A\x1B]0;X\x07.TIM", "", "A?]0;X?.TIM", ""},
    {"sjis_9b", "LANG=ja_JP.SJIS", "", "\x9B\x40" "2J", "\x9B\x40" "2J.TIM", "", "\x9B\x40" "2J.TIM", ""},
    {"euc_9b_and_c1", "LANG=ja_JP.eucJP", "", "\x9B" "2J\x85\xA0\x8E\xB1", "\x9B" "2J\x85\xA0\x8E\xB1.TIM", "",
     "?2J??\x8E\xB1.TIM", ""},
};

void PrintTo(const JapaneseName& c, std::ostream* os)
{
    *os << c.label;
}

class TerminalJapaneseName : public ::testing::TestWithParam<JapaneseName> {};

TEST_P(TerminalJapaneseName, ShownAsTheUsersBytesWithoutControls)
{
    const JapaneseName& c = GetParam();
    const TimImage image = tim_pattern(2, 6, 2);
    for (Output output : {Output::terminal, Output::pipe}) {
        ScratchDir dir;
        if (!c.file.empty()) {
            ASSERT_TRUE(write_file(dir.file(c.file), tim_bytes(image)));
        }
        const TerminalRun r = run_at_terminal(dir, timtotiff_argv({c.argument}), {c.locale}, output);
        const bool euc = std::string(c.locale).find("euc") != std::string::npos;
        std::string shown;
        std::string bytes;
        if (c.file.empty()) {
            EXPECT_EQ(r.status, 2);
            shown = euc ? euc_start + euc_cannot_open(c.shown_in) : console_start() + line_cannot_open(c.shown_in);
            bytes = console_start() + line_cannot_open(c.in_name);
        } else {
            EXPECT_EQ(r.status, 0);
            const std::string rest = "[15bitColor(Mode=2)] [X=6] [Y=2]";
            shown = euc ? euc_start + euc_info(c.shown_in, rest) + euc_converting(c.shown_in, c.shown_out) + euc_done
                        : console_start() + line_info(c.shown_in, 15, 2, 6, 2) +
                              line_converting(c.shown_in, c.shown_out) + line_done();
            bytes = console_start() + line_info(c.in_name, 15, 2, 6, 2) + line_converting(c.in_name, c.out_name) +
                    line_done();
            EXPECT_EQ(read_file(dir.file(c.out_name)), expected_tiff(image));
        }
        if (output == Output::terminal) {
            EXPECT_EQ(r.shown, shown);
        } else {
            EXPECT_EQ(r.piped, bytes);
            EXPECT_EQ(r.shown, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalJapaneseName, ::testing::ValuesIn(japanese_names),
                         [](const auto& info) { return std::string(info.param.label); });


// The README's message table: each message as the README prints it, and the
// status a run that ends with it exits with (-1 where none is given).
struct ReadmeMessage {
    std::string text;
    int status;
};

std::vector<ReadmeMessage> readme_messages()
{
    std::ifstream readme(README_MD);
    std::vector<ReadmeMessage> rows;
    std::string line;
    bool in_section = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0)
            in_section = line == "## Messages";
        if (!in_section || line.rfind("| `", 0) != 0)
            continue;
        const std::size_t end = line.find('`', 3);
        const std::size_t last_cell = line.rfind('|', line.size() - 2);
        if (end == std::string::npos || last_cell == std::string::npos)
            continue;
        std::string status = line.substr(last_cell + 1);
        status.erase(std::remove(status.begin(), status.end(), ' '), status.end());
        status.erase(std::remove(status.begin(), status.end(), '|'), status.end());
        rows.push_back({line.substr(3, end - 3), status.empty() ? -1 : std::stoi(status)});
    }
    return rows;
}

// The README's notation for what a run fills in.
struct Filled {
    std::string in, out, depth, mode, width, height;
};

std::string filled_in(std::string text, const Filled& f)
{
    const std::pair<const char*, std::string> marks[] = {
        {"[IN]", "[" + f.in + "]"},        {"[OUT]", "[" + f.out + "]"},     {"[NbitColor", "[" + f.depth + "bitColor"},
        {"(Mode=M)", "(Mode=" + f.mode + ")"}, {"[X=W]", "[X=" + f.width + "]"}, {"[Y=H]", "[Y=" + f.height + "]"},
    };
    for (const auto& m : marks)
        for (std::size_t at; (at = text.find(m.first)) != std::string::npos;)
            text.replace(at, std::strlen(m.first), m.second);
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// Shift JIS bytes read by the system's own converter, or "" without one.
std::string read_as_shift_jis(const std::string& bytes)
{
    std::string utf8;
    return read_as("CP932", bytes, &utf8) ? utf8 : "";
}

// Runs that between them show every message: each line the program prints
// is a row of the README's table (the copyright line, blank lines and the
// three lines that follow the usage line, which the table describes, aside),
// each row is printed by one of them, and the run ends with the status the
// row gives. On a terminal as UTF-8, and into a pipe as the same text in
// Shift JIS.
TEST(Readme, TheMessageTableIsWhatTheProgramPrints)
{
    const std::vector<ReadmeMessage> rows = readme_messages();
    ASSERT_EQ(rows.size(), 10u) << "the README's message table";
    struct Run {
        const char* name;
        std::vector<std::string> args;
        Bytes input;  // PIC.TIM, when not empty
        bool folder_in_the_way;
        Filled filled;
    };
    TimImage unsupported = tim_pattern(2, 8, 4);
    unsupported.flags = 4;
    const Run runs[] = {
        {"usage", {}, {}, false, {}},
        {"converts", {"pic"}, tim_bytes(tim_pattern(2, 8, 4)), false, {"PIC.TIM", "PIC.TIF", "15", "2", "8", "4"}},
        {"missing", {"missing"}, {}, false, {"MISSING.TIM", "", "", "", "", ""}},
        {"not_a_tim_file", {"pic"}, {0x11, 0, 0, 0, 2, 0, 0, 0}, false, {"PIC.TIM", "", "", "", "", ""}},
        {"clut_header_cut", {"pic"}, {0x10, 0, 0, 0, 0x08, 0, 0, 0, 12, 0}, false, {"PIC.TIM", "", "", "", "", ""}},
        {"unsupported_mode", {"pic"}, tim_bytes(unsupported), false, {"PIC.TIM", "", "255", "4", "8", "4"}},
        {"folder_in_the_way", {"pic"}, tim_bytes(tim_pattern(2, 8, 4)), true, {"PIC.TIM", "PIC.TIF", "15", "2", "8", "4"}},
    };
    std::vector<bool> shown(rows.size(), false);
    for (const Run& run : runs) {
        ScratchDir dir;
        if (!run.input.empty()) {
            ASSERT_TRUE(write_file(dir.file("PIC.TIM"), run.input));
        }
        if (run.folder_in_the_way) {
            ASSERT_EQ(mkdir(dir.file("PIC.TIF").c_str(), 0755), 0);
        }
        for (Output output : {Output::terminal, Output::pipe}) {
            const TerminalRun r = run_at_terminal(dir, timtotiff_argv(run.args), {"LANG=C.UTF-8"}, output);
            const std::string text = output == Output::terminal ? r.shown : read_as_shift_jis(r.piped);
            if (text.empty() && output == Output::pipe)
                continue;  // no Shift JIS converter here
            const std::vector<std::string> lines = lines_of(text);
            ASSERT_GE(lines.size(), 4u) << run.name << ": " << text;
            int follow_usage = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                if (follow_usage > 0 && !line.empty()) {
                    --follow_usage;
                    continue;
                }
                if (line.empty() || (i == 1 && line.rfind("Copyright (C) ", 0) == 0))
                    continue;
                bool found = false;
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    const std::string want = filled_in(rows[k].text, run.filled);
                    if (line != want)
                        continue;
                    found = true;
                    shown[k] = true;
                    // The usage line, the one row that goes on past its line.
                    const bool usage = rows[k].text.find('\t') != std::string::npos;
                    if (usage)
                        follow_usage = 3;
                    if (rows[k].status >= 0) {
                        // Last, but for the usage's blank line and three more.
                        EXPECT_EQ(i + (usage ? 5 : 1), lines.size()) << run.name << ": " << line;
                        EXPECT_EQ(r.status, rows[k].status) << run.name << ": " << line;
                    }
                }
                EXPECT_TRUE(found) << run.name << ": line " << i << " is in no row of the README: " << line;
            }
            EXPECT_EQ(follow_usage, 0) << run.name;
        }
    }
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_TRUE(shown[k]) << "no run printed: " << rows[k].text;
}

}  // namespace
