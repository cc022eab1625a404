// Shared test helpers: in-memory streams over temporary files, a scratch
// directory per test, and running the built program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tim_builder.h"

// An empty temporary file, open for reading and writing, removed when closed.
std::FILE* scratch_stream();
// A temporary file holding bytes, positioned at its start.
std::FILE* stream_of(const Bytes& bytes);
// A pipe holding bytes: a stream that cannot be positioned.
std::FILE* unseekable_stream_of(const Bytes& bytes);
// A stream on which every write fails.
std::FILE* unwritable_stream();
// Everything in the stream from its start.
Bytes stream_contents(std::FILE* f);

// Names in a folder, as the tests compare them.
using Names = std::vector<std::string>;

// The names of a folder's entries, sorted.
Names entries_of(const std::string& folder);

// A fresh directory, removed with all its contents at the end of the scope.
class ScratchDir {
public:
    ScratchDir();
#ifndef _WIN32
    // One inside parent instead of the temporary folder.
    explicit ScratchDir(const std::string& parent);
#endif
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error
};

// Where the program's standard output goes.
enum class Console {
    pipe,         // a pipe the test reads
    closed,       // descriptors 0, 1 and 2 all closed
    closed_output,  // descriptor 1 alone closed (POSIX)
    full_device,  // /dev/full: every write fails
    closed_pipe,  // a pipe whose reading end is closed at once
};

struct RunOptions {
    long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none; SIGXFSZ stays at its default
    Console console = Console::pipe;
    // POSIX only. Core files are always off (RLIMIT_CORE 0).
    long long open_files_limit = -1;   // RLIMIT_NOFILE, -1 for the test's own
    int cpu_seconds = -1;              // soft RLIMIT_CPU (SIGXCPU then), the hard limit left as it is
    std::vector<int> ignored_signals;  // ignored when the program starts, as nohup leaves SIGHUP
    int uid = -1;                      // run as this user (the test being root), with gid and groups
    int gid = -1;
    std::vector<unsigned> groups;
};

#ifndef _WIN32
// A program and its arguments (argv[0] included), ready to be started in a
// child process: made before fork, since the child of a process with
// threads may not allocate.
class Command {
public:
    Command(const std::string& path, const std::vector<std::string>& argv);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    // In the child: replaces it with the program, in the environment envp
    // (the current one when null). A program built for another machine (a
    // cross build's, which the kernel cannot start) is started through the
    // emulator that runs the tests. Returns only when that failed.
    void exec(char* const* envp = nullptr) const;

private:
    std::vector<std::string> argv_;
    std::vector<std::string> emulated_;
    std::vector<char*> args_;
    std::vector<char*> emulated_args_;
    std::string path_;
};

// True when the programs built here run under an emulator (a cross build's).
bool programs_run_emulated();

// The words that start the program at path here, for a shell's "$@": the
// path, or for a cross build's program the emulator's command line for it.
std::vector<std::string> program_words(const std::string& path);

// A started run of a program, waited for by wait().
class Process {
public:
    Process(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
            const RunOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    int pid() const { return pid_; }
    // Reads standard output until it holds text (true), or for a few
    // seconds (false). What is read is part of wait()'s result too.
    bool wait_for_output(const std::string& text);
    RunResult wait();

private:
    int pid_ = -1;
    std::string out_so_far_;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool waited_ = false;
};

#endif

#ifdef _WIN32
// Names in the tests are UTF-8 on Windows too, as the program holds them;
// the system's calls take them in UTF-16. The three bytes a surrogate's code
// point would take (ED A0 80 to ED BF BF) give that surrogate alone, so a
// test can name what no UTF-8 holds.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// Whole-file writes and reads through the wide calls, on handles no started
// process inherits. path is UTF-8 as above, a \\?\ form of it included.
// put_file replaces any file there; false when the bytes could not all be
// written. get_file gives nothing for a file that cannot be opened.
bool put_file(const std::string& path, const Bytes& bytes);
Bytes get_file(const std::string& path);
#endif

// path itself, or, when run as root on POSIX, a copy of that program in a
// folder any user may enter, removed when the tests end.
std::string reachable_by_anyone(const std::string& path);

// Runs the program at path with argv (argv[0] included) in cwd and waits for it.
// On POSIX it is started as Command starts it.
RunResult run_program(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                      const RunOptions& options = {});

#ifndef _WIN32
// Waits up to a few seconds for cond to hold; false when it never did.
bool eventually(const std::function<bool()>& cond);
#endif

// The console's line end: CR LF on Windows, where standard output is text.
std::string eol();
// text with each line feed turned into eol().
std::string console_lines(const std::string& text);

// What every run prints first: the banner and the copyright line.
std::string console_start();
// The usage text for a program of that stem.
std::string console_usage(const std::string& program_stem);
