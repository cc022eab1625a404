// The run of the program, start to end: banner, argument check, names,
// identification, the information line, the conversion, and one message and
// exit status for whatever ended it.
#include "cli/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/console.h"
#include "cli/messages.h"
#include "cli/pipeline.h"
#include "platform/lookup.h"
#include "platform/output.h"
#include "platform/process.h"
#include "text/ascii.h"
#include "text/paths.h"

namespace {

constexpr int status_done = 0;
constexpr int status_unusable = 1;
constexpr int status_file_error = 2;

// The output, held here and handed to every call that acts on it. Static:
// its names are large, and nothing of the run is allocated.
Output output;

// %d in the information line shows a 16-bit value as signed.
int as_signed16(std::uint16_t v)
{
    return static_cast<std::int16_t>(v);
}

// "-" and "?" begin a switch everywhere, "/" only where it does not begin
// an absolute path. Only the first byte counts.
bool is_switch(const char* argument)
{
    const char first = argument[0];
    return first == '-' || first == '?' || (first == '/' && files_slash_begins_a_switch);
}

int fail(const Message& message, const Name& name, int status)
{
    console_say(message, &name);
    return status;
}

// The input, once it is known to be a TIM to convert.
struct Input {
    std::FILE* stream;
    TimInfo info;
};

void close_input(Input* in)
{
    if (in->stream)
        std::fclose(in->stream);
    in->stream = nullptr;
}

// Back to the first pixel, for a conversion that has to be done again: the
// headers are read once more from the start (which a pipe cannot give),
// so the run that needs no second one asks nothing for it. They must say
// what they said the first time, or the TIFF would not match its header.
bool back_to_pixels(std::FILE* in, const TimInfo& info)
{
    TimInfo again{};
    return std::fseek(in, 0, SEEK_SET) == 0 && identify_tim(in, &again) == identify_ok && again.mode == info.mode &&
           again.stored_width == info.stored_width && again.height == info.height;
}

// After the output could not be written or put in place: where that was for
// want of room beside it, the platform may offer the output's own place
// instead, given the TIFF's size, found by reading the input to its end.
// True with the output open again for the whole TIFF; false with it
// discarded (also when the input cannot be read to size it).
bool retry_in_place(OutputFailure failure, Input* in)
{
    std::uint64_t size = 0;
    const bool sized = back_to_pixels(in->stream, in->info) && tiff_size(in->info, in->stream, &size) &&
                       back_to_pixels(in->stream, in->info);
    if (sized && files_retry_in_place(&output, failure, size))
        return true;
    files_discard_output(&output);
    return false;
}

// Writes the TIFF and puts it in place, again in place where the platform
// offers that after a failure. The status of the run.
int convert(Input* in, const Name& in_name, const Name& out_name)
{
    for (;;) {
        const ConvertResult result = write_tiff(in->info, in->stream, output.stream);
        if (result == convert_read_error) {
            files_discard_output(&output);
            close_input(in);
            return fail(msg_cannot_open, in_name, status_file_error);
        }
        OutputFailure failure{};
        if (result == convert_ok) {
            if (files_finish_output(&output, &failure))
                return status_done;
        } else {
            failure = files_write_failure(output);
        }
        if (!retry_in_place(failure, in)) {
            close_input(in);
            return fail(msg_cannot_create, out_name, status_file_error);
        }
    }
}

// From the input found to the end: identification, the information line,
// the output and the conversion.
int convert_input(Input* in, const Name& in_name, const Name& out_name, bool out_fits)
{
    switch (identify_tim(in->stream, &in->info)) {
    case identify_ok: break;
    case identify_not_tim: return fail(msg_not_convertible, in_name, status_unusable);
    case identify_bad_structure: return fail(msg_bad_structure, in_name, status_unusable);
    case identify_read_error: return fail(msg_cannot_open, in_name, status_file_error);
    }
    const TimInfo& info = in->info;
    console_say(msg_image_info, &in_name, tim_bit_depth(info.mode), info.mode, as_signed16(info.pixel_width),
                as_signed16(info.height));
    if (info.mode >= 4)
        return fail(msg_unsupported, in_name, status_unusable);

    console_say(msg_converting, &in_name, &out_name);
    // The messages so far must not wait for a conversion that may block
    // (a FIFO without a reader) or be interrupted.
    console_flush();

    if (!out_fits) {
        close_input(in);
        return fail(msg_cannot_create, out_name, status_file_error);
    }
    OutputFailure failure{};
    if (!files_create_output(&output, out_name, in->stream, &failure) && !retry_in_place(failure, in)) {
        close_input(in);
        return fail(msg_cannot_create, out_name, status_file_error);
    }
    const int status = convert(in, in_name, out_name);
    if (status == status_done) {
        // Both files are closed before the last message.
        close_input(in);
        console_say(msg_done);
    }
    return status;
}

// The run for its one argument, from the names on.
int convert_argument(char* argument)
{
    Name typed[2];
    const int typed_count = typed_in_names(typed, argument, files_separators);
    Name in_name;
    Name out_name;
    const bool in_fits = build_in_name(&in_name, argument, files_separators);
    const bool out_fits = build_out_name(&out_name, argument, files_separators);
    // A name too long for the system is still shown whole, from the pieces
    // of the argument, which from here on is needed only for that: it is
    // upper-cased in place as the name is.
    if (!in_fits || !out_fits)
        upper_ascii(argument, std::strlen(argument));
    if (!in_fits)
        return fail(msg_cannot_open, in_name, status_file_error);

    Input in{};
    in.stream = files_open_input(in_name, typed, typed_count);
    if (!in.stream)
        return fail(msg_cannot_open, in_name, status_file_error);
    // Buffered, so the headers come from the first read or two; the pixels
    // move in large chunks, read past the buffer straight into the
    // program's own.
    std::setvbuf(in.stream, nullptr, _IOFBF, BUFSIZ);
    const int status = convert_input(&in, in_name, out_name, out_fits);
    close_input(&in);
    return status;
}

}  // namespace

void print_usage(const char* program_path)
{
    Name stem;
    name_join(&stem, {path_stem(program_path ? program_path : "", files_separators)});
    console_say(msg_usage1, &stem);
    console_say(msg_usage2);
    console_say(msg_usage3);
    console_say(msg_usage4);
}

int timtotiff_main(int argc, char** argv)
{
    files_start();
    console_start();
    console_say(msg_banner);
    console_say(msg_copyright);
    if (argc != 2 || is_switch(argv[1])) {
        print_usage(argc > 0 ? argv[0] : nullptr);
        return status_unusable;
    }
    return convert_argument(argv[1]);
}
