/* The least a conversion can cost: a static program with no C library and
 * no start-up code that opens the input, reads it with one read, creates
 * (or truncates) the output and writes as many bytes as the TIFF in one
 * writev. Bytes, not a TIFF: it sets the floor for the program's time,
 * system calls and page faults.
 *
 *   floor INPUT OUTPUT TIFF_BYTES [TEMPORARY]
 *
 * With TEMPORARY the bytes go to a new file of that name, renamed over
 * OUTPUT: the least a replacement that leaves the earlier output whole on
 * failure can cost. With no arguments it exits at once (1).
 *
 * x86-64 Linux only. */
#define SYS_read 0
#define SYS_open 2
#define SYS_writev 20
#define SYS_rename 82
#define SYS_exit_group 231
#define O_WRONLY 01
#define O_CREAT 0100
#define O_EXCL 0200
#define O_TRUNC 01000

struct iovec {
    void* base;
    unsigned long len;
};

static long call3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

static unsigned char input[2 << 20];
static struct iovec pieces[1024];

__attribute__((noreturn)) static void leave(int status)
{
    call3(SYS_exit_group, status, 0, 0);
    __builtin_unreachable();
}

__attribute__((noreturn, used)) void floor_main(long* sp)
{
    const long argc = sp[0];
    char** argv = (char**)(sp + 1);
    if (argc != 4 && argc != 5)
        leave(1);
    const char* temporary = argc == 5 ? argv[4] : 0;
    unsigned long tiff = 0;
    for (const char* p = argv[3]; *p; ++p)
        tiff = tiff * 10 + (unsigned long)(*p - '0');
    const long in = call3(SYS_open, (long)argv[1], 0, 0);
    if (in < 0)
        leave(2);
    const long got = call3(SYS_read, in, (long)input, sizeof input);
    if (got <= 0)
        leave(2);
    const long out = temporary ? call3(SYS_open, (long)temporary, O_WRONLY | O_CREAT | O_EXCL, 0666)
                               : call3(SYS_open, (long)argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0)
        leave(2);
    int n = 0;
    for (unsigned long left = tiff; left > 0 && n < 1024; ++n) {
        const unsigned long take = left < (unsigned long)got ? left : (unsigned long)got;
        pieces[n].base = input;
        pieces[n].len = take;
        left -= take;
    }
    if (call3(SYS_writev, out, (long)pieces, n) != (long)tiff)
        leave(2);
    leave(temporary && call3(SYS_rename, (long)temporary, (long)argv[2], 0) != 0 ? 2 : 0);
}

__asm__(".globl _start\n"
        "_start:\n"
        "  xor %ebp, %ebp\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call floor_main\n");
