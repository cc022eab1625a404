// The output on Windows.
//
// The output is replaced as "wb" would replace it, seen from outside: a
// plain file gets its new bytes through a temporary file that takes over
// its attributes and security (ReplaceFile) once complete; a link, or a file
// with several names, is written in place, and cut only once it is known
// not to be the input. Devices (CON, NUL, COM1...) are not written. Runs at
// once on one output each put theirs in place in turn: what another's
// replacement holds for a moment is tried again, and what stands at the
// name then is judged afresh. How a console event finds the temporary file
// and the output written in place: process.cpp.
#include "platform/output.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/windows/attributes.h"
#include "platform/windows/output_choice.h"
#include "platform/windows/seams.h"
#include "platform/windows/system.h"
#include "platform/lookup.h"
#include "platform/process.h"
#include "text/paths.h"

static_assert(sizeof(DWORD) == sizeof(unsigned long), "OutputSystem holds DWORDs as unsigned long");

namespace {

// What this file keeps: the output stream's buffer, the name
// create_temporary tries next, and the two names put_in_place gives one
// call (ReplaceFileW, MoveFileExW), held through it.
struct OutputBuffers {
    char stream[4096];
    Name temporary_try;
    WidePath placed;
    WidePath temporary;
};
OutputBuffers buffers;

HANDLE handle(void* h)
{
    return static_cast<HANDLE>(h);
}

bool same_id(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// True unless both are known to be different files.
bool maybe_same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    return !GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib) || same_id(ia, ib);
}

// How often a step that another run on the same output can get in the way
// of is tried: looking at the name, putting the new file there. Each run
// holds the name for a few calls only; more than this many in a row is
// someone holding it for good (a program that has it open, say).
constexpr int tries = 100;

// Between two tries: the first few only let the other runs go on.
void wait_to_try_again(int tries_made)
{
    Sleep(tries_made < 4 ? 0 : 1);
}

// What another run's replacement of the same output makes the system say
// for a moment: the name empty (the file moved aside), or taken again, or
// its file being moved, open for that without sharing, or delete-pending.
bool held_by_a_replacement(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return true;
    default:
        return false;
    }
}

enum Standing { plain_file, the_input, other_file, unsettled };

// What stands at an existing output name that is no link: the input itself,
// a plain file with one name, or something else (several names); unsettled
// when it could not be opened for a reason that passes. A plain file's name
// on the disk is the one the new output takes.
Standing look_at(Output* output, const char* name)
{
    const HANDLE h = create_file(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return held_by_a_replacement(GetLastError()) ? unsettled : other_file;
    BY_HANDLE_FILE_INFORMATION info;
    Standing standing = the_input;
    if (!maybe_same_file(h, handle(output->system.input_handle)) && GetFileInformationByHandle(h, &info))
        standing = info.nNumberOfLinks == 1 ? plain_file : other_file;
    // "wb" writes into the file that the name reaches and leaves it its
    // name: an 8.3 short name given reaches the file of its long one.
    if (standing == plain_file)
        name_on_disk(h, &output->system.placed);
    CloseHandle(h);
    return standing;
}

// What stands at the output's name, judged by the output table, with what
// replacing it needs noted: the earlier output's attributes, and the name
// the new one takes. A name another run's replacement holds is looked at
// again, a bounded number of times.
OutputChoice judge(Output* output, bool has_full_path)
{
    OutputSystem& system = output->system;
    OutputStanding standing{};
    for (int made = 1;; ++made) {
        standing = OutputStanding{};
        standing.has_full_path = has_full_path;
        system.earlier_attributes = INVALID_FILE_ATTRIBUTES;
        name_join(&system.placed, {piece_of(system.path)});
        const DWORD attributes = attributes_of(output->name.text);
        const DWORD e = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        standing.exists = attributes != INVALID_FILE_ATTRIBUTES;
        standing.free = e == ERROR_FILE_NOT_FOUND;
        bool settled = standing.free || !held_by_a_replacement(e);
        if (standing.exists) {
            standing.folder_or_read_only = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
            standing.reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (!standing.folder_or_read_only && !standing.reparse_point) {
                const Standing found = look_at(output, output->name.text);
                settled = found != unsettled;
                standing.is_input = found == the_input;
                standing.plain = found == plain_file;
                system.earlier_attributes = attributes;
            }
        }
        if (settled || made == tries)
            break;
        wait_to_try_again(made);
    }
    return choose_output(standing);
}

std::FILE* stream_on(HANDLE h)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f)
        std::setvbuf(f, buffers.stream, _IOFBF, sizeof buffers.stream);
    else
        _close(fd);
    return f;
}

