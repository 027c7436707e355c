// Fault injection: every flash read, flash write and library allocation of
// the manufacturing readers, the country code writer and the eraser is made
// to fail in turn (and reads to come back short or corrupt, writes to be
// torn, or dropped, corrupted or shortened behind a result of success). Each
// failure must give its documented result, leave flash as it was when it
// struck before the write, leave the flash locked and the console level as
// it was, leave global_cc_buf null and leak nothing; the call after the walk
// succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alloc_fault.hpp"
#include "flash_fixtures.hpp"

namespace {

using apdesc::test::BadWrite;
using apdesc::test::Bytes;
using apdesc::test::capture_stdout;
using apdesc::test::factory_image;
using apdesc::test::FactoryData;
using apdesc::test::legacy_record;
using apdesc::test::SimAp;
namespace sim = apdesc::sim;
namespace alloc = apdesc::test::alloc;

enum class Fault {
    read_fails,
    read_short,
    write_fails,
    write_torn,
    write_dropped,
    write_corrupted,
    write_shortened,
    alloc_fails,
};

constexpr char console_level[] = "7\t4\t1\t7\n";

// The device's lie behind a write that reports success.
std::optional<BadWrite> bad_write_of(Fault f)
{
    switch (f) {
    case Fault::write_dropped:
        return BadWrite::dropped;
    case Fault::write_corrupted:
        return BadWrite::corrupted;
    case Fault::write_shortened:
        return BadWrite::shortened;
    default:
        return std::nullopt;
    }
}

const char *fault_name(Fault f)
{
    switch (f) {
    case Fault::read_fails:
        return "read_fails";
    case Fault::read_short:
        return "read_short";
    case Fault::write_fails:
        return "write_fails";
    case Fault::write_torn:
        return "write_torn";
    case Fault::write_dropped:
    case Fault::write_corrupted:
    case Fault::write_shortened:
        return apdesc::test::bad_write_name(*bad_write_of(f));
    case Fault::alloc_fails:
        return "alloc_fails";
    }
    return "?";
}

void arm(Fault f, uint32_t n)
{
    sim::reset_faults();
    apdesc::test::bad_write_after(0, BadWrite::dropped);
    alloc::fail_after(0);
    sim::reset_counters();
    alloc::reset_count();
    switch (f) {
    case Fault::read_fails:
        sim::fail_read_after(n);
        break;
    case Fault::read_short:
        sim::short_read_after(n, 5);
        break;
    case Fault::write_fails:
        sim::fail_write_after(n);
        break;
    case Fault::write_torn:
        sim::short_write_after(n, 100);
        break;
    case Fault::write_dropped:
    case Fault::write_corrupted:
    case Fault::write_shortened:
        apdesc::test::bad_write_after(n, *bad_write_of(f));
        break;
    case Fault::alloc_fails:
        alloc::fail_after(n);
        break;
    }
}

// Whether the operation got as far as the nth call of the faulted kind.
bool reached(Fault f, uint32_t n)
{
    switch (f) {
    case Fault::read_fails:
    case Fault::read_short:
        return sim::counters().reads >= n;
    case Fault::write_fails:
    case Fault::write_torn:
    case Fault::write_dropped:
    case Fault::write_corrupted:
    case Fault::write_shortened:
        return sim::counters().writes >= n;
    case Fault::alloc_fails:
        return alloc::count() >= n;
    }
    return false;
}

// The simulated APs of the walks, with the data the operations need.
struct Ap {
    std::string model;
    bool tlv;
    SimAp sim_ap;

