// The library's heap allocations: the one manufacturing copy of a process and
// the two buffers of a country code write or erase, both freed before the call
// returns. The test program interposes malloc, calloc, realloc and free and
// records the calls made from the library's own code (by return address), so
// allocations of the C library and of the simulated AP do not count.
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flash_fixtures.hpp"

// Under AddressSanitizer and ThreadSanitizer the sanitizer owns malloc; the
// interposer is left out and the cases are skipped there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define APDESC_ALLOC_COUNTING 0
#else
#define APDESC_ALLOC_COUNTING 1
#endif

namespace {

struct Allocation {
    void *ptr;
    size_t size;
};

constexpr size_t max_records = 32;

// The counters, written from the allocator: plain data, no allocation.
struct Counts {
    bool on;
    size_t allocations; // by the library
    Allocation allocated[max_records];
    size_t frees; // by the library, of non-null pointers
    void *freed[max_records];
    size_t others; // allocations by anyone else while counting
};

Counts counts;
uintptr_t library_lo, library_hi;

bool from_library(const void *return_address)
{
    auto a = reinterpret_cast<uintptr_t>(return_address);
    return a >= library_lo && a < library_hi;
}

[[maybe_unused]] void note_allocation(const void *caller, void *ptr, size_t size)
{
    if (!counts.on || ptr == nullptr)
        return;
    if (!from_library(caller)) {
        ++counts.others;
        return;
    }
    if (counts.allocations < max_records)
        counts.allocated[counts.allocations] = {ptr, size};
    ++counts.allocations;
}

[[maybe_unused]] void note_free(const void *caller, void *ptr)
{
    if (!counts.on || ptr == nullptr || !from_library(caller))
        return;
    if (counts.frees < max_records)
        counts.freed[counts.frees] = ptr;
    ++counts.frees;
}

// The address range of libapdesc's loaded segments.
int find_library(dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
    if (name == nullptr || std::strncmp(name, "/libapdesc.so", 13) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        uintptr_t hi = lo + ph.p_memsz;
        if (library_lo == 0 || lo < library_lo)
            library_lo = lo;
        if (hi > library_hi)
            library_hi = hi;
    }
    return 1;
}

void start_counting()
{
    if (library_lo == 0)
        dl_iterate_phdr(find_library, nullptr);
    ASSERT_NE(library_lo, 0u) << "libapdesc is not loaded";
    std::memset(&counts, 0, sizeof counts);
    counts.on = true;
}

Counts stop_counting()
{
    counts.on = false;
    return counts;
}

bool was_freed(const Counts &c, const void *ptr)
{
    for (size_t i = 0; i < c.frees && i < max_records; ++i)
        if (c.freed[i] == ptr)
            return true;
    return false;
}

} // namespace

#if APDESC_ALLOC_COUNTING
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);

void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    note_allocation(__builtin_return_address(0), p, size);
    return p;
}

void *calloc(size_t count, size_t size)
{
    void *p = __libc_calloc(count, size);
    note_allocation(__builtin_return_address(0), p, count * size);
    return p;
}

// A reallocation counts as a new allocation and a free of the old block.
void *realloc(void *ptr, size_t size)
{
    void *p = __libc_realloc(ptr, size);
    note_free(__builtin_return_address(0), ptr);
    note_allocation(__builtin_return_address(0), p, size);
    return p;
}

void free(void *ptr)
{
    note_free(__builtin_return_address(0), ptr);
    __libc_free(ptr);
}
} // extern "C"
#endif

namespace {

using apdesc::test::factory_image;
using apdesc::test::FactoryData;
using apdesc::test::SimAp;

class Allocations : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!APDESC_ALLOC_COUNTING)
            GTEST_SKIP() << "the sanitizer owns malloc";
        // Under valgrind the tool replaces malloc and the interposer sees
        // nothing: the test's own allocation shows whether it is in place.
        start_counting();
        void *volatile probe = std::malloc(1);
        std::free(probe);
        if (stop_counting().others == 0)
            GTEST_SKIP() << "malloc is replaced by the tool running the test";
        ap.put("mfg", factory_image(FactoryData{}));
    }
    uint32_t mfg_size() { return ap.part("mfg").size; }

    SimAp ap{"VN-303"};
};

