// The partition map of the running AP: lookups by name and cache type, the
// version check, the cache of the AP's record and the aborts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "flash_fixtures.hpp"

namespace {

using apdesc::test::SimAp;

TEST(FlashMapByName, FindsTheEntryOfTheCurrentVariantExactly)
{
    SimAp ap("VN-303");
    const ap_flash_partition *mfg = apflash_get_info_by_name("mfg");
    ASSERT_NE(mfg, nullptr);
    EXPECT_EQ(mfg, apdesc::test::find_partition(ap.variant(), "mfg"));
    EXPECT_EQ(mfg->size, 128u * 1024);
    EXPECT_STREQ(mfg->device, "/dev/mtd0");
    for (const char *miss : {"MFG", "mfg ", "mf", "sn", "cc", ""}) {
        SCOPED_TRACE(miss);
        EXPECT_EQ(apflash_get_info_by_name(miss), nullptr);
    }
    EXPECT_EQ(apflash_get_info_by_name(nullptr), nullptr);
}

TEST(FlashMapByName, AsksForTheVariantOnEveryCall)
{
    SimAp ap("VN-535", 1);
    ap_hw_info &rec = ap.record();
    ASSERT_EQ(rec.num_flash_variants, 2);
    EXPECT_EQ(apflash_get_info_by_name("mfg"),
              apdesc::test::find_partition(rec.flash_variants[1], "mfg"));
    apdesc::sim::set_flash_variant(0);
    EXPECT_EQ(apflash_get_info_by_name("mfg"),
              apdesc::test::find_partition(rec.flash_variants[0], "mfg"));
}

// The simulated AP keeps the description it read while the file stays the
// same: a rewrite of the same length, a file renamed over it, a link or a
// removal in its place and another root are each seen on the next call.
TEST(SimulatedDescription, EveryChangeOfTheFileIsSeen)
{
    SimAp ap("VN-303");
    const std::string info = ap.root.file("/proc/vorna_info");
    const int32_t vn303 = getApTypeFromString("VN-303"), vn505 = getApTypeFromString("VN-505");
    ASSERT_EQ(getApType(), vn303);
    ASSERT_EQ(getApFlashVariant(), 0);

    ap.root.write("/proc/vorna_info", "model=VN-505\nflash_variant=0\n"); // same length
    EXPECT_EQ(getApType(), vn505);
    ap.root.write("/proc/other", "model=VN-303\nflash_variant=1\n");
    ASSERT_EQ(std::rename(ap.root.file("/proc/other").c_str(), info.c_str()), 0);
    EXPECT_EQ(getApType(), vn303);
    EXPECT_EQ(getApFlashVariant(), 1);

    ap.root.write("/proc/target", "model=VN-505\nflash_variant=0\n");
    ASSERT_EQ(std::remove(info.c_str()), 0);
    ASSERT_EQ(::symlink("target", info.c_str()), 0);
    EXPECT_EQ(getApType(), 0) << "never read through a link";
    ASSERT_EQ(std::remove(info.c_str()), 0);
    EXPECT_EQ(getApType(), 0);
    EXPECT_EQ(getApFlashVariant(), -1);

    SimAp other("VN-505");
    EXPECT_EQ(getApType(), vn505);
}

TEST(FlashMapByName, UnusedVariantSlotHoldsNothing)
{
    SimAp ap("VN-303");
    ASSERT_EQ(ap.record().num_flash_variants, 1);
    apdesc::sim::set_flash_variant(1);
    EXPECT_EQ(apflash_get_info_by_name("mfg"), nullptr);
    EXPECT_EQ(apflash_get_info_by_cache_type(-1), nullptr);
    EXPECT_EQ(apflash_get_info_by_cache_type(0), nullptr);
    EXPECT_EQ(apflash_check_version_compatibility(0, 0, 0, "x"), 1);
}

TEST(FlashMapByName, CountBeyondTheArrayIsBounded)
{
    SimAp ap("VN-303");
    ap.variant().num_partitions = 0xFFFFFFFFu;
    EXPECT_EQ(apflash_get_info_by_name("no such partition"), nullptr);
    EXPECT_EQ(apflash_get_info_by_cache_type(1234), nullptr);
}

// Every layout pairs the same eight names with the same cache types.
struct LayoutCase {
    const char *model;
    int32_t variant;
};

// Names the case by model and variant: the default printer shows the model
// name's address, which would make the test names differ between builds.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.model << " variant " << c.variant;
}

class FlashMapByCacheType : public testing::TestWithParam<LayoutCase> {};

TEST_P(FlashMapByCacheType, EightNamedCachesAndTheFirstWithoutOne)
{
    static const struct {
        int32_t cache_type;
        const char *name;
    } cases[] = {{0, "mesh_prov"}, {1, "mesh_cert"}, {2, "rap"}, {3, "scratch"},
                 {4, "cache"},     {5, "fat_ap"},    {6, "drt"}, {7, "wifi_client"}};
    SimAp ap(GetParam().model, GetParam().variant);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ap_flash_partition *p = apflash_get_info_by_cache_type(c.cache_type);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, c.name);
    }
    const ap_flash_partition *none = apflash_get_info_by_cache_type(-1);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->cache_type, -1);
    for (const ap_flash_partition *p = ap.variant().partitions; p != none; ++p)
        EXPECT_NE(p->cache_type, -1) << p->name;
    EXPECT_EQ(apflash_get_info_by_cache_type(8), nullptr);
    EXPECT_EQ(apflash_get_info_by_cache_type(-2), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FlashMapByCacheType,
                         testing::Values(LayoutCase{"REFBRD-A", 0}, LayoutCase{"VN-303", 0},
                                         LayoutCase{"VN-555", 0}, LayoutCase{"VN-555", 1}));

