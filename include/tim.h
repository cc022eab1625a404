// TIM input: the reader of the file, CLUT and image block headers, the mode
// table, and the pixel conversion into TIFF sample data.
//
// TIM layout (all numbers little-endian):
//   0   1  ID, 0x10
//   1   3  version and reserved bytes (not examined)
//   4   4  flags; bits 0-2 of the first byte are the pixel mode
//   8   .. CLUT block (modes 0 and 1 only):
//          bnum(4) DX(2) DY(2) entries(2) rows(2), then bnum-12 bytes of colours
//   ..  .. image block: bnum(4) DX(2) DY(2) W(2) H(2), then the pixels
// W is the row length in 16-bit units, H the number of rows.
#pragma once

#include <cstdint>
#include <cstdio>

// Pixel mode, bits 0-2 of the flags byte: 0 = 4-bit CLUT, 1 = 8-bit CLUT,
// 2 = 16-bit direct, 3 = 24-bit direct, 4 = mixed, 5-7 undefined.
using TimMode = int;

// TIM colour word: red bits 0-4, green 5-9, blue 10-14, semi-transparency 15.
using TimColour = std::uint16_t;

// Output colour word: blue bits 0-4, red 5-9, green 10-14, bit 15 clear.
using OutColour = std::uint16_t;

constexpr int tim_id = 0x10;
constexpr std::size_t palette_size = 512;

// 256 CLUT entries, entry i in bytes 2i (low) and 2i+1 (high). Entries the
// file does not supply stay 0.
extern unsigned char palette_area[palette_size];

// Scratch into which each header field of the TIM file is read.
extern unsigned char field_buffer[4];

// Returns the mode (0-7), or -1 when the file is not a TIM file: wrong ID
// byte, fewer than 8 header bytes, or a stream that cannot be positioned.
int tim_read_header(std::FILE* in);

// Reads the CLUT block into palette_area (the first 512 bytes of its data;
// any more are passed over). Returns 0, or -1 when the block header is
// incomplete, its length is below 12, or the stream cannot be positioned.
int tim_read_clut(std::FILE* in);

// Reads the image block header. Returns 0 with the stored width and the
// height filled in, or -1 when the header is incomplete or cannot be skipped.
int tim_read_image_header(std::FILE* in, std::uint16_t* stored_width, std::uint16_t* height);

int tim_bit_depth(TimMode mode);
std::uint16_t tim_pixel_width(TimMode mode, std::uint16_t stored_width);

// What the TIM headers say about an image.
struct TimInfo {
    TimMode mode;
    std::uint16_t stored_width;
    std::uint16_t pixel_width;
    std::uint16_t height;
};

enum IdentifyResult { identify_ok, identify_not_tim, identify_bad_structure, identify_read_error };

// Reads the TIM headers up to the first pixel byte, telling a read error
// apart from a file that is short or not a TIM file.
IdentifyResult identify_tim(std::FILE* in, TimInfo* info);

OutColour convert_colour(TimColour v);

enum ConvertResult { convert_ok, convert_read_error, convert_write_error };

// Converts everything from the input's current position to its end and
// appends it to the output: modes 0-2 as one OutColour word per pixel,
// mode 3 as the RGB bytes of each row (see convert.cpp for row fill bytes).
ConvertResult convert_pixels(TimMode mode, std::uint16_t stored_width, std::FILE* in, std::FILE* out);

// The number of bytes convert_pixels writes for input_bytes bytes of pixels.
std::uint64_t converted_size(TimMode mode, std::uint16_t stored_width, std::uint64_t input_bytes);

// Reads from the input's current position to its end and counts the bytes.
// False on a read error.
bool count_to_end(std::FILE* in, std::uint64_t* bytes);
