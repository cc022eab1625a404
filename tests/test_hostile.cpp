// Damaged, truncated and mislabelled inputs, end to end: each gets its
// message and status, leaves no output behind and is not changed.
#include <filesystem>

#include "cli_support.h"

namespace {

// Feeds damaged TIM files to the converter program and checks exit status, console text and the
// folder's contents afterwards. The helpers build byte strings field by field, hostile_cases()
// collects them with their expected outcome, and one parameterised test runs every entry in a
// scratch folder of its own. Inputs that need their own setup or expected bytes, such as a
// directory in place of the file, stand as single tests below the table. The expected messages and
// TIFF bytes come from the shared support helpers.
enum class Outcome { not_convertible, bad_structure, cannot_open, unsupported, converted };

// One row of the table. The outcome picks the checks that the test makes; depth, mode, x and y are
// read for unsupported alone and stay 0 elsewhere.
struct HostileCase {
    std::string name;
    Bytes file;
    Outcome outcome;
    int depth = 0;  // for the information line of unsupported modes
    int mode = 0;
    int x = 0;
    int y = 0;
};

// Lowest byte first, each cast keeping the low 8 bits: 525 is 0x20D and gives 0D 02 00 00.
Bytes le32(std::uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

const Bytes image_header{0x0C, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x01, 0x00};  // W 2, H 1

// The length field and the real amount of CLUT data are set apart, so a file can claim more than
// it holds: 0xFFFFFFFF over 600 bytes. The two agree when bnum is 12 + data_length, 12 being the
// block's own header. The CLUT's size fields say 256 by 1 whatever the data.
Bytes clut_file(std::uint32_t bnum, std::size_t data_length)
{
    return cat({{0x10, 0, 0, 0, 0x09, 0, 0, 0}, le32(bnum), {0, 0, 0, 0, 0, 1, 1, 0},
                random_bytes(data_length, bnum), image_header, {1, 2, 3, 4}});
}

std::vector<HostileCase> hostile_cases()
{
    // A short or empty pixel area is no structural error: 65535 by 65535 with two pixel bytes
    // still counts as converted, as long as the headers are whole.
    std::vector<HostileCase> cases{
        {"empty", {}, Outcome::not_convertible},
        {"wrong_id", {0x11, 0, 0, 0, 2, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 9, 9}, Outcome::not_convertible},
        {"id_only", {0x10}, Outcome::not_convertible},
        {"bnum_0", clut_file(0, 0), Outcome::bad_structure},
        {"bnum_11", clut_file(11, 0), Outcome::bad_structure},
        {"bnum_12", clut_file(12, 0), Outcome::converted},
        {"bnum_524", clut_file(524, 512), Outcome::converted},
        {"bnum_525", clut_file(525, 513), Outcome::converted},
        {"bnum_max", clut_file(0xFFFFFFFF, 600), Outcome::bad_structure},
        // The mode decides whether there is a CLUT, not the flag.
        {"clut_flag_without_clut", cat({{0x10, 0, 0, 0, 0x0A, 0, 0, 0}, image_header, {1, 2, 3, 4}}), Outcome::converted},
        {"clut_without_flag", cat({{0x10, 0, 0, 0, 0x01, 0, 0, 0}, le32(14), {0, 0, 0, 0, 1, 0, 1, 0, 0xFF, 0x7F},
                                   image_header, {0, 0, 0, 0}}),
         Outcome::converted},
        {"width_0", cat({{0x10, 0, 0, 0, 2, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, {1, 2}}), Outcome::converted},
        {"height_0", cat({{0x10, 0, 0, 0, 2, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}, {1, 2}}), Outcome::converted},
        {"both_65535", cat({{0x10, 0, 0, 0, 2, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 2}}),
         Outcome::converted},
    };
    // Modes 4 to 7 leave the flag bit 0x08 clear and carry no CLUT, so the image header follows at
    // byte 8. The information line is expected to show depth 255 and the stored size as it stands,
    // 48 by 16.
    for (int mode = 4; mode < 8; ++mode)
        cases.push_back({"mode_" + std::to_string(mode),
                         cat({{0x10, 0, 0, 0, static_cast<unsigned char>(mode), 0, 0, 0}, le32(20), {0, 0, 0, 0},
                              {0x30, 0x00, 0x10, 0x00}, Bytes(8, 0)}),
                         Outcome::unsupported, 255, mode, 0x30, 0x10});

    // Truncation points inside the headers of a mode-1 file (header 0-7,
    // CLUT header 8-19, CLUT data 20-531, image header 532-543) and every
    // one inside those of a mode-2 file.
    const Bytes clut_tim = tim_bytes(tim_pattern(1, 4, 2));  // 8 + 12 + 512 + 12 header bytes
    const Bytes direct_tim = tim_bytes(tim_pattern(2, 4, 2));
    // With fewer than 8 bytes the file header itself is incomplete, which is reported as not
    // convertible; from 8 bytes on a cut is a structure error.
    for (std::size_t n = 1; n < 8; ++n)
        cases.push_back({"cut_" + std::to_string(n), Bytes(clut_tim.begin(), clut_tim.begin() + static_cast<long>(n)),
                         Outcome::not_convertible});
    // The cuts sit on both sides of the field borders: 11 and 12 around the end of the block
    // length, 19 and 20 around the CLUT header's, 531 and 532 around the palette's. 543 is one
    // byte short of a whole image header.
    for (std::size_t n : {8, 11, 12, 19, 20, 100, 531, 532, 535, 536, 543}) {
        cases.push_back({"clut_cut_" + std::to_string(n),
                         Bytes(clut_tim.begin(), clut_tim.begin() + static_cast<long>(n)), Outcome::bad_structure});
    }
    for (std::size_t n = 8; n < 20; ++n)
        cases.push_back({"direct_cut_" + std::to_string(n),
                         Bytes(direct_tim.begin(), direct_tim.begin() + static_cast<long>(n)), Outcome::bad_structure});
    return cases;
}

// GoogleTest finds this by argument lookup and uses it in failure messages in place of a dump of
// the object's bytes.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.file.size() << " bytes)";
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, IsToldAndHarmsNothing)
{
    const HostileCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("BAD.TIM"), c.file));
    const RunResult r = run_timtotiff(dir, {"bad"});
    const std::string start = console_start();
    switch (c.outcome) {
    case Outcome::not_convertible:
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, start + line_not_convertible("BAD.TIM"));
        break;
    case Outcome::bad_structure:
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, start + line_bad_structure("BAD.TIM"));
        break;
    case Outcome::cannot_open:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, start + line_cannot_open("BAD.TIM"));
        break;
    case Outcome::unsupported:
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, start + line_info("BAD.TIM", c.depth, c.mode, c.x, c.y) + line_unsupported("BAD.TIM"));
        break;
    case Outcome::converted:
        EXPECT_EQ(r.status, 0);
        // Only the tail is compared, since the table holds no dimensions for converted rows from
        // which to build the information line.
        EXPECT_EQ(r.out.substr(r.out.size() - line_done().size()), line_done());
        EXPECT_EQ(read_file(dir.file("BAD.TIF")), expected_tiff_of_file(c.file));
        break;
    }
    EXPECT_EQ(read_file(dir.file("BAD.TIM")), c.file);
    // The exact list of names also catches a partial output or a temporary file left behind.
    if (c.outcome == Outcome::converted)
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"BAD.TIF", "BAD.TIM"}));
    else
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"BAD.TIM"}));
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(HostileOutput, ClutLongerThanThePaletteStillFindsTheImage)
{
    // 513 CLUT bytes: the first 512 are the palette, the image header comes
    // right behind the block, and its pixels index the palette.
    ScratchDir dir;
    Bytes clut = random_bytes(513, 7);
    // The block length is 525, which puts the image header at the odd offset 8 + 525 = 533. The
    // CLUT's size fields are all zero here, so the length alone has to lead there.
    const Bytes file = cat({{0x10, 0, 0, 0, 0x09, 0, 0, 0}, le32(12 + 513), Bytes(8, 0), clut, image_header,
                            {0x00, 0xFF, 0x80, 0x01}});
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), file));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    // Two stored 16-bit units of 8-bit indices make four pixels. Index 0xFF takes palette bytes
    // 510 and 511, so the extra byte 512 must not show in the output.
    Bytes want = tiff_layout::header15(4, 1);
    const Bytes pixels = reference_pixels(1, 2, {0x00, 0xFF, 0x80, 0x01}, clut.data());
    want.insert(want.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), want);
}

// The stored width 0x01E0 is 480 units of two bytes, and at three bytes a pixel that is 320
// pixels; the height 0xF0 is 240. The file ends right after these 20 header bytes.
TEST(HostileOutput, HeaderOnlyInputGivesHeaderOnlyOutput)
{
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01, 0xF0, 0x00}));
    EXPECT_EQ(run_timtotiff(dir, {"pic"}).status, 0);
    EXPECT_EQ(read_file(dir.file("PIC.TIF")), tiff_layout::header24(320, 240));
}

// The name exists but cannot be read as a file, so it must give the same message and status 2 as a
// missing one, and the directory must stay.
TEST(HostileInput, ADirectoryIsNotAFile)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("PIC.TIM"));
    const RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"PIC.TIM"}));
}

TEST(HostileInput, MissingFileAndOverlongName)
{
    ScratchDir dir;
    RunResult r = run_timtotiff(dir, {"pic"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open("PIC.TIM"));
    // 300 characters exceed the 255 bytes that common file systems allow for a name, so the open
    // fails. The message must still carry the whole name, in capitals and with its extension.
    const std::string name(300, 'n');
    r = run_timtotiff(dir, {name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, console_start() + line_cannot_open(std::string(300, 'N') + ".TIM"));
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
