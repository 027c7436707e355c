// The checks of hardware definition records (catalogue/record_checks.hpp),
// which apdesc check runs: every shipped record passes them, and each kind of
// mistake in a description is reported on a line that names the model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apdesc.h"
#include "catalogue/record_checks.hpp"
#include "fixtures.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

using apdesc::test::shipped_records;

// Ends each line with a newline and gives "" for an empty list. Comparing the result with ""
// therefore checks that nothing was reported and, on failure, prints all the reported lines at
// once.
std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

TEST(RecordChecks, EveryShippedRecordPasses)
{
    EXPECT_EQ(joined(apdesc::checks::table_problems(shipped_records())), "");
}

// Looks the name up in the first flash variant only and returns a reference into its partition
// array, so a mistake can edit the entry in place. Mistakes in a second variant go through
// flash_variants[1] directly.
ap_flash_partition &partition(ap_hw_info &rec, const char *name)
{
    ap_flash_variant &v = rec.flash_variants[0];
    for (uint32_t i = 0; i < v.num_partitions; ++i)
        if (std::strcmp(v.partitions[i].name, name) == 0)
            return v.partitions[i];
    // ADD_FAILURE marks the test as failed but does not leave the function, and a reference has to
    // be returned, so the first partition stands in. The model is expected to have at least one.
    ADD_FAILURE() << "no partition " << name;
    return v.partitions[0];
}

// Copies the shipped record into the caller's storage and returns that same storage, so the call
// can be used as an argument while the caller keeps the copy to edit. The model must be a known
// one: the looked-up pointer is dereferenced unchecked.
ap_hw_info &record(ap_hw_info &rec, const char *model)
{
    rec = *getApHwInfoPtr(getApTypeFromString(model));
    return rec;
}

// These arrays sit at namespace scope because a record only points at its ranges; a local array in
// a lambda would be gone before the checks run.
const ap_chan_range ranges_backwards[] = {{40, 36}};
// Each range ascends by itself, but the second starts at 44, before the first ends at 48, so only
// the order between ranges is wrong.
const ap_chan_range ranges_overlapping[] = {{36, 48}, {44, 64}};
// Overlaps ranges_high in channels 52 to 64. Each list is in order by itself, so the fault shows
// only when two sub-bands are compared.
const ap_chan_range ranges_low[] = {{36, 64}};
const ap_chan_range ranges_high[] = {{52, 100}};
const ap_chan_range ranges_24g[] = {{1, 11}};

