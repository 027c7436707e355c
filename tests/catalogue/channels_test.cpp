// Band, channel and power restriction checks.
#include <gtest/gtest.h>

#include "apdesc.h"
#include "fixtures.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

using apdesc::test::PowerRestrictions;
using apdesc::test::ScanRanges;
using apdesc::test::shipped_records;
using apdesc::test::SyntheticRecord;

// Checks which channels, scan channels, channel lists and power settings the library reports for a
// radio or an operating mode. The synthetic cases write radios, ranges or mode entries into the
// fixture's record through rec() and then query the library by type(), so each change to the
// record shows in the next call. The shipped cases query the real records unchanged. Arrays the
// record points to are static or local to the test body, and TearDown puts the shipped record back
// once the body has ended. The table is shared by the whole process, so these tests must run one
// after another.
constexpr uint32_t any_channel = 0xffffffff;

using BandRange = SyntheticRecord;

// Radios covering their whole band: the channel number alone decides.
TEST_F(BandRange, WholeBandRadios)
{
    // The boundary lies between 14 and 15: the 2.4 GHz rows pass up to 14, the 5 GHz rows from 15
    // up to the largest uint32_t. AP_BAND_NONE passes no listed channel even though the radio
    // matches, while the band numbers 3 and -1 pass every listed one.
    static const struct {
        int32_t band;
        uint32_t channel;
        int32_t expect;
    } cases[] = {
        {AP_BAND_2GHZ, 0, 1},
        {AP_BAND_2GHZ, 1, 1},
        {AP_BAND_2GHZ, 6, 1},
        {AP_BAND_2GHZ, 14, 1},
        {AP_BAND_2GHZ, 15, 0},
        {AP_BAND_2GHZ, 36, 0},
        {AP_BAND_5GHZ, 36, 1},
        {AP_BAND_5GHZ, 15, 1},
        {AP_BAND_5GHZ, 14, 0},
        {AP_BAND_5GHZ, 0, 0},
        {AP_BAND_5GHZ, any_channel, 1},
        {AP_BAND_NONE, 1, 0},
        {AP_BAND_NONE, 36, 0},
        {3, 1, 1},
        {3, 200, 1},
        {-1, 0, 1},
        {-1, 36, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << " channel " << c.channel);
        rec().num_radios = 1;
        // radio() leaves the sub-band at 0 and the ranges empty. For sub-band 0 that means the
        // whole band, whereas SubBandRanges shows that sub-band 2 without ranges has no channel.
        rec().radios[0] = radio(c.band);
        EXPECT_EQ(isChannelInBandRange(type(), 0, c.band, 0, c.channel), c.expect);
        // No radio of that band, or of that sub-band: nothing is in range.
        EXPECT_EQ(isChannelInBandRange(type(), 0, c.band + 1, 0, c.channel), 0);
        EXPECT_EQ(isChannelInBandRange(type(), 0, c.band, 1, c.channel), 0);
    }
}

TEST_F(BandRange, SubBandRanges)
{
    // Both ends of a range belong to it: 36 and 48 pass, 35 and 49 fail. Channel 50 falls into the
    // gap before 52, which a check of only the lowest and highest channel would miss.
    static const ap_chan_range ranges[] = {{36, 48}, {52, 64}, {100, 144}};
    rec().num_radios = 2;
    rec().radios[0] = radio(AP_BAND_2GHZ);
    rec().radios[1] = radio(AP_BAND_5GHZ, 2);
    rec().radios[1].chan_ranges = ranges;
    rec().radios[1].num_chan_ranges = 3;
    static const struct {
        uint32_t channel;
        int32_t expect;
    } cases[] = {{36, 1}, {48, 1}, {52, 1}, {64, 1}, {100, 1}, {144, 1}, {40, 1},
                 {35, 0}, {49, 0}, {50, 0}, {65, 0}, {99, 0},  {145, 0}, {6, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 2, c.channel), c.expect);
    }
    // Only the first num_chan_ranges ranges count; none means no channel.
    rec().radios[1].num_chan_ranges = 1;
    // 52 opens the second range, so cutting the count to 1 drops it, while 36 in the first range
    // still passes.
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 2, 52), 0);
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 2, 36), 1);
    rec().radios[1].num_chan_ranges = 0;
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 2, 36), 0);
    // A count without ranges finds nothing.
    rec().radios[1].num_chan_ranges = 3;
    // The count stays at 3 here, so the lookup has to test the pointer before it walks the ranges.
    rec().radios[1].chan_ranges = nullptr;
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 2, 36), 0);
}

