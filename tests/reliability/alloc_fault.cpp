/*
 * Overrides the C allocation functions for the whole process and sorts each allocation by its
 * return address: calls from libapdesc's executable segment are counted, may be made to fail and
 * are recorded in a small table, while the rest go straight to glibc. The test-facing functions at
 * the end only set or read the shared countdown, counter and table. Under the address or thread
 * sanitizer the same functions are stubs that report zero.
 */
#include "alloc_fault.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define APDESC_NO_INTERPOSER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define APDESC_NO_INTERPOSER 1
#endif
#endif

#ifdef APDESC_NO_INTERPOSER

namespace apdesc::test::alloc {
bool available()
{
    return false;
}
void fail_after(uint32_t)
{
}
uint32_t count()
{
    return 0;
}
void reset_count()
{
}
size_t live_blocks()
{
    return 0;
}
size_t live_bytes()
{
    return 0;
}
} // namespace apdesc::test::alloc

#else

#include <link.h>

#include <cstring>

// glibc's allocator under its own names: the interposer passes every call on.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);
extern "C" void __libc_free(void *p);

namespace {

// The executable code of libapdesc, found once on first use.
struct Range {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
Range library_text;
bool located = false;

int find_library(struct dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
    // The 12 characters compared leave out any version suffix, so "libapdesc.so.1" matches too.
    if (name == nullptr || std::strncmp(name + 1, "libapdesc.so", 12) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            library_text.begin = info->dlpi_addr + ph.p_vaddr;
            library_text.end = library_text.begin + ph.p_memsz;
            // A nonzero result ends dl_iterate_phdr's walk.
            return 1;
        }
    }
    return 0;
}

bool from_library(const void *caller)
{
    // The search runs once, so the library must be loaded by then; until a range is found it is
    // empty and no caller matches.
    if (!located) {
        located = true; // dl_iterate_phdr does not allocate
        dl_iterate_phdr(find_library, nullptr);
    }
    auto a = reinterpret_cast<uintptr_t>(caller);
    return a >= library_text.begin && a < library_text.end;
}

uint32_t countdown = 0;
uint32_t allocations = 0;
// Set by every call of the interposer: valgrind replaces it with its own.
bool interposer_ran = false;

// The library's live blocks: it holds very few at a time.
struct Block {
    void *p;
    size_t size;
};
constexpr size_t max_blocks = 64;
Block blocks[max_blocks];

void remember(void *p, size_t size)
{
    for (Block &b : blocks)
        if (b.p == nullptr) {
            b = {p, size};
            return;
        }
}

void forget(void *p)
{
    for (Block &b : blocks)
        if (b.p == p) {
            // Zeroing the size as well lets live_bytes() sum every slot without testing p.
            b = {nullptr, 0};
            return;
        }
}

// True when this library allocation is the one to fail.
bool library_allocation(const void *caller)
{
    if (!from_library(caller))
        return false;
    ++allocations;
    // One-shot: after fail_after(2) the first call takes countdown to 1 and succeeds, the second
    // takes it to 0 and fails, and later ones succeed.
    return countdown != 0 && --countdown == 0;
}

} // namespace

extern "C" void *malloc(size_t size)
{
    interposer_ran = true;
    // Must be read here: inside a helper it would give an address in this file.
    const void *caller = __builtin_return_address(0);
    bool lib = from_library(caller);
    if (lib && library_allocation(caller))
        return nullptr;
    void *p = __libc_malloc(size);
    if (lib && p)
        remember(p, size);
    return p;
}

extern "C" void *calloc(size_t n, size_t size)
{
    const void *caller = __builtin_return_address(0);
    bool lib = from_library(caller);
    if (lib && library_allocation(caller))
        return nullptr;
    void *p = __libc_calloc(n, size);
    // A non-null result means n * size did not overflow.
    if (lib && p)
        remember(p, n * size);
    return p;
}

extern "C" void *realloc(void *old, size_t size)
{
    const void *caller = __builtin_return_address(0);
    bool lib = from_library(caller);
    if (lib && library_allocation(caller))
        return nullptr;
    void *p = __libc_realloc(old, size);
    if (lib && p) {
        // Only on success: a failed realloc leaves the old block live, so its record stays.
        forget(old);
        remember(p, size);
    }
    return p;
}

extern "C" void free(void *p)
{
    // The caller is not checked, since code outside the library may free its blocks.
    if (p != nullptr)
        forget(p);
    __libc_free(p);
}

namespace apdesc::test::alloc {

bool available()
{
    interposer_ran = false;
    // volatile keeps the compiler from removing the unused malloc and free pair.
    void *volatile probe = malloc(1);
    free(probe);
    return interposer_ran;
}

void fail_after(uint32_t nth)
{
    countdown = nth;
}

uint32_t count()
{
    return allocations;
}

void reset_count()
{
    // An armed countdown is left as it is.
    allocations = 0;
}

size_t live_blocks()
{
    size_t n = 0;
    for (const Block &b : blocks)
        n += b.p != nullptr;
    return n;
}

size_t live_bytes()
{
    size_t n = 0;
    for (const Block &b : blocks)
        n += b.size;
    return n;
}

} // namespace apdesc::test::alloc

#endif