// One row is one edit to a shipped record plus a fragment of the line it must cause. A fragment
// rather than the whole line lets the wording around it change.
const struct Mistake {
    const char *what;
    const char *model;
    std::function<void(ap_hw_info &)> make;
    const char *reported; // part of the line that names the model
} mistakes[] = {
    {"a 2 MiB flash under a 32 MiB layout", "VN-505",
     [](ap_hw_info &r) { r.flash_variants[0].flash_size = 2 << 20; }, "ends past the flash"},
    {"two partitions on the same bytes", "VN-505",
     [](ap_hw_info &r) { partition(r, "rap").offset = partition(r, "mesh_cert").offset; },
     "overlap"},
    {"an offset off its block size", "VN-503",
     [](ap_hw_info &r) { partition(r, "os_2").offset += 0x10000; }, "offset 0x"},
    {"a size off its block size", "VN-503",
     [](ap_hw_info &r) { partition(r, "os_1").size -= 0x10000; }, "is no multiple"},
    {"a block size that is no power of two", "VN-503",
     [](ap_hw_info &r) { partition(r, "drt").block_size = 0x18000; }, "no power of two"},
    {"no mfg partition", "REFBRD-B", [](ap_hw_info &r) { partition(r, "mfg").name = "mfg2"; },
     "no partition mfg"},
    {"two partitions of one cache type", "VN-515",
     [](ap_hw_info &r) { partition(r, "drt").cache_type = AP_CACHE_RAP; }, "also that of rap"},
    {"an image pattern that does not compile", "VN-555",
     [](ap_hw_info &r) { r.flash_variants[1].image_regex = "^VN5x5_([0-9]+"; }, "does not compile"},
    {"a minimum version of two numbers", "VN-535",
     [](ap_hw_info &r) { r.flash_variants[1].min_version = "6.3"; }, "three numbers"},
    {"a GPIO line with two jobs", "VN-505",
     [](ap_hw_info &r) { r.gpios[3].line = r.gpios[2].line; },
     "has two jobs: pci-rst and poe-plus"},
    {"an LED on a GPIO line", "VN-577",
     [](ap_hw_info &r) { r.leds[0].u.gpio.line = r.gpios[2].line; }, "has two jobs: LED status"},
    {"two LEDs on one line", "VN-303",
     [](ap_hw_info &r) { r.leds[1].u.gpio.line = r.leds[0].u.gpio.line; },
     "has two jobs: LED status and LED status-red"},
    {"a channel range that runs backwards", "VN-303",
     [](ap_hw_info &r) {
         // The sub-band is set along with the ranges because ranges without a sub-band are a
         // mistake of their own, tried further down.
         r.radios[0].subband = 1;
         r.radios[0].chan_ranges = ranges_backwards;
         r.radios[0].num_chan_ranges = 1;
     },
     "runs backwards"},
    {"overlapping channel ranges", "VN-303",
     [](ap_hw_info &r) {
         r.radios[0].subband = 1;
         r.radios[0].chan_ranges = ranges_overlapping;
         r.radios[0].num_chan_ranges = 2;
     },
     "out of order or overlap"},
    {"sub-bands whose ranges overlap", "VN-505",
     [](ap_hw_info &r) {
         // The copy comes first, as it overwrites all of radio 0. Both radios then cover one band,
         // which is allowed only as separate sub-bands, so they get numbers 1 and 2 and the
         // overlap at 52 to 64 is what remains wrong.
         r.radios[0] = r.radios[1];
         r.radios[0].subband = 1;
         r.radios[0].chan_ranges = ranges_low;
         r.radios[0].num_chan_ranges = 1;
         r.radios[1].subband = 2;
         r.radios[1].chan_ranges = ranges_high;
         r.radios[1].num_chan_ranges = 1;
     },
     "sub-bands overlap"},
    {"5 GHz channels on a 2.4 GHz sub-band", "VN-505",
     [](ap_hw_info &r) {
         r.radios[0].subband = 1;
         r.radios[0].chan_ranges = ranges_low;
         r.radios[0].num_chan_ranges = 1;
     },
     "outside its band"},
    {"two radios of one band", "VN-505", [](ap_hw_info &r) { r.radios[0] = r.radios[1]; },
     "both cover 5 GHz"},
    {"a sub-band without ranges", "VN-505", [](ap_hw_info &r) { r.radios[1].subband = 3; },
     "accepts no channel"},
    {"a 2.4 GHz radio with ranges but no sub-band", "VN-505",
     [](ap_hw_info &r) {
         // The sub-band is left as the shipped record has it; setting it would make these ranges
         // count.
         r.radios[0].chan_ranges = ranges_24g;
         r.radios[0].num_chan_ranges = 1;
     },
     "which nothing reads"},
    {"a 6 GHz flag without a 6 GHz radio", "VN-555", [](ap_hw_info &r) { r.flags |= AP_FLAG_6G; },
     "6 GHz capable"},
    {"precise radar without a 5 GHz radio", "REFBRD-B",
     [](ap_hw_info &r) { r.flags2 |= AP_FLAG2_PRECISE_RADAR; }, "no radio is a 5 GHz radio"},
    {"the MU-MIMO workaround without MU-MIMO", "VN-503",
     [](ap_hw_info &r) { r.radios[1].vht_caps &= ~AP_VHT_CAP_MUMIMO; }, "no radio has MU-MIMO"},
    {"802.11ax without HT", "REFBRD-B", [](ap_hw_info &r) { r.flags2 |= AP_FLAG2_11AX; },
     "no radio supports HT"},
    {"two operating-mode families", "VN-555", [](ap_hw_info &r) { r.flags |= AP_FLAG_RSDB; },
     "more than one operating-mode family"},
    {"tri-radio with two radios", "VN-505", [](ap_hw_info &r) { r.flags |= AP_FLAG_TRI_RADIO; },
     "tri-radio, but the record has 2 radios"},
    {"dynamic mode change without a family", "VN-505",
     [](ap_hw_info &r) { r.flags |= AP_FLAG_DYNAMIC_MODE; }, "no operating-mode family"},
    {"both chip makers", "VN-515", [](ap_hw_info &r) { r.flags |= AP_FLAG_QCA; },
     "both QCA-based and Broadcom-based"},
    {"USB Ethernet without the adapter's port", "VN-503",
     [](ap_hw_info &r) { r.flags2 |= AP_FLAG2_USB_ENET; }, "USB Ethernet"},
    {"link aggregation on a single Ethernet port", "VN-505",
     [](ap_hw_info &r) { r.ports[1].flags |= AP_PORT_FLAG_LACP; }, "link aggregation"},
    {"MU-MIMO without VHT", "VN-503",
     [](ap_hw_info &r) { r.radios[1].vht_caps &= ~AP_VHT_CAP_VHT; }, "MU-MIMO without VHT"},
    {"no radio", "VN-303", [](ap_hw_info &r) { r.num_radios = 0; }, "0 radios"},
};

