// The console as a person at a terminal sees it, and as a script capturing
// standard output gets it: runs on a real pseudo-terminal in a given
// environment, against the same runs with standard output into a pipe.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "cli_support.h"

namespace {

using Names = std::vector<std::string>;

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
                            const std::vector<std::string>& environment, Output output = Output::terminal)
{
    int out_pipe[2] = {-1, -1};
    if (output == Output::pipe && pipe(out_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const Command command(timtotiff_exe(), argv);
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
    "プレイステーション汎用画像ファイルコンバータ Version 1.01\n"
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
           "プレイステーション汎用画像ファイル (*.TIM) を TIFF に変換します\n"
           "<Sourcefile[.TIM]> にプレイステーション画像ファイルを指定します\n"
           "変換に成功するとカレントディレクトリに Sourcefile.TIF が作成されます\n";
}

struct LocaleCase {
    const char* label;
    std::vector<std::string> environment;
    bool utf8;
};

const LocaleCase locale_cases[] = {
    {"lang_c_utf8", {"LANG=C.UTF-8"}, true},
    {"lc_ctype_over_lang_c", {"LC_CTYPE=en_US.utf8", "LANG=C"}, true},
    {"lc_all_c_over_lang", {"LC_ALL=C", "LANG=C.UTF-8"}, false},
    {"lang_shift_jis", {"LANG=ja_JP.SJIS"}, false},
    {"no_locale", {}, false},
    {"empty_lc_all_skipped", {"LC_ALL=", "LANG=ja_JP.UTF8@x"}, true},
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
    if (c.utf8) {
        EXPECT_EQ(r.shown, utf8_start + utf8_info("PIC.TIM", "[8bitColor(Mode=1)] [X=320] [Y=12]") +
                               utf8_converting("PIC.TIM", "PIC.TIF") + utf8_done);
    } else {
        EXPECT_EQ(r.shown, console_start() + line_info("PIC.TIM", 8, 1, 320, 12) +
                               line_converting("PIC.TIM", "PIC.TIF") + line_done());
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
    ScratchDir dir;
    TerminalRun r = run_at_terminal(dir, timtotiff_argv({"none"}), {"LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.shown, utf8_start + utf8_cannot_open("NONE.TIM"));

    r = run_at_terminal(dir, timtotiff_argv({}), {"LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.shown, utf8_start + utf8_usage("timtotiff"));

    // The program's own name is a name like any other.
    r = run_at_terminal(dir, {"/x/tim\x1B[2Jtotiff"}, {"LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.shown, utf8_start + utf8_usage("tim?[2Jtotiff"));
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
    for (Output output : {Output::terminal, Output::pipe}) {
        ScratchDir dir;
        if (!c.file.empty()) {
            ASSERT_TRUE(write_file(dir.file(c.file), tim_bytes(image)));
        }
        const TerminalRun r = run_at_terminal(dir, timtotiff_argv({c.argument}), {"LANG=C.UTF-8"}, output);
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

TEST(Terminal, OtherLocalesGetNoControlCharactersEither)
{
    // A terminal whose encoding the program does not know still takes a
    // control character as a command: those show as "?", every other byte
    // of the name is left for the terminal to read in its own encoding.
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 6, 2);
    ASSERT_TRUE(write_file(dir.file("\x93\xFA\x96\x7B.tim"), tim_bytes(image)));  // 日本.tim
    for (const char* locale : {"LANG=C", "LANG=ja_JP.SJIS"}) {
        TerminalRun r = run_at_terminal(dir, timtotiff_argv({"a\x1B]0;x\x07"}), {locale});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.shown, console_start() + line_cannot_open("A?]0;X?.TIM")) << locale;

        r = run_at_terminal(dir, timtotiff_argv({"\x93\xFA\x96\x7B"}), {locale});
        EXPECT_EQ(r.status, 0);
        const std::string in_name = "\x93\xFA\x96\x7B.TIM";   // 日本.TIM
        const std::string out_name = "\x93\xFA\x96\x7B.TIF";  // 日本.TIF
        EXPECT_EQ(r.shown, console_start() + line_info(in_name, 15, 2, 6, 2) + line_converting(in_name, out_name) +
                               line_done())
            << locale;
    }
}

}  // namespace
