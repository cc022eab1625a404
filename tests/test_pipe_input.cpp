// A TIM that arrives through a FIFO or a pipe converts as the same bytes in
// a file do.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "posix_support.h"

namespace {

// A TIM that arrives through a FIFO or a pipe converts as the same bytes in
// a file do, whole or cut short.
class PipeInput : public ::testing::TestWithParam<std::size_t> {};

// Feeds bytes to the FIFO at path from a thread of its own; join() waits for
// it, opening the FIFO itself when the run never did.
class FifoWriter {
public:
    FifoWriter(const std::string& path, Bytes bytes) : path_(path), bytes_(std::move(bytes))
    {
        thread_ = std::thread([this] {
            // A run that stops reading early closes the FIFO on the writer:
            // its write is then refused (EPIPE), and the signal that comes
            // with it, directed at this thread and held here, goes with it.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const int fd = open(path_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            opened_ = true;
            (void)!write(fd, bytes_.data(), bytes_.size());
            close(fd);
        });
    }
    ~FifoWriter() { join(); }
    void join()
    {
        if (!thread_.joinable())
            return;
        if (!eventually([&] { return opened_.load(); })) {
            const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            thread_.join();
            close(fd);
            return;
        }
        thread_.join();
    }

private:
    std::string path_;
    Bytes bytes_;
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

// The run from a FIFO of these bytes gives what the run from a file does.
void expect_fifo_as_file(const Bytes& bytes)
{
    const std::size_t size = bytes.size();
    ScratchDir from_file;
    ASSERT_TRUE(write_file(from_file.file("PIC.TIM"), bytes));
    const RunResult want = run_timtotiff(from_file, {"pic"});

    ScratchDir from_fifo;
    ASSERT_EQ(mkfifo(from_fifo.file("PIC.TIM").c_str(), 0644), 0);
    FifoWriter writer(from_fifo.file("PIC.TIM"), bytes);
    const RunResult r = run_timtotiff(from_fifo, {"pic"});
    writer.join();
    EXPECT_EQ(r.status, want.status) << size;
    EXPECT_EQ(r.out, want.out) << size;
    if (want.status == 0) {
        EXPECT_EQ(read_file(from_fifo.file("PIC.TIF")), read_file(from_file.file("PIC.TIF")));
    }
    EXPECT_EQ(from_fifo.entries(), from_file.entries());
}

TEST_P(PipeInput, AFifoFoundByItsStemConvertsAsAFile)
{
    TimImage image = tim_pattern(1, 8, 3);
    image.clut.resize(300, 0x7C1F);  // more than 256 entries: the rest is passed over
    Bytes bytes = tim_bytes(image);
    bytes.resize(GetParam() == 0 ? bytes.size() : GetParam());
    expect_fifo_as_file(bytes);
}

// A CLUT passed over by reading, from a FIFO, in pieces of 4 KiB: one whole
// piece, one and a byte (a block length of an odd number of bytes), one
// and an entry, two and one entry.
TEST(PipeInput, ALongClutIsPassedOverToTheByte)
{
    for (std::size_t past : {4096u, 4097u, 4098u, 8194u}) {
        TimImage image = tim_pattern(1, 8, 3);
        image.clut.resize(256 + past / 2, 0x7C1F);
        Bytes bytes = tim_bytes(image);
        if (past % 2) {
            // One byte more in the CLUT block, and in its length.
            const std::size_t length = bytes[8] | bytes[9] << 8 | bytes[10] << 16;
            bytes.insert(bytes.begin() + 8 + static_cast<std::ptrdiff_t>(length), 0x55);
            bytes[8] = static_cast<unsigned char>(length + 1);
            bytes[9] = static_cast<unsigned char>((length + 1) >> 8);
            bytes[10] = static_cast<unsigned char>((length + 1) >> 16);
        }
        SCOPED_TRACE(past);
        expect_fifo_as_file(bytes);
    }
}

// A CLUT block that ends 2 GiB and one byte past the 512 bytes kept, more
// than one step of a seek can pass: from a FIFO, whose bytes are read and
// dropped, the run finds the image block where a file's seek finds it.
TEST(PipeInput, AClutMoreThan2GiBLongIsPassedOverAsInAFile)
{
    // 2 GiB through a pipe and an emulator's system calls take minutes.
    if (programs_run_emulated())
        GTEST_SKIP() << "too slow under an emulator";
    const TimImage image = tim_pattern(1, 8, 3);
    Bytes head = tim_bytes(image);
    // The CLUT block: 12 bytes of header, 512 of entries, then the image block.
    const std::size_t clut_end = 8 + 12 + 512;
    const Bytes tail(head.begin() + static_cast<std::ptrdiff_t>(clut_end), head.end());
    head.resize(clut_end);
    const std::uint64_t past = (std::uint64_t{1} << 31) + 1;
    const std::uint64_t length = 12 + 512 + past;
    for (int i = 0; i < 4; ++i)
        head[8 + i] = static_cast<unsigned char>(length >> (8 * i));

    ScratchDir dir;
    // The same bytes as a file, the bytes passed over a hole.
    fs::create_directory(dir.file("file"));
    const std::string file = dir.file("file/PIC.TIM");
    ASSERT_TRUE(write_file(file, head));
    {
        const int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(clut_end + past)),
                  static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    const RunResult from_file = run_program(timtotiff_exe(), timtotiff_argv({"pic"}), dir.file("file"));
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.out, console_start() + line_info("PIC.TIM", 8, 1, 8, 3) + line_converting("PIC.TIM", "PIC.TIF") +
                                 line_done());