// Starts each row from a record that passes, applies one edit and looks for the expected fragment.
// Further lines are accepted, since one edit can break several rules, but each must start with the
// model name.
TEST(RecordChecks, EachMistakeIsReportedNamingTheModel)
{
    for (const Mistake &m : mistakes) {
        SCOPED_TRACE(m.what);
        ap_hw_info rec{};
        // Proves that whatever is reported later comes from the edit. A shipped record that
        // already fails stops the whole test here, before the remaining rows.
        ASSERT_TRUE(apdesc::checks::record_problems(record(rec, m.model)).empty());
        m.make(rec);
        std::vector<std::string> problems = apdesc::checks::record_problems(rec);
        bool found = false;
        for (const std::string &p : problems) {
            // A search backwards from position 0 can match only at position 0, so this is a
            // starts-with test that does not scan the rest of the line.
            EXPECT_EQ(p.rfind(std::string(m.model) + ": ", 0), 0u) << p;
            found |= p.find(m.reported) != std::string::npos;
        }
        EXPECT_TRUE(found) << joined(problems);
    }
}

// A watchdog and its disable share a line by design; another function on
// that line does not.
TEST(RecordChecks, OnlyAFunctionAndItsOffCounterpartShareALine)
{
    ap_hw_info rec{};
    record(rec, "VN-505");
    // The renaming below means something only while the shipped record pairs these two entries on
    // one line, so the pairing is asserted first.
    ASSERT_STREQ(rec.gpios[0].name, "wdog");
    ASSERT_STREQ(rec.gpios[1].name, "wdog-off");
    ASSERT_EQ(rec.gpios[0].line, rec.gpios[1].line);
    // The new name still ends in "-off" but its stem is no longer "wdog", so the suffix alone must
    // not excuse the shared line.
    rec.gpios[1].name = "usb-pwr-off";
    EXPECT_NE(
        joined(apdesc::checks::record_problems(rec)).find("has two jobs: wdog and usb-pwr-off"),
        std::string::npos);
}

TEST(RecordChecks, TableOrderAndTypes)
{
    // Works on a copy, so the swap and the changed type do not reach the shipped table.
    std::vector<ap_hw_info> table(shipped_records().begin(), shipped_records().end());
    // VN-303 moves from index 2 to 3, behind VN-503. The later of the two is the one reported,
    // hence "record 3" below.
    std::swap(table[2], table[3]);
    // The count is one past the last type, the smallest value out of range at the top. The
    // expected line starts with the number instead of a model name.
    table[5].ap_type = AP_TYPE_COUNT;
    std::string text = joined(apdesc::checks::table_problems(table));
    EXPECT_NE(text.find("VN-303: record 3 is not in ascending type order after VN-503"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("AP type " + std::to_string(AP_TYPE_COUNT) + ": record 5 has a type"),
              std::string::npos)
        << text;
}

} // namespace