void read_everything()
{
    char buf[64];
    int32_t eirp[8];
    uint8_t mac[6];
    EXPECT_EQ(get_ap_serial_num(buf, sizeof buf), 0);
    EXPECT_EQ(get_ap_serial_num(buf, sizeof buf), 0);
    EXPECT_EQ(get_ap_service_tag(buf, sizeof buf), 0);
    EXPECT_EQ(get_mac_addr(mac, sizeof mac), 0);
    EXPECT_EQ(ap_get_hw_revision(buf, sizeof buf), 0);
    EXPECT_EQ(get_ap_max_eirp(eirp, 8), 3);
    EXPECT_EQ(get_ap_ccode(buf, sizeof buf), 0);
}

TEST_F(Allocations, ReadersShareOneManufacturingCopyThatIsKept)
{
    start_counting();
    read_everything();
    read_everything();
    Counts c = stop_counting();
    ASSERT_EQ(c.allocations, 1u);
    EXPECT_EQ(c.allocated[0].size, mfg_size());
    EXPECT_EQ(c.frees, 0u);
}

// A write or erase allocates the partition copy and the 2048-byte work buffer
// and frees both, on success and when the flash write fails.
TEST_F(Allocations, CountryCodeWriteAndEraseFreeTheirTwoBuffers)
{
    read_everything(); // the manufacturing copy exists from here on
    static const struct {
        const char *what;
        bool erase;
        uint32_t fail_write;
        int32_t result;
    } cases[] = {
        {"write", false, 0, 0},
        {"erase", true, 0, 0},
        {"write, flash fails", false, 1, CCODE_WRITE_ERR_FLASH},
        {"write again", false, 0, 0},
        {"erase, flash fails", true, 1, CCODE_ERASE_ERR_FLASH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        apdesc::sim::fail_write_after(c.fail_write);
        start_counting();
        int32_t rc = 0;
        apdesc::test::capture_stdout(
            [&] { rc = c.erase ? ap_erase_ccode() : ap_write_ccode("US"); });
        Counts n = stop_counting();
        apdesc::sim::fail_write_after(0);
        EXPECT_EQ(rc, c.result);
        ASSERT_EQ(n.allocations, 2u);
        EXPECT_EQ(n.frees, 2u);
        std::vector<size_t> sizes = {n.allocated[0].size, n.allocated[1].size};
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (std::vector<size_t>{CCODE_WORK_BUFFER_SIZE, mfg_size()}));
        EXPECT_TRUE(was_freed(n, n.allocated[0].ptr));
        EXPECT_TRUE(was_freed(n, n.allocated[1].ptr));
        EXPECT_EQ(global_cc_buf, nullptr);
    }
    // The readers see the new state from their kept copy: nothing allocated.
    start_counting();
    char buf[16];
    get_ap_ccode(buf, sizeof buf);
    EXPECT_EQ(stop_counting().allocations, 0u);
}

// A write as the first call of a process reads the serial number, which loads
// the manufacturing copy: that one stays, the write's two buffers go.
TEST_F(Allocations, FirstCallWriteKeepsOnlyTheManufacturingCopy)
{
    start_counting();
    int32_t rc = 0;
    apdesc::test::capture_stdout([&] { rc = ap_write_ccode("DE"); });
    EXPECT_EQ(rc, 0);
    Counts c = stop_counting();
    ASSERT_EQ(c.allocations, 3u);
    EXPECT_EQ(c.frees, 2u);
    size_t kept = 0;
    for (size_t i = 0; i < 3; ++i)
        if (!was_freed(c, c.allocated[i].ptr)) {
            ++kept;
            EXPECT_EQ(c.allocated[i].size, mfg_size());
        }
    EXPECT_EQ(kept, 1u);
}

// The table lookups allocate nothing at all, not even through the C library.
TEST_F(Allocations, LookupsAllocateNothing)
{
    start_counting();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getApTypeFromString("vn-303"), ap.type());
        EXPECT_STREQ(getApString(ap.type()), "VN-303");
        EXPECT_NE(getApHwInfoPtr(ap.type()), nullptr);
        ap_is_wpa3_capable(ap.type());
        ap_is_ht_capable(ap.type());
        EXPECT_NE(countryIndex("us"), -1);
        oem_ap_user_visible_model("VN-303");
        oem_get_user_visible_switch_model("no-such-model", MODEL_FLAG_NO_SUFFIX);
        crc32(0, "123456789", 9);
    }
    Counts c = stop_counting();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.others, 0u);
}

} // namespace
