// Target: any bytes at the start of the "cc" partition of an AP without TLV
// inventory (REFBRD-A, given a synthetic "cc" partition in its layout),
// read by get_ap_ccode. Its answer is checked against the record rules
// written out in the harness, with the serial number of the legacy record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "apdesc_sim.hpp"
#include "fuzz_support.hpp"
#include "internal/legacy_record.hpp"

namespace {

constexpr char serial[] = "RFA000017";
const ap_flash_partition *cc = nullptr;
size_t written = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    apdesc::fuzz::make_scratch_root((*argv)[0], "cc");
    const ap_flash_partition &mfg = apdesc::fuzz::install_ap("REFBRD-A", true);
    std::vector<uint8_t> record(apdesc::legacy::record_size, 0xFF);
    static_assert(sizeof serial - 1 == apdesc::legacy::serial_size);
    std::memcpy(record.data() + apdesc::legacy::serial_at, serial, apdesc::legacy::serial_size);
    FUZZ_CHECK(apdesc::sim::put_flash(mfg.offset, record));
    cc = &apdesc::fuzz::partition("cc");
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > cc->size)
        return 0;
    // The input at the start of "cc", erased bytes after it.
    std::vector<uint8_t> bytes(std::max({size, written, size_t{CCODE_RECORD_SIZE}}), 0xFF);
    std::memcpy(bytes.data(), data, size);
    FUZZ_CHECK(apdesc::sim::put_flash(cc->offset, bytes));
    written = size;

    std::string record(bytes.begin(), bytes.begin() + CCODE_RECORD_SIZE);
    std::string expected = apdesc::fuzz::expected_ccode(record, serial);
    apdesc::sim::reset_counters();
    apdesc::fuzz::check_ccode_answers(expected, {-1, 0, 1, 2, 3, 6, 10, 64});
    FUZZ_CHECK(apdesc::sim::counters().writes == 0 && global_cc_buf == nullptr);
    return 0;
}
