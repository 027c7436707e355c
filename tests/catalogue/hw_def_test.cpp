// The shipped hardware definition records: what other programs and the flash
// map rely on in their contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "apdesc.h"
#include "fixtures.hpp"

namespace {

using apdesc::test::shipped_records;

// Pins down the contents of the shipped hardware definition records: models, radios, ports and
// flash partitions. The tests only read the table, so they hold in any order as long as tests that
// change a record put it back. Composition goes from a model name to its type and on to its
// record, and compares that with the written-out `models`; the other tests walk shipped_records().
// Records and variants keep fixed arrays with a count beside them, so small helpers give a view of
// the entries in use and check that the slots behind them are blank. A change to a shipped record
// usually needs a matching change here.
std::span<const ap_flash_variant> variants_in_use(const ap_hw_info &rec)
{
    // The count is signed and is cast to size_t, so it must not be negative: -1 would turn into a
    // view of the largest possible length.
    return {rec.flash_variants, static_cast<size_t>(rec.num_flash_variants)};
}

std::span<const ap_flash_partition> partitions_in_use(const ap_flash_variant &v)
{
    return {v.partitions, v.num_partitions};
}

// Compares raw bytes, so padding between members has to be zero too, not just the members. With n
// = 0 the result is true, which covers arrays that are in use up to their last slot.
bool all_zero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// What the shipped models are, written out.
const struct {
    const char *name;
    int32_t num_radios;
    int32_t band0, band1; // -1: no such radio
    int32_t outdoor;
    int32_t num_variants;
    // 0x02000000 is 32 MiB and 0x01000000 is 16 MiB. Every variant of the model must have this
    // size.
    uint32_t flash_size;
    // Decides several expectations at once: the TPM type, the inventory and serial flags and,
    // together with `outdoor`, the external antennas.
    bool production;
} models[] = {
    {"REFBRD-A", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 1, 0x02000000, false},
    {"REFBRD-B", 1, AP_BAND_NONE, -1, 0, 1, 0x01000000, false},
    {"VN-303", 1, AP_BAND_5GHZ, -1, 0, 1, 0x02000000, true},
    {"VN-503", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 1, 0x02000000, true},
    {"VN-505", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 1, 0x02000000, true},
    {"VN-515", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 1, 0x02000000, true},
    {"VN-535", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 2, 0x02000000, true},
    {"VN-555", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 2, 0x02000000, true},
    {"VN-575", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 0, 1, 0x02000000, true},
    {"VN-577", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 1, 1, 0x02000000, true},
    {"VN-587", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 1, 1, 0x02000000, true},
    {"VN-677", 2, AP_BAND_2GHZ, AP_BAND_5GHZ, 1, 1, 0x02000000, true},
};

TEST(ShippedRecords, AscendingTypesKnownToTheTypeTable)
{
    // Starting at 0 with a strict comparison requires the first type to be positive and rules out
    // duplicates as well as a wrong order.
    int32_t previous = 0;
    for (const ap_hw_info &rec : shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        EXPECT_GT(rec.ap_type, previous);
        // The type table is indexed by the type number itself, so entry n has to describe type n.
        EXPECT_EQ(__ap_types[rec.ap_type].type, rec.ap_type);
        previous = rec.ap_type;
    }
    // Holds only while nothing in the process has set this pointer before the test runs.
    EXPECT_EQ(this_ap_hw_info, nullptr);
}

TEST(ShippedRecords, Composition)
{
    for (const auto &m : models) {
        SCOPED_TRACE(m.name);
        const ap_hw_info *found = getApHwInfoPtr(getApTypeFromString(m.name));
        // Has to be an ASSERT: the record is dereferenced right below, and EXPECT would carry on
        // with a null pointer.
        ASSERT_NE(found, nullptr);
        const ap_hw_info &rec = *found;
        // Also an ASSERT, since the later checks index the radios by this count.
        ASSERT_EQ(rec.num_radios, m.num_radios);
        EXPECT_EQ(rec.radios[0].band, m.band0);
        if (m.num_radios > 1) {
            EXPECT_EQ(rec.radios[1].band, m.band1);
        }
        // Starts at the first slot not in use. For a model with one radio that is slot 1, so this
        // also covers the models whose band1 is -1.
        EXPECT_TRUE(all_zero(&rec.radios[m.num_radios],
                             sizeof(ap_radio_hw_info) * size_t(AP_MAX_RADIOS - m.num_radios)));
        EXPECT_EQ(rec.outdoor, m.outdoor);
        EXPECT_EQ(rec.num_flash_variants, m.num_variants);
        for (const ap_flash_variant &v : variants_in_use(rec))
            EXPECT_EQ(v.flash_size, m.flash_size);
        EXPECT_EQ(rec.tpm_type, m.production ? 3 : 0);
        // Production models keep their manufacturing data in a TLV inventory.
        if (m.production) {
            EXPECT_TRUE(rec.flags & AP_FLAG_TLV_INVENTORY);
            EXPECT_TRUE(rec.flags & AP_FLAG_STANDARD_SERIAL);
        }
        // External antennas are expected on outdoor models and on the reference boards: VN-577 has
        // them as an outdoor model, REFBRD-A as a board that is not in production, and VN-303 is
        // neither.
        for (int32_t r = 0; r < rec.num_radios; ++r)
            EXPECT_EQ(rec.radios[r].ext_antenna != 0, m.outdoor == 1 || !m.production);
    }
    // The reference boards: A keeps the legacy manufacturing record.
    auto flags = [](const char *model) {
        // The mask keeps just these two flags, so other flags of a board can change without
        // breaking the comparisons below.
        return getApHwInfoPtr(getApTypeFromString(model))->flags &
               (AP_FLAG_STANDARD_SERIAL | AP_FLAG_TLV_INVENTORY);
    };
    EXPECT_EQ(flags("REFBRD-A"), AP_FLAG_STANDARD_SERIAL);
    EXPECT_EQ(flags("REFBRD-B"), 0u);
}

TEST(ShippedRecords, NoOperatingModesChannelListsOrRanges)
{
    for (const ap_hw_info &rec : shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        // Without mode entries, mode 0 is the only one for which a shipped record yields a radio
        // set.
        EXPECT_EQ(rec.opmodes, nullptr);
        EXPECT_EQ(rec.num_opmodes, 0);
        EXPECT_EQ(rec.chan_lists, nullptr);
        EXPECT_EQ(rec.num_chan_lists, 0);
        for (int32_t r = 0; r < rec.num_radios; ++r) {
            const ap_radio_hw_info &radio = rec.radios[r];
            // Sub-band 0 without ranges lets the channel number alone decide, which the channel
            // tests on shipped models rely on.
            EXPECT_EQ(radio.subband, 0);
            EXPECT_EQ(radio.num_chan_ranges, 0u);
            EXPECT_EQ(radio.chan_ranges, nullptr);
            EXPECT_EQ(radio.scan_ranges, nullptr);
        }
    }
}

TEST(ShippedRecords, RadioCapabilityWords)
{
    for (const ap_hw_info &rec : shipped_records()) {
        for (int32_t r = 0; r < rec.num_radios; ++r) {
            const ap_radio_hw_info &radio = rec.radios[r];
            SCOPED_TRACE(std::to_string(rec.ap_type) + " radio " + std::to_string(r));
            // Mask and expected value are the same, so every bit of the mask must be set, while
            // the bits outside it are left open.
            EXPECT_EQ(radio.ht_caps & 0x60ffffffu, 0x60ffffffu);
            // Radios on a real band must have this bit and radios of AP_BAND_NONE must not, so
            // both directions are checked.
            EXPECT_EQ(radio.ht_caps & AP_HT_CAP_HT, radio.band == AP_BAND_NONE ? 0 : AP_HT_CAP_HT);
            if (radio.band == AP_BAND_5GHZ) {
                // The mask is wider than the expected value: bits 0, 2 and 4 are in the mask but
                // not in 0xc000ffea, so they must be clear. Bits 16 to 29 are not compared.
                EXPECT_EQ(radio.vht_caps & 0xc000ffffu, 0xc000ffeau);
                EXPECT_EQ(radio.vht_streams, 3);
            } else {
                EXPECT_EQ(radio.vht_caps, 0u);
                EXPECT_EQ(radio.vht_streams, 0);
            }
            // The radios bridge to the first wired port.
            EXPECT_STREQ(radio.ifname, rec.ports[0].ifname);
            EXPECT_STREQ(radio.ifname_alt, rec.ports[0].ifname);
        }
    }
}

TEST(ShippedRecords, PortsAndCounts)
{
    for (const ap_hw_info &rec : shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        EXPECT_TRUE(rec.max_ssids == 8 || rec.max_ssids == 16);
        ASSERT_GE(rec.num_eth_ports, 1);
        ASSERT_LE(rec.num_eth_ports, 3);
        // Counts the named ports from the front and stops at the first slot without a name. As
        // everything behind it must be zero, a gap between two ports would fail.
        size_t used = 0;
        while (used < AP_MAX_PORTS && rec.ports[used].ifname)
            ++used;
        EXPECT_LE(used, 3u);
        EXPECT_TRUE(all_zero(&rec.ports[used], sizeof(ap_port_entry) * (AP_MAX_PORTS - used)));
        // Wired ports come first, any others follow. With three ports used and num_eth_ports at 2,
        // slots 0 and 1 are Ethernet and slot 2 is of the other kind.
        for (size_t p = 0; p < used; ++p)
            EXPECT_EQ(rec.ports[p].kind,
                      p < size_t(rec.num_eth_ports) ? AP_PORT_KIND_ETHERNET : AP_PORT_KIND_OTHER);
        EXPECT_GE(rec.num_gpios, 0);
        EXPECT_LE(rec.num_gpios, 6);
        EXPECT_GE(rec.num_leds, 0);
        EXPECT_LE(rec.num_leds, 7);
        EXPECT_STREQ(rec.platform_info_path, "/proc/vorna_info");
        EXPECT_EQ(rec.machine_os_type, 25);
        EXPECT_EQ(rec.kap_os_type, 3);
        EXPECT_TRUE(rec.machine_boot_type == 25 || rec.machine_boot_type == 27);
    }
}

// Every variant in use: partitions on /dev/mtd0 inside the flash, "all"
// first, the eight cache partitions by name, 128 KiB "mfg", no overlap.
TEST(ShippedFlashLayouts, Partitions)
{
    // The order matters: a partition's cache_type must equal its position here, so "mesh_prov" is
    // 0, "rap" is 2 and "wifi_client" is 7.
    static const char *const cache_names[] = {"mesh_prov", "mesh_cert", "rap", "scratch",
                                              "cache",     "fat_ap",    "drt", "wifi_client"};
    for (const ap_hw_info &rec : shipped_records()) {
        for (const ap_flash_variant &v : variants_in_use(rec)) {
            SCOPED_TRACE(std::to_string(rec.ap_type) + " " + v.name);
            ASSERT_TRUE(v.num_partitions == 15 || v.num_partitions == 16);
            auto parts = partitions_in_use(v);
            EXPECT_STREQ(parts[0].name, "all");
            EXPECT_EQ(parts[0].offset, 0u);
            EXPECT_EQ(parts[0].size, v.flash_size);
            // Taken from "all", which starts at offset 0. Ordinary partitions are mapped at this
            // base plus their offset, whereas cache partitions hold the bare offset as their map
            // address.
            const uint32_t map_base = parts[0].map_addr;
            EXPECT_NE(map_base, 0u);

            std::set<std::string> names;
            int32_t caches_seen = 0;
            int32_t images = 0;
            for (const ap_flash_partition &p : parts) {
                SCOPED_TRACE(p.name);
                // insert() reports false in `second` for a name already in the set, so a repeated
                // partition name fails here.
                EXPECT_TRUE(names.insert(p.name).second);
                EXPECT_STREQ(p.device, "/dev/mtd0");
                EXPECT_GT(p.size, 0u);
                // The sum is made in 64 bits so that it cannot wrap: in 32 bits, 0xffff0000 +
                // 0x20000 would come out as 0x10000 and pass.
                EXPECT_LE(uint64_t{p.offset} + p.size, v.flash_size);
                // Taking away 1 flips the lowest set bit and those below it, so the AND is 0 for a
                // power of two: 0x20000 & 0x1ffff is 0.
                EXPECT_EQ(p.block_size & (p.block_size - 1), 0u);
                EXPECT_EQ(p.offset % p.block_size, 0u);
                auto c = std::find_if(std::begin(cache_names), std::end(cache_names),
                                      [&](const char *n) { return std::strcmp(n, p.name) == 0; });
                if (c != std::end(cache_names)) {
                    EXPECT_EQ(p.cache_type, c - std::begin(cache_names));
                    EXPECT_EQ(p.map_addr, p.offset);
                    ++caches_seen;
                } else {
                    EXPECT_EQ(p.cache_type, AP_CACHE_NONE);
                    EXPECT_EQ(p.map_addr, map_base + p.offset);
                }
                // Any name starting with "os_" counts as an image. Images use 128 KiB blocks, all
                // other partitions 64 KiB, "all" included.
                bool image = std::strncmp(p.name, "os_", 3) == 0;
                images += image;
                EXPECT_EQ(p.block_size, image ? 0x20000u : 0x10000u);
            }
            // Since repeated names have already failed above, a count of eight means that each
            // cache name occurs exactly once.
            EXPECT_EQ(caches_seen, 8);
            EXPECT_EQ(images, 2);
            EXPECT_EQ(names.count("mfg"), 1u);
            EXPECT_EQ(names.count("boot_1"), 1u);
            EXPECT_EQ(names.count("sn"), 0u);
            EXPECT_EQ(names.count("cc"), 0u);
            auto mfg = std::find_if(parts.begin(), parts.end(),
                                    [](const auto &p) { return std::strcmp(p.name, "mfg") == 0; });
            // 0x20000 is 128 KiB, two of the 64 KiB blocks this partition uses.
            EXPECT_EQ(mfg->size, 0x20000u);

            // Apart from "all", no two partitions share a byte.
            std::vector<ap_flash_partition> sorted(parts.begin() + 1, parts.end());
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto &a, const auto &b) { return a.offset < b.offset; });
            // Once sorted by offset, comparing neighbours is enough: if each partition starts at
            // or after the end of the one before, no two further apart can overlap. Gaps are
            // allowed.
            for (size_t i = 1; i < sorted.size(); ++i)
                EXPECT_GE(sorted[i].offset, sorted[i - 1].offset + sorted[i - 1].size)
                    << sorted[i - 1].name << " overlaps " << sorted[i].name;

            EXPECT_TRUE(
                all_zero(&v.partitions[v.num_partitions],
                         sizeof(ap_flash_partition) * (AP_MAX_PARTITIONS - v.num_partitions)));
        }
    }
}