TEST_F(BandRange, LastMatchingRadioInUseDecides)
{
    // The two ranges share no channel, so the result tells which radio decided: 36 is only in
    // `low`, 100 only in `high`.
    static const ap_chan_range low[] = {{36, 48}};
    static const ap_chan_range high[] = {{100, 144}};
    rec().num_radios = 3;
    // The loop fills the whole array, not just the slots in use. With num_radios at 1 further
    // down, slot 1 still holds a matching radio, and only the count keeps it out.
    for (ap_radio_hw_info &r : rec().radios)
        r = radio(AP_BAND_5GHZ, 4);
    rec().radios[0].chan_ranges = low;
    rec().radios[0].num_chan_ranges = 1;
    rec().radios[1].chan_ranges = high;
    rec().radios[1].num_chan_ranges = 1;
    // This radio is in use but on another band, so it must be passed over without disturbing the
    // answer of the radio before it.
    rec().radios[2].band = AP_BAND_2GHZ;
    // Channel 36 is in the first radio's range and still fails: a later matching radio replaces
    // the earlier answer, the ranges are not joined.
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 4, 36), 0);
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 4, 100), 1);
    // The second radio out of use: the first decides.
    rec().num_radios = 1;
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 4, 36), 1);
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 4, 100), 0);
    // The slots stay filled, so the count alone makes the lookup miss. It is signed, and a
    // negative value must count as no radios rather than as a huge number.
    for (int32_t count : {0, -1}) {
        rec().num_radios = count;
        EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 4, 36), 0);
    }
}

TEST_F(BandRange, OperatingModeRadioSet)
{
    // Each mode entry has its own radios, separate from the record's base set. Mode 4 has a 5 GHz
    // radio and the base set has none, so the same question about channel 36 gives 1 for mode 4
    // and 0 for mode 0.
    ap_opmode_info modes[2] = {};
    modes[0].opmode = 4;
    modes[0].radios[0] = radio(AP_BAND_5GHZ);
    modes[1].opmode = 5;
    modes[1].radios[0] = radio(AP_BAND_2GHZ);
    rec().num_radios = 1;
    rec().radios[0] = radio(AP_BAND_2GHZ);
    rec().opmodes = modes;
    rec().num_opmodes = 2;
    EXPECT_EQ(isChannelInBandRange(type(), 4, AP_BAND_5GHZ, 0, 36), 1);
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_5GHZ, 0, 36), 0);
    EXPECT_EQ(isChannelInBandRange(type(), 5, AP_BAND_2GHZ, 0, 6), 1);
    EXPECT_EQ(isChannelInBandRange(type(), 5, AP_BAND_5GHZ, 0, 36), 0);
    // Mode 6 has no entry. The lookup does not fall back to the base radios, which would have
    // accepted channel 6.
    EXPECT_EQ(isChannelInBandRange(type(), 6, AP_BAND_2GHZ, 0, 6), 0);
}

