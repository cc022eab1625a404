// The run's standard descriptors: closed, full or unread, they never
// become the output nor stop the conversion.
#include <signal.h>

#include <filesystem>

#include "posix_support.h"

namespace {

// What the process has open at descriptor fd, as the system names it.
std::string open_at(int pid, int fd)
{
    std::error_code e;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), e).string();
}

TEST(Console, ClosedDescriptorsAreNeverTheOutput)
{
    // With 0, 1 or 2 closed at the start, the files opened would take their
    // numbers, and console text written to 1 would land in them. Each closed
    // one is given /dev/null, and no more: the input is the next descriptor.
    for (Console console : {Console::closed, Console::closed_output}) {
        ScratchDir dir;
        write_endless_tim(dir.file("PIC.TIM"));
        RunOptions options;
        options.console = console;
        Process run(timtotiff_exe(), timtotiff_argv({"pic"}), dir.path(), options);
        ASSERT_TRUE(eventually([&] { return writes_unnamed(run.pid(), dir.path()); }));
        for (int fd : {0, 1, 2})
            if (console == Console::closed || fd == 1) {
                EXPECT_EQ(open_at(run.pid(), fd), "/dev/null") << fd;
            }
        // An emulator holds descriptors of its own.
        if (!programs_run_emulated()) {
            EXPECT_EQ(open_at(run.pid(), 3), dir.file("PIC.TIM"));
        }
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.wait().signal, SIGTERM);
        EXPECT_EQ(dir.entries(), Names{"PIC.TIM"});
    }
}

TEST(Console, AConsoleThatCannotBeWrittenChangesNothing)
{
    // Closed, full, or a pipe nobody reads (which would end the run by
    // SIGPIPE, were it not ignored): the TIFF is written all the same.
    for (Console console : {Console::closed, Console::closed_output, Console::full_device, Console::closed_pipe}) {
        ScratchDir dir;
        const TimImage image = tim_pattern(0, 64, 8);
        ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
        RunOptions options;
        options.console = console;
        const RunResult r = run_timtotiff(dir, {"pic"}, options);
        EXPECT_EQ(r.signal, 0) << static_cast<int>(console);
        EXPECT_EQ(r.status, 0) << static_cast<int>(console);
        EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image)) << static_cast<int>(console);
        EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    }
}

// Standard output alone closed, at the fewest open files "wb" needs: the
// one descriptor given to it leaves the input and the output theirs.
TEST(Console, AClosedOutputAtTheFewestDescriptorsStillConverts)
{
    ScratchDir dir;
    const TimImage image = tim_pattern(2, 16, 16);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    RunOptions options;
    options.console = Console::closed_output;
    options.open_files_limit = 5;
    const RunResult r = run_timtotiff(dir, {"pic"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), expected_tiff(image));
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
}

}  // namespace