bool mark_for_deletion(HANDLE h, BOOLEAN remove)
{
    FILE_DISPOSITION_INFO disposition{remove};
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// A fresh file beside the output, marked for deletion before the run goes
// on. Null when the folder takes no new file; the caller then writes in
// place.
std::FILE* create_temporary(Output* output)
{
    std::FILE* f = nullptr;
    make_temporary(&buffers.temporary_try, output->name, [&](const Name& name) {
        if (!name_fits(name) || !full_path(&output->temporary, name.text))
            return temporary_failed;
        set_stage(files_creating);
        // CREATE_NEW: never opens a file that is already there. Not shared
        // for deletion: nobody else removes or renames it while it is open.
        const HANDLE h = create_file(output->temporary.text, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            set_stage(files_idle);
            return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? temporary_name_taken : temporary_failed;
        }
        reached(files_creating);
        BY_HANDLE_FILE_INFORMATION id;
        if (!mark_for_deletion(h, TRUE) || !GetFileInformationByHandle(h, &id)) {
            // No file system does this; should one, the file is not kept.
            CloseHandle(h);
            delete_file(output->temporary.text);
            set_stage(files_idle);
            return temporary_failed;
        }
        output->system.temporary_id[0] = id.dwVolumeSerialNumber;
        output->system.temporary_id[1] = id.nFileIndexHigh;
        output->system.temporary_id[2] = id.nFileIndexLow;
        output->system.temporary_handle = h;
        set_stage(files_temporary);
        reached(files_temporary);
        f = stream_on(h);  // closing h on failure removes the file
        if (!f) {
            set_stage(files_idle);
            return temporary_failed;
        }
        output->way = output_through_temporary;
        return temporary_made;
    });
    return f;
}

// Opens the output for writing where it stands, leaving its bytes as they
// are: null when it cannot be opened, is no disk file, or may be the input.
HANDLE open_unchanged(const Output& output, DWORD disposition)
{
    const HANDLE h = create_file(output.name.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                 FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK || maybe_same_file(h, handle(output.system.input_handle))) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

void end_in_place()
{
    set_stage(files_idle);
    CloseHandle(cut_handle_now());
    cut_through(INVALID_HANDLE_VALUE);
}

// Cuts an output opened by open_unchanged to zero bytes and writes it from
// there, as "wb" would, keeping a handle of its own for the cleanup.
std::FILE* write_in_place(Output* output, HANDLE h)
{
    const HANDLE cut = ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    FILE_END_OF_FILE_INFO zero{};
    if (cut == INVALID_HANDLE_VALUE || !SetFileInformationByHandle(h, FileEndOfFileInfo, &zero, sizeof zero)) {
        if (cut != INVALID_HANDLE_VALUE)
            CloseHandle(cut);
        CloseHandle(h);
        return nullptr;
    }
    cut_through(cut);
    output->way = output_in_place;
    set_stage(files_in_place);
    reached(files_in_place);
    std::FILE* f = stream_on(h);
    if (!f)
        files_discard_output(output);
    return f;
}

// Why the last write to the output failed, as the C runtime saw it. It says
// ENOSPC without a system error for a write that stored nothing.
DWORD write_failure()
{
    if (errno == ENOSPC)
        return ERROR_DISK_FULL;
    return _doserrno ? static_cast<DWORD>(_doserrno) : ERROR_WRITE_FAULT;
}

bool no_room(DWORD e)
{
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
}

// Closes the stream on a temporary file that is still marked: it goes.
void drop_temporary(Output* output)
{
    std::fclose(output->stream);
    output->stream = nullptr;
    set_stage(files_idle);
}

// Removes the temporary file after the run's own handle is closed: opened
// again by its name, and marked only when it is still the very file this
// run made.
void remove_temporary(const Output& output)
{
    const HANDLE h = create_file(output.temporary.text, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    const unsigned long* id = output.system.temporary_id;
    if (GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == id[0] && info.nFileIndexHigh == id[1] &&
        info.nFileIndexLow == id[2])
        mark_for_deletion(h, TRUE);
    CloseHandle(h);
}

// Puts the complete, closed temporary file in the output's place:
// ReplaceFile over an earlier output, which keeps its security and
// attributes; a move where none stands, never over anything. Where another
// run's replacement gets in the way, what stands at the name is judged
// again and the one that fits tried again, a bounded number of times. When
// the earlier output is gone, removed by ReplaceFile, and no other file
// has taken its name, the temporary file is the new TIFF's only copy and
// stays; when the name now asks to be written in place, the temporary file
// goes and files_retry_in_place opens it.
bool put_in_place(Output* output, DWORD* failure)
{
    OutputSystem& system = output->system;
    bool earlier_gone = false;
    for (int made = 1;; ++made) {
        // Both were full paths that utf8_to_wide takes (full_path).
        const wchar_t* placed = wide_path(&buffers.placed, system.placed.text);
        const wchar_t* temporary = wide_path(&buffers.temporary, output->temporary.text);
        if (!placed || !temporary) {
            *failure = ERROR_INVALID_NAME;
            break;
        }
        // Not flushed to the disk first, as copying and "wb" do not: a batch
        // of thousands of files pays no flush each.
        const bool replacing = system.earlier_attributes != INVALID_FILE_ATTRIBUTES;
        if (replacing ? replace_file(placed, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                      : MoveFileExW(temporary, placed, 0))
            return attributes_kept(system.placed, system.earlier_attributes, failure);
        *failure = GetLastError();
        if (replacing)
            earlier_gone = *failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
        if (!held_by_a_replacement(*failure) || made == tries)
            break;
        wait_to_try_again(made);
        const OutputChoice choice = judge(output, true);
        if (system.earlier_attributes != INVALID_FILE_ATTRIBUTES)
            earlier_gone = false;  // a file has taken the name again
        if (choice == choose_in_place) {
            system.in_place_next = true;
            break;
        }
        if (choice == choose_refusal)
            break;
    }
    const DWORD standing = attributes_of(system.placed.text);
    if (earlier_gone && (standing == INVALID_FILE_ATTRIBUTES || (standing & FILE_ATTRIBUTE_DIRECTORY)))
        system.only_copy_kept = true;
    else
        remove_temporary(*output);
    return false;
}

bool finish_temporary(Output* output, DWORD* failure)
{
    // Until the mark is cleared, a failure leaves the file for
    // files_retry_in_place to judge and let go.
    if (std::fflush(output->stream) != 0) {
        *failure = write_failure();
        return false;
    }
    set_stage(files_placing);
    if (!mark_for_deletion(handle(output->system.temporary_handle), FALSE)) {
        *failure = GetLastError();
        set_stage(files_temporary);
        return false;
    }
    reached(files_placing);
    const bool closed = std::fclose(output->stream) == 0;
    output->stream = nullptr;
    if (!closed) {
        *failure = write_failure();
        remove_temporary(*output);
    }
    const bool placed = closed && put_in_place(output, failure);
    set_stage(files_idle);
    return placed;
}

// Whether the temporary file found no room to grow to the whole TIFF: as
// the system said, or, where the C runtime lost what it said (a short
// write), as the volume says now.
bool ran_out_of_room(const Output& output, DWORD failure, std::uint64_t tiff_size)
{
    if (no_room(failure))
        return true;
    LARGE_INTEGER written;
    ULARGE_INTEGER free_space;
    return output.stream && GetFileSizeEx(handle(output.system.temporary_handle), &written) &&
           free_space_at(output.system.folder.text, &free_space) &&
           free_space.QuadPart + static_cast<std::uint64_t>(written.QuadPart) < tiff_size;
}

}  // namespace

bool files_create_output(Output* output, const Name& out_name, std::FILE* in, OutputFailure* failure)
{
    // Nothing that fails here is retried: a temporary file that finds no
    // room is made, and fails on its first write.
    failure->code = 0;
    output->stream = nullptr;
    output->way = output_closed;
    output->replacing = false;
    if (names_a_device(out_name.text))
        return false;
    OutputSystem& system = output->system;
    name_join(&output->name, {piece_of(out_name)});
    const bool have_path = full_path(&system.path, out_name.text);
    name_join(&system.folder, {path_directory(system.path.text, process_separators)});
    system.input_handle = handle_of(in);
    system.temporary_handle = INVALID_HANDLE_VALUE;
    system.only_copy_kept = false;
    system.in_place_next = false;

    const OutputChoice choice = judge(output, have_path);
    if (choice == choose_refusal)
        return false;
    output->replacing = system.earlier_attributes != INVALID_FILE_ATTRIBUTES;
    reached(files_idle);
    if (choice == choose_temporary)
        output->stream = create_temporary(output);
    if (!output->stream) {
        const HANDLE h = open_unchanged(*output, OPEN_ALWAYS);
        output->stream = h ? write_in_place(output, h) : nullptr;
    }
    return output->stream != nullptr;
}

OutputFailure files_write_failure(const Output&)
{
    return {write_failure()};
}

bool files_finish_output(Output* output, OutputFailure* failure)
{
    DWORD cause = ERROR_SUCCESS;
    if (output->way == output_through_temporary) {
        const bool placed = finish_temporary(output, &cause);
        if (placed)
            output->way = output_closed;
        failure->code = cause;
        return placed;
    }
    const bool closed = std::fclose(output->stream) == 0;
    output->stream = nullptr;
    if (!closed) {
        failure->code = write_failure();
        return false;  // still in place, for files_retry_in_place to cut
    }
    output->way = output_closed;
    end_in_place();
    return true;
}

bool files_retry_in_place(Output* output, OutputFailure failure, std::uint64_t tiff_size)
{
    if (output->system.in_place_next) {
        // Judged so after another run's replacement: written as "wb" would.
        output->system.in_place_next = false;
        files_discard_output(output);
        const HANDLE h = open_unchanged(*output, OPEN_EXISTING);
        output->stream = h ? write_in_place(output, h) : nullptr;
        return output->stream != nullptr;
    }
    const bool again = output->way == output_through_temporary && !output->system.only_copy_kept &&
                       output->replacing && ran_out_of_room(*output, failure.code, tiff_size);
    files_discard_output(output);
    if (!again)
        return false;
    // The earlier output's bytes count as room: "wb" would free them first.
    const HANDLE h = open_unchanged(*output, OPEN_EXISTING);
    if (!h)
        return false;
    LARGE_INTEGER size;
    ULARGE_INTEGER free_space;
    if (!GetFileSizeEx(h, &size) || !free_space_at(output->system.folder.text, &free_space) ||
        free_space.QuadPart + static_cast<std::uint64_t>(size.QuadPart) < tiff_size) {
        CloseHandle(h);
        return false;
    }
    output->stream = write_in_place(output, h);
    return output->stream != nullptr;
}

void files_discard_output(Output* output)
{
    // A temporary file whose stream is closed is gone, placed or kept already.
    if (output->way == output_through_temporary && output->stream) {
        drop_temporary(output);
    } else if (output->way == output_in_place) {
        if (output->stream)
            std::fclose(output->stream);
        output->stream = nullptr;
        cut_in_place();
        end_in_place();
    }
    output->way = output_closed;
}
