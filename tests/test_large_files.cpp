// Files past the 2 GiB and 4 GiB marks, where a 32-bit file offset would
// end a run: an input of more than 4 GiB read to its end, CLUT blocks of
// more than 2 GiB passed over, an output of more than 2 GiB written and put
// in place. Built for 32-bit targets, where these are the risk. The inputs
// are sparse, and the files go to tmpfs when it has room.
#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli_support.h"
#include "le_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t gib = std::uint64_t{1} << 30;
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Bytes at an offset of a file; everything else is a hole in the input, and
// a repeated fill word in the output.
struct Part {
    std::uint64_t at;
    Bytes bytes;
};

bool has_room(const std::string& folder, std::uint64_t bytes)
{
    struct statvfs st;
    return statvfs(folder.c_str(), &st) == 0 && std::uint64_t{st.f_bavail} * st.f_frsize >= bytes;
}

// Where files of `room` bytes can be written: tmpfs, which holds gigabytes
// of output without a disk's writes, or else the temporary folder. Empty
// when neither has room.
std::string folder_with_room(std::uint64_t room)
{
    for (const std::string& folder : {std::string("/dev/shm"), fs::temp_directory_path().string()})
        if (access(folder.c_str(), W_OK) == 0 && has_room(folder, room))
            return folder;
    return "";
}

void write_sparse(const std::string& path, std::uint64_t size, const std::vector<Part>& parts)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const Part& p : parts)
        ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.at)),
                  static_cast<ssize_t>(p.bytes.size()));
    close(fd);
}

Bytes concat(std::initializer_list<Bytes> pieces)
{
    Bytes b;
    for (const Bytes& p : pieces)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes le16(std::uint16_t v)
{
    Bytes b(2);
    put_le16(b.data(), v);
    return b;
}

Bytes le32(std::uint32_t v)
{
    Bytes b(4);
    put_le32(b.data(), v);
    return b;
}

// The bytes the program must write, checked as they arrive rather than
// held: `parts` (in order) at their offsets, the fill word everywhere else,
// `size` bytes in all.
class ExpectedOutput {
public:
    ExpectedOutput(std::uint64_t size, std::uint16_t fill_word, std::vector<Part> parts)
        : size_(size), parts_(std::move(parts)), fill_(fill_block + 2)
    {
        for (std::size_t i = 0; i < fill_.size(); i += 2)
            put_le16(fill_.data() + i, fill_word);
    }

    void feed(const unsigned char* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n;) {
            const std::uint64_t at = received_ + i;
            if (at >= size_) {
                wrong(at);
                break;
            }
            while (next_ < parts_.size() && parts_[next_].at + parts_[next_].bytes.size() <= at)
                ++next_;
            const unsigned char* want;
            std::uint64_t run;
            if (next_ < parts_.size() && parts_[next_].at <= at) {
                const Part& part = parts_[next_];
                want = part.bytes.data() + (at - part.at);
                run = part.at + part.bytes.size() - at;
            } else {
                want = fill_.data() + at % 2;
                const std::uint64_t fill_end = next_ < parts_.size() ? parts_[next_].at : size_;
                run = std::min<std::uint64_t>(fill_end - at, fill_block);
            }
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(run, n - i));
            if (first_wrong_ == no_offset && std::memcmp(p + i, want, length) != 0)
                wrong(at + static_cast<std::uint64_t>(std::mismatch(want, want + length, p + i).first - want));
            i += length;
        }
        received_ += n;
    }

    // Empty when every byte was right and none was missing.
    std::string verdict() const
    {
        if (first_wrong_ != no_offset)
            return "first wrong byte at " + std::to_string(first_wrong_);
        if (received_ != size_)
            return std::to_string(received_) + " bytes instead of " + std::to_string(size_);
        return "";
    }

private:
    static constexpr std::size_t fill_block = 65536;
    static constexpr std::uint64_t no_offset = ~std::uint64_t{0};

    void wrong(std::uint64_t at)
    {
        if (first_wrong_ == no_offset)
            first_wrong_ = at;
    }

    std::uint64_t size_;
    std::vector<Part> parts_;
    Bytes fill_;
    std::size_t next_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t first_wrong_ = no_offset;
};

