// The C library's allocator, in the static musl program only. All the run
// asks of it are a stream for the input and one for the output, and a
// folder handle when a name is looked up: a few KiB, given back in the
// order taken. They come from one static block, so start-up neither asks
// the system for a heap nor touches more pages than the blocks fill; what
// does not fit there is mapped on its own.
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Every block starts with its size, and is a multiple of 16 bytes.
struct alignas(16) Header {
    std::size_t size;
};

// How much of the arena is taken is kept apart from it, with the program's
// small data: the arena's first page is then first touched by a write, one
// fault, not a read and then a write. Its blocks start a page of their own
// (the arena lies with the large buffers, after the small data, on x86-64);
// those of a run fit in it.
struct Arena {
    alignas(16) unsigned char space[16384];
};
Arena arena;
std::size_t arena_used;

bool in_arena(const Header* h)
{
    const auto* p = reinterpret_cast<const unsigned char*>(h);
    return p >= arena.space && p < arena.space + sizeof arena.space;
}

}  // namespace

extern "C" {

void* malloc(std::size_t n)
{
    if (n > static_cast<std::size_t>(-1) / 2) {
        errno = ENOMEM;
        return nullptr;
    }
    const std::size_t need = (sizeof(Header) + n + 15) & ~static_cast<std::size_t>(15);
    void* block;
    if (need <= sizeof arena.space - arena_used) {
        block = arena.space + arena_used;
        arena_used += need;
    } else {
        block = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    auto* h = static_cast<Header*>(block);
    h->size = need;
    return h + 1;
}

void free(void* p)
{
    if (!p)
        return;
    Header* h = static_cast<Header*>(p) - 1;
    if (!in_arena(h)) {
        munmap(h, h->size);
        return;
    }
    // The last block taken is given back to the arena; any other stays
    // taken until those after it are, which the run's order makes rare.
    if (reinterpret_cast<unsigned char*>(h) + h->size == arena.space + arena_used)
        arena_used -= h->size;
}

void* calloc(std::size_t count, std::size_t size)
{
    if (size && count > static_cast<std::size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = malloc(count * size);
    if (p)
        std::memset(p, 0, count * size);
    return p;
}

void* realloc(void* p, std::size_t n)
{
    if (!p)
        return malloc(n);
    void* q = malloc(n);
    if (q) {
        const std::size_t had = (static_cast<Header*>(p) - 1)->size - sizeof(Header);
        std::memcpy(q, p, had < n ? had : n);
        free(p);
    }
    return q;
}

}  // extern "C"