    Ap(const char *model_name, bool with_record)
        : model(model_name), tlv(model == "VN-303"), sim_ap(model_name)
    {
        if (tlv) {
            FactoryData f;
            if (with_record)
                f.country = "CCODE-US-15010e3652a381d7dc1560b00e116dd1aaf26685";
            sim_ap.put("mfg", factory_image(f));
        } else {
            sim_ap.put("mfg", legacy_record("03", "07", {0, 0x1a, 0x1e, 0, 0, 0x40}, "RFA000017"));
            sim_ap.add_partition("cc", 4096);
            if (with_record)
                sim_ap.put("cc", "CCODE-US-4be2589f069a225f18944da3346e41ed101386fa");
        }
    }
    uint32_t mfg_size() { return sim_ap.part("mfg").size; }
};

// The state every call must leave behind: no partition copy of a write in
// progress, and no library block but the once-per-process "mfg" copy; the
// flash locked and the console at its level, whatever failed.
void expect_nothing_held(Ap &ap)
{
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ap.sim_ap.root.read("/proc/mtd"), "lock flash\n");
    EXPECT_EQ(ap.sim_ap.root.read("/proc/sys/kernel/printk"), console_level);
    if (!alloc::available())
        return;
    EXPECT_LE(alloc::live_blocks(), 1u);
    if (alloc::live_blocks() == 1) {
        EXPECT_EQ(alloc::live_bytes(), ap.mfg_size()) << "a block other than the mfg copy";
    }
}

// Walks n = 1, 2, ... through the calls of the faulted kind that `op`
// makes: the nth call fails, `op`'s answer must be answers[n - 1]; once `op`
// no longer reaches the nth call, its answer must be `success`.
void walk(Ap &ap, Fault f, const std::function<std::string()> &op,
          const std::vector<std::string> &answers, const std::string &success)
{
    if (f == Fault::alloc_fails && !alloc::available())
        GTEST_SKIP() << "allocation faults need the malloc interposer (not under sanitizers)";
    Bytes before = ap.sim_ap.flash();
    for (uint32_t n = 1; n <= answers.size() + 1; ++n) {
        SCOPED_TRACE(std::string(fault_name(f)) + " at call " + std::to_string(n));
        arm(f, n);
        std::string answer;
        capture_stdout([&] { answer = op(); });
        bool hit = reached(f, n);
        // A read that fails after the write is the read-back: flash holds
        // what the write put there.
        bool after_write =
            (f == Fault::read_fails || f == Fault::read_short) && sim::counters().writes > 0;
        arm(f, 0);
        expect_nothing_held(ap);
        if (!hit) {
            EXPECT_EQ(n - 1, answers.size()) << "fewer calls than expected";
            EXPECT_EQ(answer, success);
            return;
        }
        ASSERT_LT(n - 1, answers.size()) << "more calls than expected; answer " << answer;
        EXPECT_EQ(answer, answers[n - 1]);
        if (f == Fault::write_torn || f == Fault::write_corrupted || f == Fault::write_shortened ||
            after_write) {
            ASSERT_TRUE(sim::put_flash(0, before)); // a bad write leaves what it did
        } else {
            EXPECT_TRUE(ap.sim_ap.flash() == before) << "flash changed by a failed call";
        }
    }
}

std::string write_ccode()
{
    return std::to_string(ap_write_ccode("DE"));
}

std::string erase_ccode()
{
    return std::to_string(ap_erase_ccode());
}

std::string country_code()
{
    char buf[16];
    EXPECT_EQ(get_ap_ccode(buf, sizeof buf), 0);
    return buf;
}

std::string serial_number()
{
    char buf[32];
    return get_ap_serial_num(buf, sizeof buf) == 0 ? buf : "-1";
}

// ---- The writer and the eraser ----------------------------------------------

struct RewriteCase {
    const char *name;
    const char *model;
    bool warm; // the readers' "mfg" copy is loaded before the walk
    bool erase;
    Fault fault;
    std::vector<std::string> answers;
};

