// The program's output read by the TIFF reference library and its tools:
// every tag as declared, and every sample what the TIM image says it is.
#include <tiffio.h>

#include <cstdarg>
#include <string>

#include "cli_support.h"

namespace {

// Shared by the handler and the fixture because libtiff's handlers are plain functions with no
// argument for a test's own data.
std::string tiff_complaints;

// Has the signature libtiff wants for both its error and its warning handler, so either kind of
// message ends up in the same string. The module name may be null.
void complain(const char* module, const char* fmt, va_list ap)
{
    char buf[1024];
    // Cuts a message longer than 1023 characters instead of overrunning buf.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    tiff_complaints += std::string(module ? module : "") + ": " + buf + "\n";
}

// Runs once per TIM mode, 0 to 3. Any error or warning libtiff raises during the body fails the
// test in TearDown, even where the body itself would have passed.
class LibTiff : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // The string outlives each test, so without this one mode's complaints would also fail the
        // next.
        tiff_complaints.clear();
        TIFFSetErrorHandler(complain);
        TIFFSetWarningHandler(complain);
    }
    void TearDown() override { EXPECT_EQ(tiff_complaints, ""); }
};

// The sample a TIM colour must become, from its fields: blue in bits 0-4,
// red in 5-9, green in 10-14.
std::uint16_t sample_of(std::uint16_t tim)
{
    // Bit 15 of the TIM word is dropped by the masks, so no sample exceeds 32767. Pure red,
    // 0x001F, becomes 31 << 5 = 992; pure blue, 0x7C00, becomes 31.
    const unsigned red = tim & 31;
    const unsigned green = (tim >> 5) & 31;
    const unsigned blue = (tim >> 10) & 31;
    return static_cast<std::uint16_t>(blue | red << 5 | green << 10);
}

// The TIM's pixels, one colour word per pixel (modes 0-2) or RGB bytes.
std::vector<std::uint32_t> decode_tim(const TimImage& t)
{
    std::vector<std::uint32_t> v;
    const int mode = t.flags & 7;
    for (std::size_t i = 0; i < t.pixels.size(); ++i) {
        const unsigned b = t.pixels[i];
        if (mode == 0) {
            // The low four bits are the left pixel: byte 0x21 gives colour 1, then colour 2.
            v.push_back(sample_of(t.clut[b & 15]));
            v.push_back(sample_of(t.clut[b >> 4]));
        } else if (mode == 1) {
            v.push_back(sample_of(t.clut[b]));
        } else if (mode == 2) {
            // Low byte first, and the inner ++i uses up the second byte, so the pixel data must
            // hold an even number of bytes. Bytes 0x1F 0x00 make 0x001F, sample 992.
            v.push_back(sample_of(static_cast<std::uint16_t>(b | t.pixels[++i] << 8)));
        } else {
            v.push_back(b);
        }
    }
    return v;
}

TEST_P(LibTiff, ReadsEveryTagAndSample)
{
    const int mode = GetParam();
    const std::uint16_t width = 48;
    const std::uint16_t height = 10;
    ScratchDir dir;
    const TimImage image = tim_pattern(mode, width, height);
    ASSERT_TRUE(write_file(dir.file("PIC.TIM"), tim_bytes(image)));
    ASSERT_EQ(run_timtotiff(dir, {"pic"}).status, 0);

    TIFF* tif = TIFFOpen(dir.file("PIC.TIF").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField is variadic and writes through these pointers unchecked, so each variable must
    // have exactly the type libtiff uses for its tag: 32 bits for the sizes, 16 for the short
    // tags, float for the resolutions.
    std::uint32_t w = 0, h = 0, rows = 0;
    std::uint16_t bits = 0, spp = 0, photometric = 0, planar = 0, unit = 0;
    float xres = 0, yres = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    // The defaulted call also succeeds when the tag is absent, giving inches then.
    EXPECT_TRUE(TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
    // These arrays belong to libtiff and are valid only until TIFFClose.
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(rows, height);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    if (mode == 3) {
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(spp, 3);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_FLOAT_EQ(xres, 72.0f);
        EXPECT_FLOAT_EQ(yres, 72.0f);
        EXPECT_EQ(offsets[0], 494u);
        // 3 * 48 * 10 = 1440 bytes, one byte per sample.
        EXPECT_EQ(counts[0], 3u * width * height);
        std::uint32_t size = 0;
        void* data = nullptr;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &size, &data));
        EXPECT_EQ(size, 278u);
    } else {
        std::uint16_t max_sample = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &max_sample));
        // The largest 15-bit sample, all three fields at 31.
        EXPECT_EQ(max_sample, 32767);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(spp, 1);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
        EXPECT_FLOAT_EQ(xres, 54.0f);
        EXPECT_FLOAT_EQ(yres, 72.0f);
        EXPECT_EQ(offsets[0], 512u);
        EXPECT_EQ(counts[0], 2u * width * height);
    }

    const tmsize_t strip_size = TIFFStripSize(tif);
    std::vector<unsigned char> strip(static_cast<std::size_t>(strip_size));
    // A short read or an error (-1) stops the test here, before the samples are compared.
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, strip.data(), strip_size), strip_size);
    const std::vector<std::uint32_t> want = decode_tim(image);
    std::vector<std::uint32_t> got;
    if (mode == 3) {
        got.assign(strip.begin(), strip.end());
    } else {
        // libtiff hands 16-bit samples over in the host's byte order.
        const auto* samples = reinterpret_cast<const std::uint16_t*>(strip.data());
        // Two bytes per sample: 960 bytes give 480 values, one per pixel, as decode_tim does.
        got.assign(samples, samples + strip.size() / 2);
    }
    // Vector equality checks the number of samples as well as their values.
    EXPECT_EQ(got, want);
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Modes, LibTiff, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

// libtiff's own tools read the files without a word of complaint.
TEST(LibTiffTools, InfoAndDumpAreSilent)
{
    if (std::string(TIFFINFO_EXE).empty() || std::string(TIFFDUMP_EXE).empty())
        GTEST_SKIP() << "tiffinfo and tiffdump were not found when this build was configured (install libtiff-tools)";
    ScratchDir dir;
    for (int mode = 0; mode < 4; ++mode) {
        // All modes share one folder, so each gets its own file name.
        const std::string name = "M" + std::to_string(mode);
        ASSERT_TRUE(write_file(dir.file(name + ".TIM"), tim_bytes(tim_pattern(mode, 40, 6))));
        ASSERT_EQ(run_timtotiff(dir, {name}).status, 0);
        const std::string tiff = dir.file(name + ".TIF");
        // With -D tiffinfo reads the image data too, not just the tags; -s lists the strip offsets
        // looked for below.
        for (const std::vector<std::string>& argv : {std::vector<std::string>{TIFFINFO_EXE, "-D", "-s", tiff},
                                                     std::vector<std::string>{TIFFDUMP_EXE, tiff}}) {
            const RunResult r = run_program(argv[0], argv, dir.path());
            EXPECT_EQ(r.status, 0) << argv[0] << " " << tiff;
            EXPECT_EQ(r.err, "") << argv[0] << " " << tiff;
            EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
            // The strip offset, which differs between RGB and 16-bit output, must appear in what
            // each tool prints.
            EXPECT_NE(r.out.find(mode == 3 ? "494" : "512"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