// Whatever run() makes the program write into the FIFO at path, fed to
// check as it comes.
void read_fifo_during(const std::string& path, ExpectedOutput& check, const std::function<void()>& run)
{
    // Held open for reading and writing, so the program's open never waits
    // and the reader never sees an end before the program has begun.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        std::vector<unsigned char> buf(mib);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                const ssize_t n = read(fd, buf.data(), buf.size());
                if (n > 0)
                    check.feed(buf.data(), static_cast<std::size_t>(n));
            } else if (finished) {
                break;
            }
        }
    });
    run();
    finished = true;
    reader.join();
    close(fd);
}

std::string skip_reason(std::uint64_t room)
{
    return "no folder has the " + std::to_string(room / gib) + " GiB free that this needs";
}

TEST(LargeFiles, AnInputOfMoreThan4GiBIsReadToItsEnd)
{
    // A 24-bit image whose rows are two whole pixels, so every pixel byte is
    // copied: the output is the header, then the input from byte 20 on.
    const std::string folder = folder_with_room(mib);
    if (folder.empty())
        GTEST_SKIP() << skip_reason(mib);
    ScratchDir dir(folder);
    const std::uint64_t pixel_bytes = 4 * gib + 65536;
    const Bytes header{0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0xFF, 0xFF};
    // Across the 4 GiB mark of the input, and its last bytes.
    const Part across{(std::uint64_t{1} << 32) - 2048, random_bytes(4096, 1)};
    const Part last{20 + pixel_bytes - 4096, random_bytes(4096, 2)};
    ASSERT_NO_FATAL_FAILURE(write_sparse(dir.file("BIG.TIM"), 20 + pixel_bytes, {{0, header}, across, last}));
    ASSERT_EQ(mkfifo(dir.file("BIG.TIF").c_str(), 0644), 0);

    Bytes tiff_header(tiff_header24_size);
    tiff_build_header24(2, 65535, tiff_header.data());
    const std::uint64_t shift = tiff_header24_size - 20;  // input offset to output offset
    ExpectedOutput check(tiff_header24_size + pixel_bytes, 0,
                         {{0, tiff_header}, {across.at + shift, across.bytes}, {last.at + shift, last.bytes}});
    RunResult r;
    ASSERT_NO_FATAL_FAILURE(read_fifo_during(dir.file("BIG.TIF"), check, [&] { r = run_timtotiff(dir, {"big"}); }));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("BIG.TIM", 24, 3, 2, -1) + line_converting("BIG.TIM", "BIG.TIF") +
                         line_done());
    EXPECT_EQ(check.verdict(), "");
    EXPECT_EQ(dir.entries(), (Names{"BIG.TIF", "BIG.TIM"}));
}

struct ClutCase {
    const char* name;
    int mode;
    std::uint32_t bnum;  // the CLUT block's length, its header included
};

const ClutCase clut_cases[] = {
    {"mode1_2_25_GiB", 1, 0x90000000},
    {"mode0_almost_4_GiB", 0, 0xFFFFFF00},  // the image block starts past the 4 GiB mark
};

void PrintTo(const ClutCase& c, std::ostream* os)
{
    *os << c.name;
}

class LargeClut : public ::testing::TestWithParam<ClutCase> {};