void PrintTo(const RewriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class RewriteFaults : public testing::TestWithParam<RewriteCase> {};

// The reads that check the written partition: one per work buffer's worth.
uint32_t read_back_calls(Ap &ap)
{
    uint32_t size = ap.sim_ap.part(ap.tlv ? "mfg" : "cc").size;
    return (size + CCODE_WORK_BUFFER_SIZE - 1) / CCODE_WORK_BUFFER_SIZE;
}

TEST_P(RewriteFaults, EveryCallFailsCleanly)
{
    const RewriteCase &c = GetParam();
    Ap ap(c.model, c.erase);
    if (c.warm) {
        EXPECT_NE(serial_number(), "-1");
    }
    // After the reads of the case come those of the read-back, each of which
    // fails the write. A cold writer's copy stays loaded once a call got past
    // it, which moves the later reads one place forward: the walk then skips
    // the first read-back.
    std::vector<std::string> answers = c.answers;
    if (c.fault == Fault::read_fails || c.fault == Fault::read_short) {
        uint32_t skipped = !c.warm && !c.erase ? 1 : 0;
        answers.insert(answers.end(), read_back_calls(ap) - skipped, c.erase ? "-8" : "-10");
    }
    walk(ap, c.fault, c.erase ? erase_ccode : write_ccode, answers, "0");
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(country_code(), c.erase ? "NONE" : "DE");
}

// The calls in order. TLV inventory, cold: the partition copy, the work
// buffer, the readers' "mfg" copy for the serial number (allocations);
// the readers' "mfg" read, then the writer's own (reads); the partition
// write; the reads of the read-back (added by the test). Warm: the readers'
// copy is there already. The eraser reads no serial number; on a legacy AP
// it reads nothing but the read-back. A write that the device drops,
// corrupts or shortens while reporting success fails as one it refused.
const RewriteCase rewrite_cases[] = {
    {"TlvWriteColdAlloc", "VN-303", false, false, Fault::alloc_fails, {"-3", "-4", "-5"}},
    {"TlvWriteColdRead", "VN-303", false, false, Fault::read_fails, {"-5", "-7"}},
    {"TlvWriteColdShortRead", "VN-303", false, false, Fault::read_short, {"-5", "-7"}},
    {"TlvWriteWarmAlloc", "VN-303", true, false, Fault::alloc_fails, {"-3", "-4"}},
    {"TlvWriteWarmRead", "VN-303", true, false, Fault::read_fails, {"-7"}},
    {"TlvWriteWarmShortRead", "VN-303", true, false, Fault::read_short, {"-7"}},
    {"TlvWriteWrite", "VN-303", true, false, Fault::write_fails, {"-10"}},
    {"TlvWriteTornWrite", "VN-303", true, false, Fault::write_torn, {"-10"}},
    {"TlvEraseAlloc", "VN-303", false, true, Fault::alloc_fails, {"-3", "-4"}},
    {"TlvEraseRead", "VN-303", false, true, Fault::read_fails, {"-6"}},
    {"TlvEraseShortRead", "VN-303", false, true, Fault::read_short, {"-6"}},
    {"TlvEraseWrite", "VN-303", false, true, Fault::write_fails, {"-8"}},
    {"TlvEraseTornWrite", "VN-303", false, true, Fault::write_torn, {"-8"}},
    {"TlvWriteDropped", "VN-303", true, false, Fault::write_dropped, {"-10"}},
    {"TlvWriteCorrupted", "VN-303", true, false, Fault::write_corrupted, {"-10"}},
    {"TlvWriteShortened", "VN-303", false, false, Fault::write_shortened, {"-10"}},
    {"TlvEraseDropped", "VN-303", false, true, Fault::write_dropped, {"-8"}},
    {"TlvEraseCorrupted", "VN-303", false, true, Fault::write_corrupted, {"-8"}},
    {"TlvEraseShortened", "VN-303", false, true, Fault::write_shortened, {"-8"}},
    {"LegacyWriteColdAlloc", "REFBRD-A", false, false, Fault::alloc_fails, {"-3", "-4", "-5"}},
    {"LegacyWriteColdRead", "REFBRD-A", false, false, Fault::read_fails, {"-5"}},
    {"LegacyWriteColdShortRead", "REFBRD-A", false, false, Fault::read_short, {"-5"}},
    {"LegacyWriteWarmAlloc", "REFBRD-A", true, false, Fault::alloc_fails, {"-3", "-4"}},
    {"LegacyWriteWrite", "REFBRD-A", true, false, Fault::write_fails, {"-10"}},
    {"LegacyWriteTornWrite", "REFBRD-A", true, false, Fault::write_torn, {"-10"}},
    {"LegacyEraseAlloc", "REFBRD-A", false, true, Fault::alloc_fails, {"-3", "-4"}},
    {"LegacyEraseRead", "REFBRD-A", false, true, Fault::read_fails, {}},
    {"LegacyEraseWrite", "REFBRD-A", false, true, Fault::write_fails, {"-8"}},
    {"LegacyEraseTornWrite", "REFBRD-A", false, true, Fault::write_torn, {"-8"}},
    {"LegacyWriteDropped", "REFBRD-A", true, false, Fault::write_dropped, {"-10"}},
    {"LegacyWriteCorrupted", "REFBRD-A", false, false, Fault::write_corrupted, {"-10"}},
    {"LegacyWriteShortened", "REFBRD-A", true, false, Fault::write_shortened, {"-10"}},
    {"LegacyEraseDropped", "REFBRD-A", false, true, Fault::write_dropped, {"-8"}},
    {"LegacyEraseCorrupted", "REFBRD-A", false, true, Fault::write_corrupted, {"-8"}},
    {"LegacyEraseShortened", "REFBRD-A", false, true, Fault::write_shortened, {"-8"}},
};

INSTANTIATE_TEST_SUITE_P(Walks, RewriteFaults, testing::ValuesIn(rewrite_cases),
                         [](const testing::TestParamInfo<RewriteCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- The manufacturing readers ----------------------------------------------

struct Reader {
    const char *name;
    std::function<std::string()> read;
    std::string failed; // the answer when "mfg" cannot be had
    std::string tlv;    // the answers from the factory data
    std::string legacy;
};

std::string text(int32_t rc, const char *buf)
{
    return rc == 0 ? std::string(buf) : std::to_string(rc);
}

const std::vector<Reader> &readers()
{
    static const std::vector<Reader> all = {
        {"serial", serial_number, "-1", "VRB1000042", "RFA000017"},
        {"mac",
         [] {
             uint8_t mac[6] = {};
             if (get_mac_addr(mac, sizeof mac) != 0)
                 return std::string("-1");
             static constexpr char digits[] = "0123456789abcdef";
             std::string hex;
             for (unsigned char byte : mac)
                 hex += {digits[byte >> 4], digits[byte & 0xf]};
             return hex;
         },
         "-1", "001a1e0c4d70", "001a1e000040"},
        {"revision",
         [] {
             char buf[16];
             return text(ap_get_hw_revision(buf, sizeof buf), buf);
         },
         "-1", "02.01", "03.07"},
        {"eirp",
         [] {
             int32_t v[4] = {};
             int32_t n = get_ap_max_eirp(v, 4);
             return n < 0 ? std::to_string(n)
                          : std::to_string(n) + ":" + std::to_string(v[0]) + "," +
                                std::to_string(v[1]) + "," + std::to_string(v[2]);
         },
         "-1", "3:23,20,17", "-1"},
        {"service tag",
         [] {
             char buf[32];
             return text(get_ap_service_tag(buf, sizeof buf), buf);
         },
         "-1", "ST-88213", "-1"},
        {"assembly",
         [] {
             char buf[32];
             return text(get_ap_cpu_assembly_num(buf, sizeof buf), buf);
         },
         "-1", "2010417-03", "-1"},
        {"fips", [] { return std::to_string(ap_is_fips_sku()); }, "0", "0", "0"},
        {"abbreviation", [] { return std::to_string(ap_is_abbreviation_ap()); }, "0", "0", "0"},
        {"country code", country_code, "NONE", "NONE", "NONE"},
    };
    return all;
}

struct ReaderCase {
    const char *model;
    Fault fault;
};

// The default printer shows the case's bytes, a pointer among them.
void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.model << ' ' << fault_name(c.fault);
}

class ReaderFaults : public testing::TestWithParam<ReaderCase> {};

// From a fresh process, every reader in turn meets a failing load of the
// copy and answers as for a missing "mfg"; the failure leaves nothing loaded,
// so each reader's own call is the first again. Then all of them succeed.
TEST_P(ReaderFaults, AFailedLoadIsTriedAgain)
{
    const ReaderCase &c = GetParam();
    Ap ap(c.model, false);
    Bytes before = ap.sim_ap.flash();
    for (const Reader &r : readers()) {
        SCOPED_TRACE(r.name);
        // Without TLV inventory most readers answer without the copy;
        // the country code is walked on its own below.
        if (!ap.tlv && r.legacy == r.failed)
            continue;
        if (c.fault == Fault::alloc_fails && !alloc::available())
            GTEST_SKIP() << "allocation faults need the malloc interposer";
        arm(c.fault, 1);
        std::string answer;
        capture_stdout([&] { answer = r.read(); });
        bool hit = reached(c.fault, 1);
        arm(c.fault, 0);
        EXPECT_TRUE(hit);
        EXPECT_EQ(answer, r.failed);
        expect_nothing_held(ap);
        EXPECT_EQ(alloc::live_blocks(), 0u) << "the failed copy is kept";
    }
    for (const Reader &r : readers()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.read(), ap.tlv ? r.tlv : r.legacy);
    }
    expect_nothing_held(ap);
    EXPECT_TRUE(ap.sim_ap.flash() == before) << "a reader changed flash";
}

INSTANTIATE_TEST_SUITE_P(Loads, ReaderFaults,
                         testing::Values(ReaderCase{"VN-303", Fault::read_fails},
                                         ReaderCase{"VN-303", Fault::read_short},
                                         ReaderCase{"VN-303", Fault::alloc_fails},
                                         ReaderCase{"REFBRD-A", Fault::read_fails},
                                         ReaderCase{"REFBRD-A", Fault::read_short},
                                         ReaderCase{"REFBRD-A", Fault::alloc_fails}),
                         [](const testing::TestParamInfo<ReaderCase> &i) {
                             return std::string(i.param.model[0] == 'V' ? "Tlv" : "Legacy") + "_" +
                                    fault_name(i.param.fault);
                         });

// get_ap_ccode on a legacy AP reads "cc" on every call and the serial number
// through the copy: a failing "cc" read is "NONE", a failing copy "INVLD".
TEST(ReaderFaults, LegacyCountryCodeWalk)
{
    Ap ap("REFBRD-A", true);
    walk(ap, Fault::read_fails, country_code, {"NONE", "INVLD"}, "US");
}

// A corrupt byte anywhere in the stored image is caught by its CRC: every
// TLV reader fails rather than hand out a wrong value. A byte past the
// image changes nothing.
class CorruptCopy : public testing::TestWithParam<uint32_t> {};

TEST_P(CorruptCopy, IsRejectedOrHarmless)
{
    Ap ap("VN-303", false);
    uint32_t image_length = static_cast<uint32_t>(factory_image().size());
    uint32_t at = GetParam();
    sim::corrupt_read_after(1, at, 0x01);
    for (const Reader &r : readers()) {
        SCOPED_TRACE(r.name);
        std::string answer;
        capture_stdout([&] { answer = r.read(); });
        EXPECT_EQ(answer, at < image_length ? r.failed : r.tlv);
    }
    expect_nothing_held(ap);
}

// Magic, length, version, CRC, a card header, a TLV value, the end record,
// then two bytes past the image.
INSTANTIATE_TEST_SUITE_P(Bytes, CorruptCopy,
                         testing::Values(0u, 5u, 6u, 9u, 14u, 30u, 120u,
                                         static_cast<uint32_t>(factory_image().size() - 1),
                                         static_cast<uint32_t>(factory_image().size()), 4096u));

} // namespace