    fs::create_directory(dir.file("fifo"));
    const std::string fifo = dir.file("fifo/PIC.TIM");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([&] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        const std::vector<unsigned char> zeros(1 << 20);
        bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (std::uint64_t left = past; ok && left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            const ssize_t w = write(fd, zeros.data(), n);
            ok = w > 0;
            left -= ok ? static_cast<std::uint64_t>(w) : 0;
        }
        if (ok)
            (void)!write(fd, tail.data(), tail.size());
        close(fd);
    });
    const RunResult from_fifo = run_program(timtotiff_exe(), timtotiff_argv({"pic"}), dir.file("fifo"));
    writer.join();
    EXPECT_EQ(from_fifo.status, from_file.status);
    EXPECT_EQ(from_fifo.out, from_file.out);
    EXPECT_EQ(read_file(dir.file("fifo/PIC.TIF")), read_file(dir.file("file/PIC.TIF")));
}

// Whole (0), cut in the header, in the CLUT block, in the CLUT passed over,
// in the image block header and in the pixels.
INSTANTIATE_TEST_SUITE_P(Sizes, PipeInput, ::testing::Values(0, 3, 6, 15, 100, 560, 616, 630, 640),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

TEST(PipeInput, ALinkToStandardInputReadsThePipe)
{
    if (programs_run_emulated())
        GTEST_SKIP() << "the shell cannot start a program built for another machine";
    ScratchDir dir;
    const TimImage image = tim_pattern(3, 6, 4);
    ASSERT_TRUE(write_file(dir.file("x.tim"), tim_bytes(image)));
    fs::create_symlink("/dev/stdin", dir.file("in.tim"));
    const RunResult r = run_program("/bin/sh", {"sh", "-c", "cat x.tim | \"$0\" in.tim", timtotiff_exe()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, console_start() + line_info("IN.TIM", 24, 3, 6, 4) + line_converting("IN.TIM", "IN.TIF") +
                         line_done());
    EXPECT_EQ(read_file(dir.file("IN.TIF")), expected_tiff(image));
}

// A write that fails for want of room, with an input that cannot be read
// again to size a second try (a FIFO): the run gives up, leaving the earlier
// output as it was and no temporary file.
TEST(PipeInput, AFailedWriteFromAFifoLeavesTheEarlierOutput)
{
    if (const char* why = cannot_mount_named_only())
        GTEST_SKIP() << why;
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("PIC.TIM").c_str(), 0644), 0);
    fs::create_directory(dir.file(run_folder));
    NamedOnlyFolder named(dir.file(run_folder), NamedOnly::part_writes_no_room);
    ASSERT_TRUE(named.mounted());
    ASSERT_TRUE(write_file(at(dir, "PIC.TIF"), old_bytes));
    FifoWriter writer(dir.file("PIC.TIM"), tim_bytes(tim_pattern(2, 128, 400)));
    const RunResult r = run_program(timtotiff_exe(), timtotiff_argv({"../pic"}), at(dir, ""));
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, failed_run_text("../PIC.TIM", 15, 2, 128, 400));
    EXPECT_EQ(read_file(at(dir, "PIC.TIF")), old_bytes);
    EXPECT_EQ(entries_of(at(dir, "")), Names{"PIC.TIF"});
}

}  // namespace
