// The run of the program, start to end: banner, argument check, names,
// identification, the information line, the conversion, and one message and
// exit status for whatever ended it. Each step returns how the run ends, or
// that it goes on; finish() is the one place that closes what is open and
// says the last message.
#include "cli/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/console.h"
#include "cli/messages.h"
#include "platform/lookup.h"
#include "platform/output.h"
#include "platform/process.h"
#include "text/ascii.h"
#include "text/paths.h"
#include "tim/pipeline.h"

namespace {

constexpr int status_done = 0;
constexpr int status_unusable = 1;
constexpr int status_file_error = 2;

// How a run ends: its status and the one message that says so, with the
// name that message quotes (none for the last line of a good run).
struct Outcome {
    int status;
    const Message* message;
    const Name* name;
};

// All that a run holds, from the names on. Static: its names are large,
// and nothing of the run is allocated. The small fields come first, on the
// page where the first name starts: each name's start is a page of its own.
struct Run {
    int typed_count;
    bool out_fits;
    std::FILE* in;  // the input, once found
    TimInfo info;   // what its headers say, once read
    Name typed[2];  // the input name as the argument spells it
    Name in_name;   // the built, upper-cased names the messages quote
    Name out_name;
};

Run the_run;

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
    return first == '-' || first == '?' || (first == '/' && process_slash_begins_a_switch);
}

// What the platform calls to write the TIFF, as often as the output needs.
class TiffWriter final : public OutputWriter {
public:
    explicit TiffWriter(const Run& run) : run_(run) {}
    Written write(std::FILE* out) override
    {
        switch (write_tiff(run_.info, run_.in, out)) {
        case convert_ok: return written;
        case convert_read_error: return input_unreadable;
        case convert_write_error: break;
        }
        return output_unwritable;
    }
    bool start_again() override { return tiff_start_again(run_.info, run_.in); }
    bool size(std::uint64_t* bytes) override
    {
        return tiff_start_again(run_.info, run_.in) && tiff_size(run_.info, run_.in, bytes) &&
               tiff_start_again(run_.info, run_.in);
    }

private:
    const Run& run_;
};

// Step 1: the input's headers, and the information line.
Outcome identify_input(Run& run)
{
    switch (identify_tim(run.in, &run.info)) {
    case identify_ok: break;
    case identify_not_tim: return {status_unusable, &msg_not_convertible, &run.in_name};
    case identify_bad_structure: return {status_unusable, &msg_bad_structure, &run.in_name};
    case identify_read_error: return {status_file_error, &msg_cannot_open, &run.in_name};
    }
    const TimInfo& info = run.info;
    console_say(msg_image_info, &run.in_name, tim_bit_depth(info.mode), info.mode, as_signed16(info.pixel_width),
                as_signed16(info.height));
    if (info.mode >= 4)
        return {status_unusable, &msg_unsupported, &run.in_name};
    return {status_done, nullptr, nullptr};
}

// Step 2: the output made, the TIFF written into it and put in place; the
// platform does all of it, retries included.
Outcome write_output(Run& run)
{
    console_say(msg_converting, &run.in_name, &run.out_name);
    // The messages so far must not wait for a conversion that may block
    // (a FIFO without a reader) or be interrupted.
    console_flush();
    if (!run.out_fits)
        return {status_file_error, &msg_cannot_create, &run.out_name};
    TiffWriter writer(run);
    switch (files_write_output(run.out_name, run.in, writer)) {
    case output_done: break;
    case output_input_unreadable: return {status_file_error, &msg_cannot_open, &run.in_name};
    case output_cannot_create: return {status_file_error, &msg_cannot_create, &run.out_name};
    }
    return {status_done, &msg_done, nullptr};
}

// The run for its one argument, from the names to the outcome.
Outcome run_argument(Run& run, char* argument)
{
    const PathPieces pieces = path_pieces(argument, process_separators);
    run.typed_count = typed_in_names(run.typed, pieces);
    const bool in_fits = build_in_name(&run.in_name, pieces);
    run.out_fits = build_out_name(&run.out_name, pieces);
    // A name too long for the system is still shown whole, from the pieces
    // of the argument, which from here on is needed only for that: it is
    // upper-cased in place as the name is.
    if (!in_fits || !run.out_fits)
        upper_ascii(argument, std::strlen(argument));
    if (!in_fits)
        return {status_file_error, &msg_cannot_open, &run.in_name};
    run.in = files_open_input(run.in_name, run.typed, run.typed_count);
    if (!run.in)
        return {status_file_error, &msg_cannot_open, &run.in_name};
    // Buffered, so the headers come from the first read or two; the pixels
    // move in large chunks, read past the buffer straight into the
    // program's own.
    std::setvbuf(run.in, nullptr, _IOFBF, BUFSIZ);
    const Outcome identified = identify_input(run);
    return identified.message ? identified : write_output(run);
}

// The one end of every run that gets as far as an argument: the input is
// closed (the output, whatever became of it, already is), and only then is
// the outcome said, so both files are closed before the last message.
int finish(Run& run, const Outcome& outcome)
{
    if (run.in)
        std::fclose(run.in);
    run.in = nullptr;
    console_say(*outcome.message, outcome.name);
    return outcome.status;
}

}  // namespace

void print_usage(const char* program_path)
{
    Name stem;
    name_join(&stem, {path_stem(program_path ? program_path : "", process_separators)});
    console_say(msg_usage1, &stem);
    console_say(msg_usage2);
    console_say(msg_usage3);
    console_say(msg_usage4);
}

int timtotiff_main(int argc, char** argv)
{
    process_start();
    console_start();
    console_say(msg_banner);
    console_say(msg_copyright);
    if (argc != 2 || is_switch(argv[1])) {
        print_usage(argc > 0 ? argv[0] : nullptr);
        return status_unusable;
    }
    return finish(the_run, run_argument(the_run, argv[1]));
}
