// Finding a model's record, copying it and choosing a radio set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apdesc.h"
#include "fixtures.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

using apdesc::test::SyntheticRecord;

// Checks how a type number leads to its record, how a record is copied out and which radio set an
// operating mode selects. A lookup needs both a type within the type table and a record carrying
// it, so some tests change __ap_hw_def or __n_ap_types in place and write the saved value back at
// the end. They use EXPECT in between, which carries on after a failure, so the restore is still
// reached. The synthetic radio set test leaves that to its fixture.
TEST(HwInfoLookup, ShippedRecordsByType)
{
    EXPECT_EQ(getApHwInfoArray(), &__ap_hw_def[0]);
    EXPECT_EQ(getApHwInfoCount(), AP_HW_INFO_COUNT);
    for (const ap_hw_info &rec : apdesc::test::shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        EXPECT_EQ(getApHwInfoPtr(rec.ap_type), &rec);
    }
    EXPECT_EQ(getApHwInfoPtr(__ap_hw_def[0].ap_type), &__ap_hw_def[0]);
    EXPECT_EQ(getApHwInfoPtr(__ap_hw_def[AP_HW_INFO_COUNT - 1].ap_type),
              &__ap_hw_def[AP_HW_INFO_COUNT - 1]);
}

TEST(HwInfoLookup, Misses)
{
    // Unknown AP, outside the type table, known types without a record.
    for (int32_t type : {0, -1, AP_TYPE_COUNT, 1000, 1, 63, 67, 97, 146}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(getApHwInfoPtr(type), nullptr);
        EXPECT_EQ(getApRadioHwInfoPtr(type, 0), nullptr);
    }
}

TEST(HwInfoLookup, OnlyTypesOfTheTypeTableAreFound)
{
    ap_hw_info saved = __ap_hw_def[11];
    // The record now carries 150, yet the lookup misses: a matching record is not enough without a
    // known type.
    __ap_hw_def[11].ap_type = 150;
    EXPECT_EQ(getApHwInfoPtr(150), nullptr);
    __ap_hw_def[11] = saved;

    // The type table's count bounds the type check, the record scan is fixed.
    int32_t saved_count = __n_ap_types;
    // The count is an exclusive bound: with 65, type 64 is still found, but 65 is not, although
    // its record is there.
    __n_ap_types = 65;
    EXPECT_EQ(getApHwInfoPtr(64), &__ap_hw_def[0]);
    EXPECT_EQ(getApHwInfoPtr(65), nullptr);
    __n_ap_types = 0;
    EXPECT_EQ(getApHwInfoPtr(64), nullptr);
    __n_ap_types = saved_count;
}

TEST(HwInfoLookup, FirstRecordOfATypeWinsAndCountStaysFixed)
{
    ap_hw_info saved = __ap_hw_def[3];
    // Slots 3 and 8 now share a type, and the scan from the front stops at 3. The type slot 3 had
    // before is left without a record.
    __ap_hw_def[3].ap_type = __ap_hw_def[8].ap_type;
    EXPECT_EQ(getApHwInfoPtr(__ap_hw_def[8].ap_type), &__ap_hw_def[3]);
    EXPECT_EQ(getApHwInfoPtr(saved.ap_type), nullptr);
    EXPECT_EQ(getApHwInfoCount(), AP_HW_INFO_COUNT);
    __ap_hw_def[3] = saved;
}

TEST(HwInfoCopy, CopiesTheWholeRecord)
{
    std::vector<unsigned char> buf(sizeof(ap_hw_info), 0xa5);
    auto *copy = reinterpret_cast<ap_hw_info *>(buf.data());
    ASSERT_EQ(getApHwInfo(79, copy), 1);
    // Byte for byte, padding included: the stain must be gone.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(copy, getApHwInfoPtr(79), sizeof(ap_hw_info)), 0);
    // The copy's pointers lead to the same static data.
    EXPECT_EQ(copy->flash_variants[0].partitions[0].name,
              getApHwInfoPtr(79)->flash_variants[0].partitions[0].name);
}

TEST(HwInfoCopy, MissLeavesTheBufferAlone)
{
    for (int32_t type : {0, 67, AP_TYPE_COUNT, -3}) {
        SCOPED_TRACE(type);
        std::vector<unsigned char> buf(sizeof(ap_hw_info), 0xa5);
        EXPECT_EQ(getApHwInfo(type, reinterpret_cast<ap_hw_info *>(buf.data())), 0);
        EXPECT_EQ(buf, std::vector<unsigned char>(sizeof(ap_hw_info), 0xa5));
    }
    // Type 79 has a record, so it is the null buffer that makes this call fail.
    EXPECT_EQ(getApHwInfo(79, nullptr), 0);
}

TEST(RadioSet, BaseSetOfEveryShippedRecord)
{
    for (const ap_hw_info &rec : apdesc::test::shipped_records()) {
        SCOPED_TRACE(rec.ap_type);
        // Mode 0 yields the array inside the record itself, without any mode entry.
        EXPECT_EQ(getApRadioHwInfoPtr(rec.ap_type, 0), rec.radios);
        for (int32_t opmode : {1, 2, 3, 7, 8, -1})
            EXPECT_EQ(getApRadioHwInfoPtr(rec.ap_type, opmode), nullptr);
    }
}

using RadioSetSynthetic = SyntheticRecord;

TEST_F(RadioSetSynthetic, FirstEntryOfTheNumberWins)
{
    ap_opmode_info modes[3] = {};
    modes[0].opmode = 4;
    modes[1].opmode = 5;
    // Repeats the number of entry 0. The checks compare addresses, so they can tell the two apart.
    modes[2].opmode = 4;
    rec().opmodes = modes;
    rec().num_opmodes = 3;
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 4), modes[0].radios);
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 5), modes[1].radios);
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 6), nullptr);
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 0), rec().radios);

    // Only the first num_opmodes entries count.
    rec().num_opmodes = 1;
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 5), nullptr);
    for (int32_t count : {0, -1}) {
        rec().num_opmodes = count;
        EXPECT_EQ(getApRadioHwInfoPtr(type(), 4), nullptr);
    }
    rec().num_opmodes = 3;
    // The count says 3 but the array is null: mode 4 must miss, while mode 0 never needs the
    // array.
    rec().opmodes = nullptr;
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 4), nullptr);
    EXPECT_EQ(getApRadioHwInfoPtr(type(), 0), rec().radios);
}

} // namespace
