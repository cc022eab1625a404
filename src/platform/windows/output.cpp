// The output on Windows, its whole life in files_write_output.
//
// The output is replaced as "wb" would replace it, seen from outside: a
// plain file gets its new bytes through a temporary file that takes over
// its attributes and security (ReplaceFile) once complete; a link, or a file
// with several names, is written in place, cut only once it is known not to
// be the input, by one run at a time. Devices (CON, NUL, COM1...) are not
// written. Runs at once on one output each put theirs in place in turn:
// what another's replacement holds for a moment is tried again, and what
// stands at the name then is judged afresh; what the new output takes of
// the earlier one (its attributes, its name on the disk) is what the first
// look found. How a console event finds the temporary file and the output
// written in place: console_events.cpp.
#include "platform/output.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/windows/attributes.h"
#include "platform/windows/console_events.h"
#include "platform/windows/output_choice.h"
#include "platform/windows/seams.h"
#include "platform/windows/system.h"
#include "text/paths.h"

namespace {

// What this file keeps beside the run's output: the output stream's
// buffer, the name a temporary file is tried at, and the two names
// put_in_place gives one call (ReplaceFileW, MoveFileExW), held through it.
struct OutputBuffers {
    char stream[4096];
    Name temporary_try;
    WidePath placed;
    WidePath temporary;
};
OutputBuffers buffers;

enum Way { way_closed, way_temporary, way_in_place };

// The output of one run, from the first look at its name to its end: a
// local of files_write_output. What a console event needs of it is kept in
// console_events.cpp.
struct Output {
    const Name* name;          // as the driver gave it
    HANDLE input;              // the input's, so that no output opened later can be it
    bool has_full_path;
    Name path;                 // the output's full path: ReplaceFile takes no other
    Name placed;               // the same with the file name the earlier output had on the disk at the
                               // first look (its long one where path gives its 8.3 short name): the
                               // new output takes it, for the whole run
    Name folder;               // path up to its file name
    DWORD earlier_attributes;  // the earlier output's, as the first look found them;
                               // INVALID_FILE_ATTRIBUTES when none stood there
    Way way;
    std::FILE* stream;
    HANDLE temporary_handle;   // the stream's, while it is open
    HANDLE marker;             // the temporary file's second handle, DELETE access alone, which
                               // sets and clears its mark for deletion
    Name temporary;            // its full path
    DWORD temporary_id[3];     // volume serial number, index high and low
    bool only_copy_kept;       // the temporary file is all there is of the new TIFF
};

HANDLE no_handle()
{
    return INVALID_HANDLE_VALUE;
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

// Between two tries (output_tries in all): the first few only let the other
// runs go on.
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
// when it could not be opened for a reason that passes. At the first look,
// a plain file's name on the disk becomes the one the new output takes.
Standing look_at(Output& o, bool first)
{
    const HANDLE h = create_file(o.name->text, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return held_by_a_replacement(GetLastError()) ? unsettled : other_file;
    BY_HANDLE_FILE_INFORMATION info;
    Standing standing = the_input;
    if (!maybe_same_file(h, o.input) && GetFileInformationByHandle(h, &info))
        standing = info.nNumberOfLinks == 1 ? plain_file : other_file;
    // "wb" writes into the file that the name reaches and leaves it its
    // name: an 8.3 short name given reaches the file of its long one.
    if (first && standing == plain_file)
        name_on_disk(h, &o.placed);
    CloseHandle(h);
    return standing;
}

// What stands at the output's name, judged by the output table; *there
// says whether anything does. A name another run's replacement holds is
// looked at again, output_tries times at most. Only the first look notes
// the earlier output's attributes: a later one may find another run's new
// output, or the name free for a moment.
OutputChoice judge(Output& o, bool first, bool* there)
{
    OutputStanding standing{};
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    for (int made = 1;; ++made) {
        standing = OutputStanding{};
        standing.has_full_path = o.has_full_path;
        attributes = attributes_of(o.name->text);
        const DWORD e = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        standing.exists = attributes != INVALID_FILE_ATTRIBUTES;
        standing.free = e == ERROR_FILE_NOT_FOUND;
        bool settled = standing.free || !held_by_a_replacement(e);
        if (standing.exists) {
            standing.folder_or_read_only = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
            standing.reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (!standing.folder_or_read_only && !standing.reparse_point) {
                const Standing found = look_at(o, first);
                settled = found != unsettled;
                standing.is_input = found == the_input;
                standing.plain = found == plain_file;
            }
        }
        if (settled || made == output_tries)
            break;
        wait_to_try_again(made);
    }
    if (first && standing.plain)
        o.earlier_attributes = attributes;
    // A file that could be replaced; a folder or a read-only file is
    // refused, a link written through.
    *there = standing.exists && !standing.folder_or_read_only && !standing.reparse_point;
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

// The random bytes of a temporary name, from the system's own source
// (RtlGenRandom, advapi32's): nobody can foresee them. False when it gives
// none. Not BCryptGenRandom: under Wine, bcrypt.dll starts a cryptographic
// library of the host's as it loads, and a Ctrl-C in those milliseconds of
// the program's start left it running for good now and then.
bool draw_suffix(TemporarySuffix* suffix)
{
    if (zero_draw()) {
        std::memset(suffix->random, 0, sizeof suffix->random);
        return true;
    }
    return RtlGenRandom(suffix->random, sizeof suffix->random);
}

enum Created { created, not_created, cannot_create };

// A fresh file beside the output, marked for deletion before the run goes
// on. not_created when the folder takes no new file (the caller then
// writes in place); cannot_create when every name drawn was taken, or the
// system gave no random bytes.
Created create_temporary(Output& o)
{
    bool refused = false;  // the last try failed for another reason than a taken name
    const bool made = make_temporary(&buffers.temporary_try, *o.name, draw_suffix, [&](const Name& name) {
        if (!name_fits(name) || !full_path(&o.temporary, name.text)) {
            refused = true;
            return temporary_failed;
        }
        set_stage(files_creating);
        // CREATE_NEW: never opens a file that is already there. Shared for
        // deletion only so that the run's second handle can be opened, the
        // one that marks it again while it waits between two tries of
        // ReplaceFile: marked, nobody else can open it.
        const HANDLE h = create_file(o.temporary.text, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            set_stage(files_idle);
            refused = e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS;
            return refused ? temporary_failed : temporary_name_taken;
        }
        reached(files_creating);
        // Opened before the mark: a marked file opens no more. Marked and
        // cleared through this handle alone, since Wine keeps the mark with
        // the handle that set it.
        const HANDLE marker = ReOpenFile(h, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        BY_HANDLE_FILE_INFORMATION id;
        if (marker == INVALID_HANDLE_VALUE || !mark_for_deletion(marker, TRUE) || !GetFileInformationByHandle(h, &id)) {
            // No file system does this; should one, the file is not kept.
            if (marker != INVALID_HANDLE_VALUE)
                CloseHandle(marker);
            CloseHandle(h);
            delete_file(o.temporary.text);
            set_stage(files_idle);
            refused = true;
            return temporary_failed;
        }
        o.temporary_id[0] = id.dwVolumeSerialNumber;
        o.temporary_id[1] = id.nFileIndexHigh;
        o.temporary_id[2] = id.nFileIndexLow;
        o.marker = marker;
        o.temporary_handle = h;
        set_stage(files_temporary);
        reached(files_temporary);
        o.stream = stream_on(h);  // closing h on failure leaves the file to the marker
        if (!o.stream) {
            CloseHandle(marker);  // marked: it goes
            o.marker = no_handle();
            set_stage(files_idle);
            refused = true;
            return temporary_failed;
        }
        o.way = way_temporary;
        return temporary_made;
    });
    if (made)
        return created;
    return refused ? not_created : cannot_create;
}

// Opens the output for writing where it stands, leaving its bytes as they
// are: null when it cannot be opened, is no disk file, or may be the input.
HANDLE open_unchanged(const Output& o, DWORD disposition)
{
    const HANDLE h = create_file(o.name->text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                 FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK || maybe_same_file(h, o.input)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// Writers in place take turns: each holds an exclusive lock on one byte far
// past the end of any TIFF (which ends within 4 GiB), so that no other
// program's read of the file is ever refused (locks on Windows are
// mandatory for the bytes they cover). A run waits for the one before it at
// most lock_wait_ms, polling each millisecond, then goes on without, since
// "wb" never waits; where the file system takes no locks it goes on at once.
// A Ctrl-C while it waits ends the run at once: nothing is cut yet.
constexpr DWORD lock_offset_high = 0x40000000;  // byte 2^62
constexpr ULONGLONG lock_wait_ms = 5000;

void take_turn(HANDLE h)
{
    const ULONGLONG until = GetTickCount64() + lock_wait_ms;
    for (;;) {
        OVERLAPPED at{};
        at.OffsetHigh = lock_offset_high;
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ||
            GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= until)
            return;
        Sleep(1);
    }
}

// Closes the handle of an output written in place, which lets its lock go.
void end_in_place()
{
    set_stage(files_idle);
    CloseHandle(cut_handle_now());
    cut_through(INVALID_HANDLE_VALUE);
}

// Closes the output and leaves nothing half-written of what is not in
// place: a temporary file still marked goes, an output written in place is
// cut to zero bytes (its turn held until then).
void discard(Output& o)
{
    if (o.way == way_temporary) {
        if (o.stream)
            std::fclose(o.stream);
        if (o.marker != INVALID_HANDLE_VALUE)
            CloseHandle(o.marker);
        o.marker = no_handle();
        set_stage(files_idle);
    } else if (o.way == way_in_place) {
        if (o.stream)
            std::fclose(o.stream);
        cut_in_place();
        end_in_place();
    }
    o.stream = nullptr;
    o.temporary_handle = no_handle();
    o.way = way_closed;
}

// Cuts an output opened by open_unchanged to zero bytes, its turn taken
// first, and sets it to be written from there, as "wb" would, keeping a
// handle of its own for the cut and the turn. False, with nothing cut,
// when it cannot be.
bool write_in_place(Output& o, HANDLE h)
{
    const HANDLE cut = ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (cut == INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    take_turn(cut);
    FILE_END_OF_FILE_INFO zero{};
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &zero, sizeof zero)) {
        CloseHandle(cut);
        CloseHandle(h);
        return false;
    }
    cut_through(cut);
    o.way = way_in_place;
    set_stage(files_in_place);
    reached(files_in_place);
    o.stream = stream_on(h);
    if (!o.stream)
        discard(o);
    return o.stream != nullptr;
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

// The temporary file again through a handle of the marker's kind, opened by
// its name and taken only when it is still the very file this run made.
bool reopen_marker(Output& o)
{
    const HANDLE h = create_file(o.temporary.text, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || info.dwVolumeSerialNumber != o.temporary_id[0] ||
        info.nFileIndexHigh != o.temporary_id[1] || info.nFileIndexLow != o.temporary_id[2]) {
        CloseHandle(h);
        return false;
    }
    o.marker = h;
    return true;
}

// After a try that failed: the temporary file marked again while the run
// waits, so that however it ends meanwhile nothing is left of it; not when
// it is the new TIFF's only copy (the earlier output gone), which stays.
// False when it is no longer there to hold.
bool hold_between_tries(Output& o, bool only_copy)
{
    if (o.marker == INVALID_HANDLE_VALUE && !reopen_marker(o))
        return false;
    if (!only_copy)
        mark_for_deletion(o.marker, TRUE);
    set_stage(only_copy ? files_idle : files_temporary);
    return true;
}

// Lets go of a temporary file that is not to take the output's place: it
// goes, unless kept as the new TIFF's only copy.
void let_go(Output& o, bool keep)
{
    if (o.marker != INVALID_HANDLE_VALUE || (!keep && reopen_marker(o))) {
        mark_for_deletion(o.marker, keep ? FALSE : TRUE);
        CloseHandle(o.marker);
    }
    o.marker = no_handle();
    o.only_copy_kept = keep;
    o.way = way_closed;
}

// Whether ReplaceFile could take the name from what stands there now: not
// while someone holds it open without sharing its deletion, as another
// run's replacement does for a moment and some programs do for good. Asked
// with the temporary file still marked, so that a try bound to fail leaves
// it marked; any other answer is left for ReplaceFile to give.
bool replaceable(const Output& o)
{
    const HANDLE h = create_file(o.placed.text, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return true;
}

enum Placed { placed, not_placed, in_place_next };

// Puts the complete, closed temporary file in the output's place, at the
// name the first look found on the disk: ReplaceFile over an output
// standing there, which keeps its security and attributes; a move where
// none stands, never over anything. Where another run's replacement gets in
// the way, what stands at the name is judged again and the one that fits
// tried again, output_tries times at most, the file marked for deletion
// while the run waits. When the earlier output is gone, removed by
// ReplaceFile, and no other file has taken its name, the temporary file is
// the new TIFF's only copy and stays; when the name now asks to be written
// in place (in_place_next), the temporary file goes and the caller writes
// there.
Placed put_in_place(Output& o, bool replacing, DWORD* failure)
{
    bool earlier_gone = false;
    for (int made = 1;; ++made) {
        // Both were full paths that utf8_to_wide takes (full_path).
        const wchar_t* to = wide_path(&buffers.placed, o.placed.text);
        const wchar_t* temporary = wide_path(&buffers.temporary, o.temporary.text);
        if (!to || !temporary) {
            *failure = ERROR_INVALID_NAME;
            break;
        }
        if (replacing && !replaceable(o)) {
            *failure = ERROR_SHARING_VIOLATION;
        } else {
            // ReplaceFile and the move open the file themselves, without
            // sharing it: the mark, and the handle that holds it, go for
            // the try alone.
            set_stage(files_placing);
            mark_for_deletion(o.marker, FALSE);
            CloseHandle(o.marker);
            o.marker = no_handle();
            reached(files_placing);
            // A run that found the name free at its first look and now
            // replaces a file there (another run's new output, as a rule)
            // gives the new one that file's attributes, as the system's own
            // ReplaceFile does (Wine's does not): those of the first look
            // where there was one.
            const DWORD given = o.earlier_attributes != INVALID_FILE_ATTRIBUTES || !replacing
                                    ? o.earlier_attributes
                                    : attributes_of(o.placed.text);
            // Not flushed to the disk first, as copying and "wb" do not: a
            // batch of thousands of files pays no flush each.
            if (replacing ? replace_file(to, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                          : MoveFileExW(temporary, to, 0)) {
                o.way = way_closed;
                return attributes_kept(o.placed, given, failure) ? placed : not_placed;
            }
            *failure = GetLastError();
            earlier_gone = replacing && *failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
            if (!hold_between_tries(o, earlier_gone))
                break;
        }
        if (!held_by_a_replacement(*failure) || made == output_tries)
            break;
        wait_to_try_again(made);
        bool there = false;
        const OutputChoice choice = judge(o, false, &there);
        if (there && earlier_gone) {
            earlier_gone = false;  // a file has taken the name again
            hold_between_tries(o, false);
        }
        replacing = there;
        if (choice == choose_in_place) {
            let_go(o, false);
            return in_place_next;
        }
        if (choice == choose_refusal)
            break;
    }
    const DWORD standing = attributes_of(o.placed.text);
    let_go(o, earlier_gone && (standing == INVALID_FILE_ATTRIBUTES || (standing & FILE_ATTRIBUTE_DIRECTORY)));
    return not_placed;
}

Placed finish_temporary(Output& o, bool replacing, DWORD* failure)
{
    // Until it is placed, a failure leaves the file marked, for the caller
    // to judge and discard.
    if (std::fflush(o.stream) != 0) {
        *failure = write_failure();
        return not_placed;
    }
    // Closed still marked: the marker holds the file, and its mark, until
    // the first try.
    const bool closed = std::fclose(o.stream) == 0;
    o.stream = nullptr;
    o.temporary_handle = no_handle();
    if (!closed) {
        *failure = write_failure();
        let_go(o, false);
        set_stage(files_idle);
        return not_placed;
    }
    const Placed p = put_in_place(o, replacing, failure);
    set_stage(files_idle);
    return p;
}

// Whether the temporary file found no room to grow to the whole TIFF of
// tiff_size bytes: as the system said, or, where the C runtime lost what it
// said (a short write), as the volume says now.
bool ran_out_of_room(const Output& o, DWORD failure, std::uint64_t tiff_size)
{
    if (no_room(failure))
        return true;
    LARGE_INTEGER written;
    ULARGE_INTEGER free_space;
    return o.stream && GetFileSizeEx(o.temporary_handle, &written) && free_space_at(o.folder.text, &free_space) &&
           free_space.QuadPart + static_cast<std::uint64_t>(written.QuadPart) < tiff_size;
}

// The whole TIFF into the output opened in place, closed, its turn let go.
OutputOutcome finish_in_place(Output& o, OutputWriter& writer)
{
    const OutputWriter::Written w = writer.write(o.stream);
    if (w == OutputWriter::input_unreadable) {
        discard(o);
        return output_input_unreadable;
    }
    const bool closed = std::fclose(o.stream) == 0;
    o.stream = nullptr;
    if (w != OutputWriter::written || !closed) {
        discard(o);  // cut, as the stream is closed already
        return output_cannot_create;
    }
    o.way = way_closed;
    end_in_place();
    return output_done;
}

// The earlier output opened again where it stands, for the whole TIFF anew
// (the input at its first pixel byte); with room, when room is asked for:
// its own bytes count, as "wb" would free them first.
OutputOutcome again_in_place(Output& o, OutputWriter& writer, const std::uint64_t* room)
{
    const HANDLE h = open_unchanged(o, OPEN_EXISTING);
    if (!h)
        return output_cannot_create;
    LARGE_INTEGER size;
    ULARGE_INTEGER free_space;
    if (room && (!GetFileSizeEx(h, &size) || !free_space_at(o.folder.text, &free_space) ||
                 free_space.QuadPart + static_cast<std::uint64_t>(size.QuadPart) < *room)) {
        CloseHandle(h);
        return output_cannot_create;
    }
    return write_in_place(o, h) ? finish_in_place(o, writer) : output_cannot_create;
}

// The TIFF through the temporary file, and what follows a failure: written
// in place after all where another run left at the name what "wb" writes
// through, or where the temporary file found no room and the TIFF fits in
// the earlier output's; otherwise the earlier output stays as it was.
OutputOutcome through_temporary(Output& o, OutputWriter& writer, bool replacing)
{
    DWORD failure = ERROR_SUCCESS;
    const OutputWriter::Written w = writer.write(o.stream);
    if (w == OutputWriter::input_unreadable) {
        discard(o);
        return output_input_unreadable;
    }
    Placed p = not_placed;
    if (w == OutputWriter::output_unwritable)
        failure = write_failure();
    else
        p = finish_temporary(o, replacing, &failure);
    if (p == placed)
        return output_done;
    if (p == in_place_next)
        return writer.start_again() ? again_in_place(o, writer, nullptr) : output_cannot_create;
    // The TIFF's size only where the room check needs it: the input is
    // read to its end for it.
    const bool replaced_earlier = o.earlier_attributes != INVALID_FILE_ATTRIBUTES && !o.only_copy_kept;
    std::uint64_t tiff_size = 0;
    const bool again = replaced_earlier && (no_room(failure) || o.stream) && writer.size(&tiff_size) &&
                       ran_out_of_room(o, failure, tiff_size);
    discard(o);
    return again ? again_in_place(o, writer, &tiff_size) : output_cannot_create;
}

}  // namespace

OutputOutcome files_write_output(const Name& out_name, std::FILE* in, OutputWriter& writer)
{
    if (names_a_device(out_name.text))
        return output_cannot_create;
    static_assert(sizeof(Output) < 65536, "the output is a local of the run's one call");
    Output o{};
    o.name = &out_name;
    o.input = handle_of(in);
    o.has_full_path = full_path(&o.path, out_name.text);
    name_join(&o.placed, {piece_of(o.path)});
    name_join(&o.folder, {path_directory(o.path.text, process_separators)});
    o.earlier_attributes = INVALID_FILE_ATTRIBUTES;
    o.way = way_closed;
    o.temporary_handle = no_handle();
    o.marker = no_handle();

    bool there = false;
    const OutputChoice choice = judge(o, true, &there);
    if (choice == choose_refusal)
        return output_cannot_create;
    reached(files_idle);
    if (choice == choose_temporary) {
        switch (create_temporary(o)) {
        case created: return through_temporary(o, writer, there);
        case cannot_create: return output_cannot_create;
        case not_created: break;  // the folder takes no new file: written in place
        }
    }
    const HANDLE h = open_unchanged(o, OPEN_ALWAYS);
    return h && write_in_place(o, h) ? finish_in_place(o, writer) : output_cannot_create;
}