TEST(BandRangeShipped, Models)
{
    // Type 69 has a radio on both bands but no entry for mode 1 and no sub-band 1. Type 66 answers
    // on 5 GHz only, 65 has a radio whose band passes no channel, and 0 and 67 have no record at
    // all.
    static const struct {
        int32_t type, opmode, band, subband;
        uint32_t channel;
        int32_t expect;
    } cases[] = {
        {69, 0, AP_BAND_2GHZ, 0, 6, 1},   {69, 0, AP_BAND_5GHZ, 0, 36, 1},
        {69, 0, AP_BAND_5GHZ, 0, 14, 0},  {69, 0, AP_BAND_5GHZ, 1, 36, 0},
        {69, 1, AP_BAND_2GHZ, 0, 6, 0},   {66, 0, AP_BAND_2GHZ, 0, 6, 0},
        {66, 0, AP_BAND_5GHZ, 0, 149, 1}, {65, 0, AP_BAND_NONE, 0, 1, 0},
        {65, 0, AP_BAND_NONE, 0, 36, 0},  {0, 0, AP_BAND_2GHZ, 0, 6, 0},
        {67, 0, AP_BAND_2GHZ, 0, 6, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " mode " << c.opmode << " band " << c.band
                                        << "/" << c.subband << " channel " << c.channel);
        EXPECT_EQ(isChannelInBandRange(c.type, c.opmode, c.band, c.subband, c.channel), c.expect);
    }
}

using ScanRange = SyntheticRecord;

TEST_F(ScanRange, OnlyTheRadiosScanRangesCount)
{
    // The record will hold a pointer to this object, so later writes to scan.count take effect
    // without installing the list again. The all-ones `reserved` would give a wild count if the
    // lookup read the wrong word.
    ScanRanges<2> scan{.reserved = 0xffffffff, .count = 2, .ranges = {{1, 11}, {36, 64}}};
    rec().num_radios = 1;
    rec().radios[0] = radio(AP_BAND_2GHZ);
    rec().radios[0].scan_ranges = scan.list();
    static const struct {
        uint32_t channel;
        int32_t expect;
    } cases[] = {{1, 1}, {6, 1}, {11, 1}, {36, 1}, {64, 1}, {0, 0}, {12, 0}, {14, 0}, {65, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        // The scan ranges replace the band rule instead of narrowing it: on this 2.4 GHz radio
        // channel 36 passes while 0 and 14 fail, the reverse of WholeBandRadios.
        EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_2GHZ, 0, c.channel), c.expect);
    }
    // Channel 36 is in the scan ranges, but the radio has to match the band before its ranges are
    // looked at.
    EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_5GHZ, 0, 36), 0);
    scan.count = 1;
    EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_2GHZ, 0, 36), 0);
    scan.count = 0;
    EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_2GHZ, 0, 6), 0);
    // No scan ranges: no channel, whatever the band would allow.
    rec().radios[0].scan_ranges = nullptr;
    EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_2GHZ, 0, 6), 0);
    EXPECT_EQ(isChannelInBandRange(type(), 0, AP_BAND_2GHZ, 0, 6), 1);
}

TEST_F(ScanRange, LastMatchingRadio)
{
    // The ranges are disjoint, so channel 1 failing and 7 passing show that the second radio's
    // list alone decides, as in the band range lookup.
    ScanRanges<1> first{.reserved = 0, .count = 1, .ranges = {{1, 6}}};
    ScanRanges<1> second{.reserved = 0, .count = 1, .ranges = {{7, 13}}};
    rec().num_radios = 2;
    rec().radios[0] = radio(AP_BAND_2GHZ);
    rec().radios[0].scan_ranges = first.list();
    rec().radios[1] = radio(AP_BAND_2GHZ);
    rec().radios[1].scan_ranges = second.list();
    EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_2GHZ, 0, 1), 0);
    EXPECT_EQ(isChannelInScanBandRange(type(), 0, AP_BAND_2GHZ, 0, 7), 1);
}

