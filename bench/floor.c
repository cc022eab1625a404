/* The least a conversion can cost: a static program with no C library and
 * no start-up code that copies one file in one read and one write. Given a
 * copy of the TIFF as its input it writes the program's bytes: it sets the
 * floor for the program's time, system calls and page faults.
 *
 *   floor INPUT OUTPUT            plain: creates or truncates OUTPUT and
 *                                 writes it in place
 *   floor INPUT OUTPUT replace    safe, over an earlier OUTPUT: writes a new
 *                                 file with no name in OUTPUT's folder, links
 *                                 it at a randomly drawn temporary name
 *                                 through /proc/self/fd and renames that over
 *                                 OUTPUT, so a failure leaves the earlier
 *                                 output whole and no half-written one
 *   floor INPUT OUTPUT new        safe, where there is no OUTPUT: the file
 *                                 with no name linked at OUTPUT, which it
 *                                 never overwrites
 *
 * OUTPUT is a name in the current folder, as the program's is. Exits 0 when
 * done, 2 when a call fails, and at once with 1 when given no arguments.
 *
 * x86-64 Linux only. */
#define SYS_read 0
#define SYS_write 1
#define SYS_open 2
#define SYS_rename 82
#define SYS_exit_group 231
#define SYS_linkat 265
#define SYS_getrandom 318
#define O_WRONLY 01
#define O_CREAT 0100
#define O_TRUNC 01000
#define O_CLOEXEC 02000000
#define O_TMPFILE 020200000
#define AT_FDCWD -100
#define AT_SYMLINK_FOLLOW 0x400
#define EEXIST 17

static long call3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

static long call5(long n, long a, long b, long c, long d, long e)
{
    long r;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    __asm__ volatile("syscall"
                     : "=a"(r)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return r;
}

static unsigned char input[2 << 20];

__attribute__((noreturn)) static void leave(int status)
{
    call3(SYS_exit_group, status, 0, 0);
    __builtin_unreachable();
}

static int same(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

/* "/proc/self/fd/" and the descriptor's digits. */
static void fd_path(char* path, long fd)
{
    const char* prefix = "/proc/self/fd/";
    char* p = path;
    while (*prefix)
        *p++ = *prefix++;
    char digits[20];
    int n = 0;
    do
        digits[n++] = (char)('0' + fd % 10);
    while ((fd /= 10) > 0);
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
}

__attribute__((noreturn, used)) void floor_main(long* sp)
{
    const long argc = sp[0];
    char** argv = (char**)(sp + 1);
    if (argc != 3 && argc != 4)
        leave(1);
    const char* mode = argc == 4 ? argv[3] : "plain";
    const int replace = same(mode, "replace"), make_new = same(mode, "new");
    if (!replace && !make_new && !same(mode, "plain"))
        leave(1);
    const long in = call3(SYS_open, (long)argv[1], O_CLOEXEC, 0);
    if (in < 0)
        leave(2);
    const long got = call3(SYS_read, in, (long)input, sizeof input);
    if (got <= 0 || got == (long)sizeof input)
        leave(2);
    if (!replace && !make_new) {
        const long out = call3(SYS_open, (long)argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        leave(out >= 0 && call3(SYS_write, out, (long)input, got) == got ? 0 : 2);
    }
    const long out = call3(SYS_open, (long)".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (out < 0 || call3(SYS_write, out, (long)input, got) != got)
        leave(2);
    char path[40];
    fd_path(path, out);
    if (make_new)
        leave(call5(SYS_linkat, AT_FDCWD, (long)path, AT_FDCWD, (long)argv[2], AT_SYMLINK_FOLLOW) == 0 ? 0 : 2);
    /* ".floor-" and 16 hex digits drawn at random, drawn again while taken. */
    char temporary[32] = ".floor-";
    for (;;) {
        unsigned char draw[8];
        if (call3(SYS_getrandom, (long)draw, sizeof draw, 0) != (long)sizeof draw)
            leave(2);
        for (int i = 0; i < 8; ++i) {
            temporary[7 + 2 * i] = "0123456789abcdef"[draw[i] >> 4];
            temporary[8 + 2 * i] = "0123456789abcdef"[draw[i] & 15];
        }
        temporary[23] = '\0';
        const long linked = call5(SYS_linkat, AT_FDCWD, (long)path, AT_FDCWD, (long)temporary, AT_SYMLINK_FOLLOW);
        if (linked == 0)
            break;
        if (linked != -EEXIST)
            leave(2);
    }
    leave(call3(SYS_rename, (long)temporary, (long)argv[2], 0) == 0 ? 0 : 2);
}

__asm__(".globl _start\n"
        "_start:\n"
        "  xor %ebp, %ebp\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call floor_main\n");
