// A read error in the input, wherever it happens, is the input's fault.
#include <unistd.h>

#include <filesystem>

#include "posix_support.h"

namespace {

// Whether the information and progress lines come before the error.
enum class Headers { unread, read };

// A file system whose one file can be read only as far as its first `good`
// bytes, as on a bad disk: what lies before them is given, the next read
// fails. The program's first read asks for far more than the headers, so
// the error comes where `good` says: inside a header, or in the middle of
// the pixels.
struct ReadErrorCase {
    const char* name;
    TimImage image;
    std::size_t good;
    Headers headers;
};

const ReadErrorCase read_error_cases[] = {
    {"clut_block_header", tim_pattern(1, 16, 4), 8 + 6, Headers::unread},
    // Behind a CLUT block of 12 + 512 bytes.
    {"image_block_header_after_clut", tim_pattern(1, 16, 4), 8 + 524 + 9, Headers::unread},
    {"image_block_header", tim_pattern(2, 16, 4), 8 + 10, Headers::unread},
    {"pixels", tim_pattern(2, 256, 256), 100000, Headers::read},
};

void PrintTo(const ReadErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadError, IsTheInputsFaultWhereverItHappens)
{
    const ReadErrorCase& c = GetParam();
    if (!root() || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "mounting the failing file system needs root and /dev/fuse";
    // -I: the system's Python as installed, whatever Python environment the
    // tests were started from (PYTHONPATH, PYTHONHOME, user packages).
    if (run_program("/usr/bin/python3", {"python3", "-I", "-c", "import fusepy"}, ".").status != 0)
        GTEST_SKIP() << "the failing file system needs python3-fusepy";
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("source"), tim_bytes(c.image)));
    fs::create_directory(dir.file("MNT"));
    Process fuse("/usr/bin/python3",
                 {"python3", "-I", FAILING_FS, dir.file("source"), std::to_string(c.good), dir.file("MNT")}, dir.path());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("MNT/PIC.TIM")); }));
    const RunResult r = run_timtotiff(dir, {"mnt/pic"});
    run_program("/bin/umount", {"umount", dir.file("MNT")}, dir.path());
    fuse.wait();
    EXPECT_EQ(r.status, 2);
    const std::string headers = line_info("MNT/PIC.TIM", 15, 2, 256, 256) + line_converting("MNT/PIC.TIM", "PIC.TIF");
    EXPECT_EQ(r.out, console_start() + (c.headers == Headers::read ? headers : "") + line_cannot_open("MNT/PIC.TIM"));
    EXPECT_EQ(dir.entries(), (Names{"MNT", "source"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ReadError, ::testing::ValuesIn(read_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