TEST(FlashMapCache, KeepsTheFirstRecordForTheProcess)
{
    SimAp ap("VN-303");
    const ap_flash_partition *first = apflash_get_info_by_name("mfg");
    apdesc::sim::set_ap_type(getApTypeFromString("VN-555"));
    EXPECT_EQ(apflash_get_info_by_name("mfg"), first);
    apdesc::sim::set_ap_type(0);
    EXPECT_EQ(apflash_get_info_by_name("mfg"), first);
}

// The version check against a minimum version and pattern installed in the
// running AP's variant.
struct VersionCase {
    const char *min_version;
    const char *pattern;
    uint32_t major, minor, patch;
    const char *text;
    int32_t expect;
};

void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.major << '.' << c.minor << '.' << c.patch << " against "
        << (c.min_version ? c.min_version : "(none)") << ' '
        << (c.pattern ? c.pattern : "(no pattern)");
}

class FlashVersionCheck : public testing::TestWithParam<VersionCase> {};

TEST_P(FlashVersionCheck, Answers)
{
    const VersionCase &c = GetParam();
    SimAp ap("VN-303");
    ap.variant().min_version = c.min_version;
    ap.variant().image_regex = c.pattern;
    EXPECT_EQ(apflash_check_version_compatibility(c.major, c.minor, c.patch, c.text), c.expect);
}

const VersionCase version_cases[] = {
    // No pattern: the version alone decides.
    {"6.4.1", nullptr, 6, 4, 1, "", 1},
    {"6.4.1", nullptr, 6, 4, 2, "", 1},
    {"6.4.1", nullptr, 6, 5, 0, "", 1},
    {"6.4.1", nullptr, 7, 0, 0, "", 1},
    {"6.4.1", nullptr, 6, 4, 0, "", 0},
    {"6.4.1", nullptr, 6, 3, 9, "", 0},
    {"6.4.1", nullptr, 5, 4, 2, "", 0},
    {"6.4.1", nullptr, 0xFFFFFFFFu, 0, 0, "", 1}, // unsigned comparison
    {"6.4.1-beta", nullptr, 6, 4, 0, "", 0},      // text after the third number ignored
    // A pattern decides only at the minimum version itself.
    {"6.4.1", "^VNOS_[0-9]+_k2$", 6, 4, 1, "VNOS_6401_k2", 1},
    {"6.4.1", "^VNOS_[0-9]+_k2$", 6, 4, 1, "VNOS_6401_k3", 0},
    {"6.4.1", "k2", 6, 4, 1, "image-k2-signed", 1}, // matches anywhere
    {"6.4.1", "^VNOS_[0-9]+_k2$", 6, 4, 2, "other", 1},
    {"6.4.1", "^VNOS_[0-9]+_k2$", 6, 4, 0, "VNOS_6401_k2", 0},
    {"6.4.1", "(k2|k3)+", 6, 4, 1, "k3", 1}, // extended syntax
    {"6.4.1", "^$", 6, 4, 1, nullptr, 1},    // a NULL text counts as ""
    {"6.4.1", "x", 6, 4, 1, nullptr, 0},
    // Cannot decide: 1.
    {nullptr, "^never$", 0, 0, 0, "x", 1},
    {"6.4", nullptr, 0, 0, 0, "x", 1},
    {"6.4", "^never$", 9, 9, 9, "x", 1},
    {"", nullptr, 0, 0, 0, "x", 1},
    {"6.4.1", "(unclosed", 6, 4, 1, "x", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlashVersionCheck, testing::ValuesIn(version_cases));

// Without a record or a usable variant the process ends at once.
TEST(FlashMapDeathTest, AbortsWithoutARecordOrVariant)
{
    static const struct {
        const char *what;
        int32_t type; // -1: the model's own
        int32_t variant;
    } cases[] = {
        {"type 0", 0, 0},       {"type without record", 1, 0}, {"type 17 without record", 17, 0},
        {"variant -1", -1, -1}, {"variant 2", -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimAp ap("VN-303");
        apdesc::sim::reset_overrides();
        if (c.type >= 0)
            apdesc::sim::set_ap_type(c.type);
        apdesc::sim::set_flash_variant(c.variant);
        EXPECT_DEATH(apflash_get_info_by_name("mfg"), "");
        EXPECT_DEATH(apflash_get_info_by_cache_type(0), "");
        EXPECT_DEATH(apflash_check_version_compatibility(1, 2, 3, "x"), "");
        // The readers reach the map through the "mfg" lookup too.
        EXPECT_DEATH(
            {
                char buf[32];
                get_ap_service_tag(buf, sizeof buf);
            },
            "");
        EXPECT_DEATH(
            {
                char buf[32];
                get_ap_ccode(buf, sizeof buf);
            },
            "");
        EXPECT_DEATH(ap_write_ccode("US"), "");
    }
}

TEST(FlashMapDeathTest, AbortsForAMissingVariantFile)
{
    SimAp ap("VN-303");
    ap.root.write("/proc/vorna_info", "model=VN-303\n");
    EXPECT_DEATH(apflash_get_info_by_name("mfg"), "");
}

} // namespace