TEST_P(LargeClut, IsPassedOverToTheImage)
{
    const ClutCase& c = GetParam();
    const std::string folder = folder_with_room(mib);
    if (folder.empty())
        GTEST_SKIP() << skip_reason(mib);
    ScratchDir dir(folder);
    // The first 512 bytes of the CLUT's data are the palette; the rest is a
    // hole up to the image block.
    const Bytes palette = random_bytes(512, c.bnum);
    const std::uint16_t stored_width = 32;
    const Bytes pixels = random_bytes(2 * stored_width, 3);
    const Bytes start = concat({{0x10, 0, 0, 0, static_cast<unsigned char>(0x08 | c.mode), 0, 0, 0}, le32(c.bnum),
                                Bytes(4, 0), le16(256), le16(1), palette});
    const Bytes image = concat({le32(12 + 2 * stored_width), Bytes(4, 0), le16(stored_width), le16(1), pixels});
    const std::uint64_t image_at = 8 + std::uint64_t{c.bnum};
    ASSERT_NO_FATAL_FAILURE(write_sparse(dir.file("PIC.TIM"), image_at + image.size(), {{0, start}, {image_at, image}}));

    const RunResult r = run_timtotiff(dir, {"pic"});
    const std::uint16_t pixel_width = static_cast<std::uint16_t>(c.mode == 0 ? 4 * stored_width : 2 * stored_width);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", c.mode == 0 ? 4 : 8, c.mode, pixel_width, 1) +
                         line_converting("PIC.TIM", "PIC.TIF") + line_done());
    Bytes want(tiff_header15_size);
    tiff_build_header15(pixel_width, 1, want.data());
    const Bytes converted = reference_pixels(c.mode, stored_width, pixels, palette.data());
    want.insert(want.end(), converted.begin(), converted.end());
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), want);
}

INSTANTIATE_TEST_SUITE_P(Table, LargeClut, ::testing::ValuesIn(clut_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LargeFiles, AnOutputOfMoreThan2GiBIsWrittenAndPutInPlace)
{
    // A 4-bit image writes four bytes per input byte: 512 MiB and a little
    // of pixels give a little more than 2 GiB, which replaces an earlier
    // output.
    const std::uint64_t pixel_bytes = 512 * mib + 65536;
    const std::uint64_t size = tiff_header15_size + 4 * pixel_bytes;
    const std::string folder = folder_with_room(size + gib);
    if (folder.empty())
        GTEST_SKIP() << skip_reason(size + gib);
    ScratchDir dir(folder);
    // Index 0, the holes' pixels, has a colour of its own, so an output
    // that is a hole too cannot pass.
    std::vector<std::uint16_t> clut(16);
    for (std::size_t i = 0; i < clut.size(); ++i)
        clut[i] = static_cast<std::uint16_t>(0x1234 + 0x0F0F * i);
    Bytes palette(512);
    for (std::size_t i = 0; i < clut.size(); ++i)
        put_le16(palette.data() + 2 * i, clut[i]);
    TimImage image;
    image.flags = 0x08;
    image.clut = clut;
    image.stored_width = 256;
    image.height = 2048;
    const Bytes header = tim_bytes(image);  // no pixels: the headers only
    // Pixels whose output crosses the 2 GiB mark, and the last ones.
    const std::uint64_t pixels_at = header.size();
    const Part across{pixels_at + (2 * gib - tiff_header15_size) / 4 - 512, random_bytes(1024, 4)};
    const Part last{pixels_at + pixel_bytes - 1024, random_bytes(1024, 5)};
    ASSERT_NO_FATAL_FAILURE(write_sparse(dir.file("PIC.TIM"), pixels_at + pixel_bytes, {{0, header}, across, last}));
    ASSERT_TRUE(write_file(dir.file("PIC.TIF"), {'o', 'l', 'd'}));

    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, console_start() + line_info("PIC.TIM", 4, 0, 1024, 2048) +
                         line_converting("PIC.TIM", "PIC.TIF") + line_done());
    EXPECT_EQ(dir.entries(), (Names{"PIC.TIF", "PIC.TIM"}));
    ASSERT_EQ(fs::file_size(dir.file("PIC.TIF")), size);

    Bytes tiff_header(tiff_header15_size);
    tiff_build_header15(1024, 2048, tiff_header.data());
    const auto output_at = [&](const Part& p) { return tiff_header15_size + 4 * (p.at - pixels_at); };
    ExpectedOutput check(size, reference_colour(clut[0]),
                         {{0, tiff_header},
                          {output_at(across), reference_pixels(0, 256, across.bytes, palette.data())},
                          {output_at(last), reference_pixels(0, 256, last.bytes, palette.data())}});
    std::FILE* f = std::fopen(dir.file("PIC.TIF").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> buf(mib);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        check.feed(buf.data(), n);
    std::fclose(f);
    EXPECT_EQ(check.verdict(), "");
}

}  // namespace