TEST(ShippedFlashLayouts, VariantNamesVersionsAndUnusedSlots)
{
    std::set<std::string> names;
    int32_t with_regex = 0;
    for (const ap_hw_info &rec : shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        if (rec.num_flash_variants == 1) {
            EXPECT_STREQ(rec.flash_variants[0].name, "default");
            EXPECT_TRUE(all_zero(&rec.flash_variants[1], sizeof(ap_flash_variant)));
        } else {
            ASSERT_EQ(rec.num_flash_variants, 2);
            EXPECT_STREQ(rec.flash_variants[0].name, "variant0");
            EXPECT_STREQ(rec.flash_variants[1].name, "variant1");
        }
        for (const ap_flash_variant &v : variants_in_use(rec)) {
            // Counted before the `continue` below, so a variant without a minimum version is still
            // included in the total.
            with_regex += v.image_regex != nullptr;
            if (v.min_version == nullptr)
                continue;
            // The three parts are packed two decimal digits each: "6.4.3" grows from 6 to 604 to
            // 60403. Versions can then be compared as plain numbers.
            uint32_t version = 0;
            const char *p = v.min_version;
            for (int part = 0; part < 3; ++part) {
                char *end = nullptr;
                unsigned long number = std::strtoul(p, &end, 10);
                // strtoul leaves `end` at the start when it finds no digits, so an empty part such
                // as the middle of "6..3" fails here.
                ASSERT_NE(end, p) << v.min_version;
                // A part of 100 or more would spill into the digits of the part before it and
                // spoil the comparison.
                ASSERT_LT(number, 100u) << v.min_version;
                ASSERT_EQ(*end, part < 2 ? '.' : '\0') << v.min_version;
                version = version * 100 + static_cast<uint32_t>(number);
                // Steps over the dot. After the third part this points past the terminator, but
                // the loop ends before it is read.
                p = end + 1;
            }
            // The accepted range runs from 6.2.0 to 6.4.3, both included.
            EXPECT_GE(version, 60200u) << v.min_version;
            EXPECT_LE(version, 60403u) << v.min_version;
        }
    }
    // The total runs over all records: exactly one shipped variant carries an image pattern.
    EXPECT_EQ(with_regex, 1);
}

} // namespace