TEST(ShippedChannelData, NoScanRangesChannelListsOrRestrictedModes)
{
    for (const ap_hw_info &rec : shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        for (int32_t band : {AP_BAND_2GHZ, AP_BAND_5GHZ, AP_BAND_NONE}) {
            for (uint32_t channel : {1u, 6u, 36u, 149u})
                EXPECT_EQ(isChannelInScanBandRange(rec.ap_type, 0, band, 0, channel), 0);
            // Both outputs start with marker values no list would give, so a miss that wrote to
            // either of them would be noticed.
            const void *chans = &rec;
            uint32_t num = 77;
            EXPECT_EQ(getApChanList(&rec, band, 0, &chans, &num), 0);
            EXPECT_EQ(chans, &rec);
            EXPECT_EQ(num, 77u);
        }
        // The shipped records have no mode entries. Any mode but 0 therefore has no radios to
        // search, and the power check refuses it as well.
        for (int32_t opmode : {1, 4, 7, -1}) {
            EXPECT_EQ(isChannelInBandRange(rec.ap_type, opmode, AP_BAND_5GHZ, 0, 36), 0);
            EXPECT_EQ(check_ap_pwr_opmode_restrictions(rec.ap_type, opmode, 3, 1), 0);
        }
        EXPECT_EQ(check_ap_pwr_opmode_restrictions(rec.ap_type, 0, 3, 1), 1);
    }
}

using ChannelList = SyntheticRecord;

TEST_F(ChannelList, FirstMatchingEntry)
{
    // `a` and `c` are listed under the same band and sub-band but differ in length, so a count of
    // 3 rather than 5 proves that the first entry was taken.
    static const uint8_t a[] = {1, 6, 11}, b[] = {36, 40}, c[] = {1, 2, 3, 4, 5};
    static const ap_chan_list lists[] = {
        {.band = AP_BAND_2GHZ, .subband = 0, .num_chans = 3, .chans = a},
        {.band = AP_BAND_5GHZ, .subband = 2, .num_chans = 2, .chans = b},
        {.band = AP_BAND_2GHZ, .subband = 0, .num_chans = 5, .chans = c},
    };
    rec().chan_lists = lists;
    rec().num_chan_lists = 3;
    const void *chans = nullptr;
    uint32_t num = 0;
    EXPECT_EQ(getApChanList(&rec(), AP_BAND_2GHZ, 0, &chans, &num), 1);
    // Comparing addresses shows that the caller gets the record's own array, not a copy. It must
    // therefore not free it.
    EXPECT_EQ(chans, a);
    EXPECT_EQ(num, 3u);
    EXPECT_EQ(getApChanList(&rec(), AP_BAND_5GHZ, 2, &chans, &num), 1);
    EXPECT_EQ(chans, b);
    EXPECT_EQ(num, 2u);

    // A copy of the record hands out the same list.
    ap_hw_info copy{};
    // getApChanList reads the record it is given, not the table. The copy carries the chan_lists
    // pointer along and so leads to the same array.
    ASSERT_EQ(getApHwInfo(type(), &copy), 1);
    EXPECT_EQ(getApChanList(&copy, AP_BAND_2GHZ, 0, &chans, &num), 1);
    EXPECT_EQ(chans, a);
}

