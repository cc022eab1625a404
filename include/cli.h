// Command-line front end: name derivation, console messages, the conversion
// steps the driver runs, and the driver itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tim.h"

// Path pieces. Separators are '/', ':' and '\', byte by byte.
std::string path_directory(const std::string& path);
std::string path_stem(const std::string& path);
std::string path_extension(const std::string& path);

// Names built from the one argument: directory + stem + extension (".TIM"
// when there is none), and stem + ".TIF"; both upper-cased.
std::string build_in_name(const std::string& argument);
std::string build_out_name(const std::string& argument);
std::string upper_ascii(std::string s);

// Opens name for binary reading; when no file of that spelling exists, each
// '/'-separated component is matched against its directory ignoring ASCII
// case. resolved receives the path actually opened.
std::FILE* open_input_any_case(const std::string& name, std::string* resolved);

// Console texts, Shift JIS encoded.
extern const char msg_banner[];
extern const char msg_copyright[];
extern const char msg_usage1[];
extern const char msg_usage2[];
extern const char msg_usage3[];
extern const char msg_usage4[];
extern const char msg_cannot_open[];
extern const char msg_not_convertible[];
extern const char msg_bad_structure[];
extern const char msg_image_info[];
extern const char msg_unsupported[];
extern const char msg_converting[];
extern const char msg_cannot_create[];
extern const char msg_done[];

// What the TIM headers say about an image.
struct TimInfo {
    TimMode mode;
    std::uint16_t stored_width;
    std::uint16_t pixel_width;
    std::uint16_t height;
};

enum IdentifyResult { identify_ok, identify_not_tim, identify_bad_structure, identify_read_error };

// Reads the TIM headers up to the first pixel byte.
IdentifyResult identify_tim(std::FILE* in, TimInfo* info);

// Writes the header for a supported mode (0-3), then the converted pixels.
ConvertResult write_tiff(const TimInfo& info, std::FILE* in, std::FILE* out);

void print_usage(const char* program_path);

// The whole run: returns the exit status (0 done, 1 usage or unusable
// input, 2 a file that cannot be opened, created or written).
int timtotiff_main(int argc, char** argv);
