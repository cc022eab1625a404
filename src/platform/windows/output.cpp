// The output on Windows.
//
// The output is replaced as "wb" would replace it, seen from outside: a
// plain file gets its new bytes through a temporary file that takes over
// its attributes and security (ReplaceFile) once complete; a link, or a file
// with several names, is written in place, and cut only once it is known
// not to be the input. Devices (CON, NUL, COM1...) are not written. How a
// console event finds the temporary file and the output written in place:
// process.cpp.
#include "platform/output.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/windows/attributes.h"
#include "platform/windows/output_choice.h"
#include "platform/windows/system.h"
#include "platform/lookup.h"
#include "text/paths.h"

static_assert(sizeof(DWORD) == sizeof(unsigned long), "OutputSystem holds DWORDs as unsigned long");

namespace {

char output_buffer[4096];
// The name create_temporary tries next.
Name temporary_try;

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

enum Standing { plain_file, the_input, other_file };

// What stands at an existing output name that is no link: the input itself,
// a plain file with one name, or something else (several names).
Standing look_at(const Output& output, const char* name)
{
    const HANDLE h = create_file(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return other_file;
    BY_HANDLE_FILE_INFORMATION info;
    Standing standing = the_input;
    if (!maybe_same_file(h, handle(output.system.input_handle)) && GetFileInformationByHandle(h, &info))
        standing = info.nNumberOfLinks == 1 ? plain_file : other_file;
    CloseHandle(h);
    return standing;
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
        std::setvbuf(f, output_buffer, _IOFBF, sizeof output_buffer);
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
    make_temporary(&temporary_try, output->name, [&](const Name& name) {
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
            if (const wchar_t* wide = wide_path(&wide_first, output->temporary.text))
                DeleteFileW(wide);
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
// attributes; a move where none stands, never over anything. When
// ReplaceFile has already removed the earlier output and the move fails
// too, the temporary file is the new TIFF's only copy and stays.
bool put_in_place(Output* output, DWORD* failure)
{
    OutputSystem& system = output->system;
    // Both were full paths that utf8_to_wide takes (full_path).
    const wchar_t* placed = wide_path(&wide_first, system.path.text);
    const wchar_t* temporary = wide_path(&wide_second, output->temporary.text);
    if (!placed || !temporary) {
        *failure = ERROR_INVALID_NAME;
        remove_temporary(*output);
        return false;
    }
    // Not flushed to the disk first, as copying and "wb" do not: a batch of
    // thousands of files pays no flush each.
    if (files_replace_file(placed, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return attributes_kept(system.path, system.earlier_attributes, failure);
    const DWORD e = GetLastError();
    if (MoveFileExW(temporary, placed, 0))
        return attributes_kept(system.path, system.earlier_attributes, failure);
    *failure = e;
    if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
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
    name_join(&system.folder, {path_directory(system.path.text, files_separators)});
    system.input_handle = handle_of(in);
    system.temporary_handle = INVALID_HANDLE_VALUE;
    system.earlier_attributes = INVALID_FILE_ATTRIBUTES;
    system.only_copy_kept = false;

    OutputStanding standing{};
    standing.has_full_path = have_path;
    const DWORD attributes = attributes_of(out_name.text);
    standing.exists = attributes != INVALID_FILE_ATTRIBUTES;
    standing.free = !standing.exists && GetLastError() == ERROR_FILE_NOT_FOUND;
    if (standing.exists) {
        standing.folder_or_read_only = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
        standing.reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!standing.folder_or_read_only && !standing.reparse_point) {
            const Standing found = look_at(*output, out_name.text);
            standing.is_input = found == the_input;
            standing.plain = found == plain_file;
            system.earlier_attributes = attributes;
        }
    }
    const OutputChoice choice = choose_output(standing);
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