TEST_F(ChannelList, MissesLeaveTheOutputsAlone)
{
    static const uint8_t a[] = {36};
    static const ap_chan_list lists[] = {
        {.band = AP_BAND_5GHZ, .subband = 0, .num_chans = 1, .chans = a},
    };
    rec().chan_lists = lists;
    static const struct {
        const char *what;
        int32_t num_lists, band, subband;
    } cases[] = {
        {"other band", 1, AP_BAND_2GHZ, 0},
        {"other sub-band", 1, AP_BAND_5GHZ, 1},
        {"no lists", 0, AP_BAND_5GHZ, 0},
        {"negative count", -1, AP_BAND_5GHZ, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The list array stays installed in every case, so for "no lists" and "negative count" the
        // count alone has to cause the miss.
        rec().num_chan_lists = c.num_lists;
        const void *chans = &c;
        uint32_t num = 99;
        EXPECT_EQ(getApChanList(&rec(), c.band, c.subband, &chans, &num), 0);
        EXPECT_EQ(chans, &c);
        EXPECT_EQ(num, 99u);
    }
    // With the count back at 1 the band and sub-band match, so each of the next three misses comes
    // from its null argument alone.
    rec().num_chan_lists = 1;
    const void *chans = nullptr;
    uint32_t num = 0;
    EXPECT_EQ(getApChanList(nullptr, AP_BAND_5GHZ, 0, &chans, &num), 0);
    EXPECT_EQ(getApChanList(&rec(), AP_BAND_5GHZ, 0, nullptr, &num), 0);
    EXPECT_EQ(getApChanList(&rec(), AP_BAND_5GHZ, 0, &chans, nullptr), 0);
    // The call with null `chans` had a matching list of one channel. `num` still being 0 shows
    // that nothing is written unless both outputs are given.
    EXPECT_EQ(num, 0u);
}

using PowerRestriction = SyntheticRecord;

TEST_F(PowerRestriction, PairsOfTheModesEntry)
{
    // Key 3 is restricted for any value, key 4 for the value 1 only.
    PowerRestrictions<2> pairs{.count = 2, .pairs = {{3, RESTRICT_ANY_VALUE}, {4, 1}}};
    ap_opmode_info modes[2] = {};
    modes[0].opmode = 4;
    modes[0].pwr_restrictions = pairs.list();
    modes[1].opmode = 5;
    rec().opmodes = modes;
    rec().num_opmodes = 2;
    // 1 means allowed and 0 restricted. Mode 4 refuses key 4 with value 1 but allows it with 0 or
    // 2. Mode 5 has an entry without a list and allows key 3, mode 6 has no entry and is refused,
    // and mode 0 is allowed without one.
    static const struct {
        int32_t opmode, key, value, expect;
    } cases[] = {
        {4, 3, 0, 0}, {4, 3, 1, 0}, {4, 3, 2, 0}, {4, 3, -9, 0}, {4, 4, 1, 0}, {4, 4, 0, 1},
        {4, 4, 2, 1}, {4, 5, 1, 1}, {4, 5, 2, 1}, {5, 3, 1, 1},  {6, 3, 1, 0}, {0, 3, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.opmode << " key " << c.key << " value " << c.value);
        EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), c.opmode, c.key, c.value), c.expect);
    }
    // Only the first `count` pairs restrict.
    pairs.count = 1;
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 4, 1), 1);
    pairs.count = 0;
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 3, 1), 1);
}

TEST_F(PowerRestriction, LaterEntryOfTheSameModeDecides)
{
    PowerRestrictions<1> pairs{.count = 1, .pairs = {{3, RESTRICT_ANY_VALUE}}};
    ap_opmode_info modes[2] = {};
    // Both entries carry mode 4, so moving the one list between them shows which entry is obeyed.
    modes[0].opmode = modes[1].opmode = 4;
    modes[0].pwr_restrictions = pairs.list();
    rec().opmodes = modes;
    rec().num_opmodes = 2;
    // The list on the first entry has no effect, because the second entry has none. Radio sets go
    // the other way: there the first entry of a mode wins.
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 3, 1), 1);
    modes[0].pwr_restrictions = nullptr;
    modes[1].pwr_restrictions = pairs.list();
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 3, 1), 0);
    // Entries beyond num_opmodes do not exist.
    rec().num_opmodes = 1;
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 3, 1), 1);
}

TEST_F(PowerRestriction, WithoutEntries)
{
    ap_opmode_info mode{};
    mode.opmode = 4;
    rec().opmodes = &mode;
    for (int32_t count : {0, -1}) {
        // The entry for mode 4 stays installed, yet with no entries in use the mode is refused,
        // while mode 0 needs no entry.
        rec().num_opmodes = count;
        EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 3, 1), 0);
        EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 0, 3, 1), 1);
    }
    rec().num_opmodes = 1;
    // A count of 1 with a null array must be refused like a missing entry, not followed.
    rec().opmodes = nullptr;
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(type(), 4, 3, 1), 0);
    // The base mode is allowed even without a record.
    for (int32_t t : {0, 67, AP_TYPE_COUNT, -1})
        EXPECT_EQ(check_ap_pwr_opmode_restrictions(t, 0, 3, 1), 1);
    EXPECT_EQ(check_ap_pwr_opmode_restrictions(0, 4, 3, 1), 0);
}

} // namespace
