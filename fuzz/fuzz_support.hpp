// Shared pieces of the libFuzzer targets: a scratch AP root inside the build
// tree, standard output discarded or captured, a check that aborts so that
// libFuzzer keeps the input, and a way to bring the process-wide inventory
// back to its state at load between two inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apdesc.h"

// A failed expectation is a finding: print it and abort, so that libFuzzer
// saves the input that led here.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace apdesc::fuzz
{

// Creates a fresh directory beside the executable (the build tree, never
// /tmp), or under $APDESC_FUZZ_TMPDIR when set, makes it $APDESC_ROOT and
// removes it at exit. Returns its path.
std::string make_scratch_root(const char *argv0, const char *name);

// Sends standard output to /dev/null for the rest of the process: the
// listings are exercised, not read.
void discard_stdout();

// What `fn` prints to standard output, through a memory stream.
template <typename Fn> std::string capture_stdout(Fn &&fn)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *saved = stdout;
    FILE *mem = open_memstream(&text, &length);
    FUZZ_CHECK(mem != nullptr);
    stdout = mem;
    fn();
    std::fflush(mem);
    stdout = saved;
    std::fclose(mem);
    std::string out(text, length);
    std::free(text);
    return out;
}

// Brings the one inventory of the process back to what a fresh process has
// in every observable respect: closed, no card and no slot in use, no
// adopted link. The store keeps cards across openings, so without this an
// input would be read over whatever the previous inputs left. The store
// must be closed on entry.
void reset_store();

// The image reset_store() loads: eight cards of twelve empty TLVs each.
std::basic_string<uint8_t> reset_image();

// Callbacks that leave the buffer alone.
int32_t keep_buffer(uint8_t *buffer, uint32_t size);

} // namespace apdesc::fuzz
