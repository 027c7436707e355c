// Shared pieces of the libFuzzer targets: a scratch AP root inside the build
// tree, standard output discarded or captured, a check that aborts so that
// libFuzzer keeps the input, and a way to bring the process-wide inventory
// back to its state at load between two inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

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

namespace apdesc::fuzz {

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
    const bool flushed = std::fflush(mem) == 0;
    stdout = saved;
    FUZZ_CHECK(flushed);
    FUZZ_CHECK(std::fclose(mem) == 0);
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

namespace apdesc::fuzz {

// Makes `model` the running AP: a simulated root with its flash (all 0xFF),
// the type and variant 0 forced. With `add_cc`, the layout first gets a
// 4 KiB "cc" partition after its last one (the hardware table is writable
// data of the process). Returns the "mfg" partition.
const ap_flash_partition &install_ap(const char *model, bool add_cc);

// A partition of the running AP's layout; aborts when there is none.
const ap_flash_partition &partition(const char *name);

// What get_ap_ccode must answer for a stored record (its first bytes, up to
// a NUL) and the AP's serial number: the country code when the digest
// verifies, else "NONE" or "INVLD": the record codec's verdict over the
// record as stored, with the serial number as the fuzzer laid it out.
std::string expected_ccode(std::string_view record, std::string_view serial);

// The text get_ap_ccode writes into a buffer of `size`: cut and terminated.
std::string cut(std::string_view text, int32_t size);

// Calls get_ap_ccode with each capacity in `sizes` and checks that it answers
// `expected`, cut to the capacity, and writes no byte beyond it (nothing at
// all for a capacity of 0 or less).
void check_ccode_answers(const std::string &expected, std::initializer_list<int32_t> sizes);

} // namespace apdesc::fuzz
