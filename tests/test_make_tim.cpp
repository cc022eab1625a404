// make_tim and the pattern it writes: files whose headers agree with their
// rows at every width, and a command line that refuses what it cannot write.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "support.h"
#include "tim.h"

namespace {

std::string make_tim_exe() { return MAKE_TIM_EXE; }

// The width a reader shows for a row of w pixels: mode 0 rows hold 4 pixels
// per 16-bit unit and mode 1 rows 2, so those are rounded up.
unsigned shown_width(int mode, unsigned w)
{
    return mode == 0 ? (w + 3) / 4 * 4 : mode == 1 ? (w + 1) / 2 * 2 : w;
}

std::vector<unsigned> widths_of(int mode)
{
    std::vector<unsigned> v;
    for (unsigned w = 0; w <= 40; ++w)
        v.push_back(w);
    for (unsigned w : {101u, 255u, 257u, 1023u, 1025u})
        v.push_back(w);
    v.push_back(tim_max_pixel_width(mode) - 1);
    v.push_back(tim_max_pixel_width(mode));
    return v;
}

// Every width of every mode: the stored width gives the pixel width back,
// and converting all the rows fills exactly the strip the header declares.
TEST(MakeTim, RowsFillWholeUnitsAtEveryWidth)
{
    for (int mode = 0; mode < 4; ++mode) {
        for (unsigned w : widths_of(mode)) {
            const std::uint16_t height = w > 1100 ? 1 : 9;  // the bars shift every 8 rows
            const TimImage image = tim_pattern(mode, static_cast<std::uint16_t>(w), height);
            const Bytes file = tim_bytes(image);
            SCOPED_TRACE("mode " + std::to_string(mode) + " width " + std::to_string(w));

            std::FILE* in = stream_of(file);
            TimInfo info{};
            ASSERT_EQ(identify_tim(in, &info), identify_ok);
            EXPECT_EQ(info.mode, mode);
            EXPECT_EQ(info.height, height);
            EXPECT_EQ(info.pixel_width, shown_width(mode, w));
            // The image block's length covers its header and every row.
            const std::size_t image_block = file.size() - 12 - image.pixels.size();
            EXPECT_EQ(get_le32(&file[image_block]), 12 + image.pixels.size());
            EXPECT_EQ(image.pixels.size(), 2u * info.stored_width * height);

            std::FILE* out = scratch_stream();
            ASSERT_EQ(convert_pixels(mode, info.stored_width, in, out), convert_ok);
            const Bytes pixels = stream_contents(out);
            std::fclose(in);
            std::fclose(out);
            const std::size_t sample = mode == 3 ? 3 : 2;
            ASSERT_EQ(pixels.size(), sample * info.pixel_width * height);

            for (unsigned y = 0; y < height && w > 0; ++y) {
                const std::size_t row = y * sample * info.pixel_width;
                if (mode == 3) {
                    // The gradient's first column: no red, full blue, in every row.
                    EXPECT_EQ(pixels[row], 0) << "row " << y;
                    EXPECT_EQ(pixels[row + 2], 255) << "row " << y;
                } else if (mode < 2) {
                    // What pads the last unit shows CLUT entry 0.
                    const OutColour padding = convert_colour(image.clut[0]);
                    for (unsigned x = w; x < info.pixel_width; ++x)
                        EXPECT_EQ(get_le16(&pixels[row + 2 * x]), padding) << "row " << y << " x " << x;
                }
            }
        }
    }
}

std::vector<std::string> make_tim_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{make_tim_exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

struct ExampleCase {
    const char* file;
    int mode;
    std::uint16_t width;
    std::uint16_t height;
};

// The examples are make_tim's output, so it can make their like at any size.
TEST(MakeTim, WritesTheExamples)
{
    const ExampleCase cases[] = {
        {"bars4.tim", 0, 64, 32}, {"ramp8.tim", 1, 128, 64}, {"grad16.tim", 2, 96, 64}, {"grad24.tim", 3, 96, 64}};
    for (const ExampleCase& c : cases) {
        ScratchDir dir;
        const RunResult r = run_program(make_tim_exe(),
                                        make_tim_argv({std::to_string(c.mode), std::to_string(c.width),
                                                       std::to_string(c.height), "out.tim"}),
                                        dir.path());
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(read_file(dir.file("out.tim")), read_file(std::string(EXAMPLES_DIR) + "/" + c.file)) << c.file;
    }
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;  // FILE is appended when there are three
    int status;
    const char* err;  // a part of what standard error says
};

const ArgumentCase argument_cases[] = {
    {"mode0_exact", {"0", "64", "2"}, 0, ""},
    {"mode3_odd_width", {"3", "101", "2"}, 0, ""},
    {"mode2_widest", {"2", "65535", "1"}, 0, ""},
    {"mode0_rounded_up", {"0", "5", "2"}, 0, "8 pixels wide, the last 3 of colour 0"},
    {"mode1_rounded_up", {"1", "7", "1"}, 0, "8 pixels wide, the last 1 of colour 0"},
    {"empty_image", {"2", "0", "0"}, 0, ""},
    {"mode_4", {"4", "8", "8"}, 1, "MODE"},
    {"mode_word", {"x", "8", "8"}, 1, "MODE"},
    {"mode_empty", {"", "8", "8"}, 1, "MODE"},
    {"width_negative", {"1", "-2", "8"}, 1, "PIXEL_WIDTH"},
    {"width_with_letter", {"1", "8x", "8"}, 1, "PIXEL_WIDTH"},
    {"width_with_space", {"1", " 8", "8"}, 1, "PIXEL_WIDTH"},
    {"width_with_plus", {"1", "+8", "8"}, 1, "PIXEL_WIDTH"},
    {"mode0_past_widest", {"0", "65533", "1"}, 1, "0 to 65532"},
    {"mode1_past_widest", {"1", "65535", "1"}, 1, "0 to 65534"},
    {"mode2_past_widest", {"2", "65536", "1"}, 1, "0 to 65535"},
    {"mode3_past_widest", {"3", "21845", "1"}, 1, "0 to 21844"},
    {"width_overflows_long", {"2", "99999999999999999999", "1"}, 1, "PIXEL_WIDTH"},
    {"height_past_16_bits", {"2", "8", "65536"}, 1, "HEIGHT"},
    {"block_past_32_bits", {"2", "65535", "65535"}, 1, "more than a TIM image block holds"},
    {"no_arguments", {}, 1, "usage: make_tim"},
    {"five_arguments", {"2", "8", "8", "a.tim", "b.tim"}, 1, "usage: make_tim"},
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

class MakeTimArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(MakeTimArguments, WriteOrRefuse)
{
    const ArgumentCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = c.args;
    if (args.size() == 3)
        args.push_back("out.tim");
    const RunResult r = run_program(make_tim_exe(), make_tim_argv(args), dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status == 0) {
        const TimImage image = tim_pattern(std::stoi(c.args[0]), static_cast<std::uint16_t>(std::stoul(c.args[1])),
                                           static_cast<std::uint16_t>(std::stoul(c.args[2])));
        EXPECT_EQ(read_file(dir.file("out.tim")), tim_bytes(image));
        if (std::string(c.err).empty()) {
            EXPECT_EQ(r.err, "");
        }
    } else {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MakeTimArguments, ::testing::ValuesIn(argument_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
