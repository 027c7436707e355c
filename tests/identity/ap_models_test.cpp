// The AP model catalogue: its rows and objects and the four lookups.
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "apdesc.h"
#include "catalogue_guard.hpp"

namespace {

struct Object {
    const char *name;
    const ap_model *record;
};

// Each row of the .def file gives one entry, in the order of the file: an id abc becomes
// {"__ap_abc", &__ap_abc}. The ordering test reads this table and __ap_models with the same index.
const Object objects[] = {
#define APDESC_AP_MODEL(id, ...) {"__ap_" #id, &__ap_##id},
#include "apdesc_ap_models.def"
#undef APDESC_AP_MODEL
};

std::string object_name_for(const char *brand)
{
    // Builds the object name expected for a brand: lower case, with '-' turned into '_', so
    // "Vorna-505H" would give "__ap_vorna_505h". tolower gets an unsigned char value because a
    // negative char is undefined input to it.
    std::string name = "__ap_";
    for (const char *p = brand; *p; ++p)
        name += *p == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return name;
}

// The AP type whose name is exactly `name`, or -1.
int32_t exact_ap_type(const char *name)
{
    for (int32_t i = 0; i < __n_ap_types; ++i)
        if (std::strcmp(__ap_types[i].name, name) == 0)
            return __ap_types[i].type;
    return -1;
}

TEST(ApCatalogue, ArrayListsTheObjectsInObjectNameOrder)
{
    // A fatal check, because the loop runs to __n_am_types and indexes objects with it; a shorter
    // table would be read past its end.
    ASSERT_EQ(std::size(objects), static_cast<size_t>(__n_am_types));
    for (int32_t i = 0; i < __n_am_types; ++i) {
        SCOPED_TRACE(objects[i].name);
        EXPECT_EQ(__ap_models[i], objects[i].record);
        EXPECT_EQ(object_name_for(objects[i].record->brand_name), objects[i].name);
        // Strictly below zero also rules out two equal names. strcmp orders by byte, so '_' sorts
        // after the digits and before the lower-case letters.
        if (i > 0) {
            EXPECT_LT(std::strcmp(objects[i - 1].name, objects[i].name), 0);
        }
    }
}

TEST(ApCatalogue, UniqueKeysAndWellFormedRows)
{
    // insert().second is false for a key that is already present, which is how a duplicate shows
    // up below. The lookups stop at the first match, so a second row with the same key could not
    // be reached.
    std::set<std::string> brands, internals, visibles;
    int renamed = 0;
    const std::string prefix = ENTERPRISE_ARC ".1.2.";
    for (int32_t i = 0; i < __n_am_types; ++i) {
        const ap_model *row = __ap_models[i];
        SCOPED_TRACE(row->brand_name);
        for (const char *field : {row->brand_name, row->internal_model, row->model_name,
                                  row->user_visible_model, row->oid}) {
            ASSERT_NE(field, nullptr);
            EXPECT_NE(field[0], '\0');
        }
        for (const char *p = row->brand_name; *p; ++p)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || *p == '-');
        EXPECT_TRUE(brands.insert(row->brand_name).second);
        EXPECT_TRUE(internals.insert(row->internal_model).second);
        EXPECT_TRUE(visibles.insert(row->user_visible_model).second);
        // A true comparison adds 1, so this counts the rows whose model_name differs from the
        // internal model. The total is pinned at 3 below; adding or dropping such a row means
        // changing that number.
        renamed += std::strcmp(row->model_name, row->internal_model) != 0;
        std::string oid = row->oid;
        // rfind with position 0 can match at the start alone, so this is a starts-with check. With
        // the two checks after it, exactly one numeric arc must follow the prefix: ".1.2.71"
        // passes, ".1.2." and ".1.2.7.1" do not.
        EXPECT_EQ(oid.rfind(prefix, 0), 0u) << oid;
        EXPECT_GT(oid.size(), prefix.size());
        EXPECT_EQ(oid.find_first_not_of("0123456789", prefix.size()), std::string::npos) << oid;
        // A miss must stay distinguishable from a row.
        EXPECT_STRNE(row->oid, GENERIC_AP_OID);
        EXPECT_STRNE(row->oid, GENERIC_CONTROLLER_OID);
    }
    EXPECT_EQ(renamed, 3);
}

TEST(ApCatalogue, SixIdentifiersSharedByTwoOrThreeRows)
{
    // Counts how many rows carry each identifier. Six identifiers have a count above 1, and no
    // count may exceed 3; VN-505, VN-505R and VN-505C reach that limit by sharing one.
    std::map<std::string, int> uses;
    for (int32_t i = 0; i < __n_am_types; ++i)
        ++uses[__ap_models[i]->oid];
    int shared = 0;
    for (const auto &[oid, n] : uses) {
        SCOPED_TRACE(oid);
        EXPECT_LE(n, 3);
        shared += n > 1;
    }
    EXPECT_EQ(shared, 6);
    // Regional variants answer with their base model's identifier.
    EXPECT_STREQ(oem_get_ap_oid("VN-505R"), oem_get_ap_oid("VN-505"));
    EXPECT_STREQ(oem_get_ap_oid("VN-505C"), oem_get_ap_oid("VN-505"));
    EXPECT_STRNE(oem_get_ap_oid("VN-505"), oem_get_ap_oid("VN-505H"));
}

TEST(ApCatalogue, BrandsAndApTypes)
{
    // Every row is an AP type of the table but the models announced ahead
    // of it and the virtual controller.
    const std::set<std::string> untyped = {"VN-805", "VN-805H", "mcva"};
    // Collects what the loop finds and compares it as a whole set, so the test fails both when a
    // new row has no AP type and when a listed one gains a type.
    std::set<std::string> seen_untyped;
    for (int32_t i = 0; i < __n_am_types; ++i) {
        const ap_model *row = __ap_models[i];
        SCOPED_TRACE(row->internal_model);
        std::string_view brand = row->brand_name;
        int32_t type = exact_ap_type(row->internal_model);
        if (brand.substr(0, 5) == "Orlit") {
            EXPECT_EQ(std::string_view(row->internal_model).substr(0, 3), "OL-");
        } else {
            EXPECT_EQ(brand.substr(0, 5), "Vorna");
        }
        if (type <= 0) {
            seen_untyped.insert(row->internal_model);
            // The others are no AP type in any letter case either.
            EXPECT_EQ(getApTypeFromString(row->internal_model), AP_TYPE_UNKNOWN);
        }
    }
    EXPECT_EQ(seen_untyped, untyped);
    // One row stands for the virtual controller of the controller catalogue.
    EXPECT_STREQ(oem_get_cdevice_switch_model("mcva", 0), VA_CONTROLLER_MODEL);
    EXPECT_STRNE(oem_get_ap_oid("mcva"), GENERIC_AP_OID);
}

TEST(ApLookups, UserVisibleAndInternalModelsAreInverse)
{
    for (int32_t i = 0; i < __n_am_types; ++i) {
        const ap_model *row = __ap_models[i];
        SCOPED_TRACE(row->internal_model);
        // EXPECT_EQ on two char pointers compares addresses: a hit must return the row's own
        // string, not a copy. This works for every row because both keys are unique.
        EXPECT_EQ(oem_ap_user_visible_model(row->internal_model), row->user_visible_model);
        EXPECT_EQ(oem_get_ap_internal_model(row->user_visible_model), row->internal_model);
        EXPECT_EQ(oem_get_oid(row->internal_model), row->oid);
        EXPECT_EQ(oem_get_ap_oid(row->internal_model), row->oid);
    }
}

TEST(ApLookups, NamedRows)
{
    static const struct {
        const char *internal;
        const char *visible;
        const char *oid;
    } cases[] = {
        {"VN-505", "505", ENTERPRISE_ARC ".1.2.71"},
        {"RVN-505", "RVN-505", ENTERPRISE_ARC ".1.2.112"},
        {"OL-W200", "OL-W200", ENTERPRISE_ARC ".1.2.57"},
        {"VN-805H", "805H", ENTERPRISE_ARC ".1.2.148"},
        {"mcva", "MC-VA", ENTERPRISE_ARC ".1.2.200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.internal);
        EXPECT_STREQ(oem_ap_user_visible_model(c.internal), c.visible);
        EXPECT_STREQ(oem_get_ap_internal_model(c.visible), c.internal);
        EXPECT_STREQ(oem_get_oid(c.internal), c.oid);
        EXPECT_STREQ(oem_get_ap_oid(c.internal), c.oid);
    }
}

TEST(ApLookups, MissesGiveTheFallbacks)
{
    // Letter case counts, unlike the AP type lookups; "505" and "MC-VA" are
    // user-visible models but no internal ones.
    static const char *const names[] = {"vn-505", "VN-505 ", "",        "505",
                                        "MC-VA",  "OL-X400", "REFBRD-A"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // The two identifier lookups find the same rows but differ on a miss: oem_get_oid falls
        // back to the controller identifier, oem_get_ap_oid to the AP one.
        EXPECT_STREQ(oem_get_oid(name), GENERIC_CONTROLLER_OID);
        EXPECT_STREQ(oem_get_ap_oid(name), GENERIC_AP_OID);
        EXPECT_EQ(oem_ap_user_visible_model(name), name);
    }
    static const char *const visibles[] = {"VN-505", "505 ", "", "mc-va", "805h"};
    for (const char *name : visibles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(oem_get_ap_internal_model(name), name);
    }
    EXPECT_STREQ(oem_get_oid(nullptr), GENERIC_CONTROLLER_OID);
    EXPECT_STREQ(oem_get_ap_oid(nullptr), GENERIC_AP_OID);
    EXPECT_EQ(oem_ap_user_visible_model(nullptr), nullptr);
    EXPECT_EQ(oem_get_ap_internal_model(nullptr), nullptr);
}

TEST(ApLookups, FirstMatchWinsAndEmptyCatalogueFindsNothing)
{
    apdesc::test::CatalogueGuard guard;
    // Static, because the exported array holds its address; the guard puts the old pointers back
    // when the test ends.
    static const ap_model shadow = {.brand_name = "VornaShadow",
                                    .internal_model = "VN-505",
                                    .model_name = "VN-505",
                                    .user_visible_model = "505",
                                    .oid = ENTERPRISE_ARC ".1.2.1"};
    // In the last slot the shadow loses to the real VN-505 row before it, so .1.2.71 is still
    // found; in slot 0 it comes first and .1.2.1 is returned.
    __ap_models[__n_am_types - 1] = &shadow;
    EXPECT_STREQ(oem_get_ap_oid("VN-505"), ENTERPRISE_ARC ".1.2.71");
    __ap_models[0] = &shadow;
    EXPECT_STREQ(oem_get_ap_oid("VN-505"), ENTERPRISE_ARC ".1.2.1");
    EXPECT_EQ(oem_get_ap_internal_model("505"), shadow.internal_model);

    for (int32_t count : {0, -3}) {
        __n_am_types = count;
        SCOPED_TRACE(count);
        EXPECT_STREQ(oem_get_oid("VN-505"), GENERIC_CONTROLLER_OID);
        EXPECT_STREQ(oem_get_ap_oid("VN-505"), GENERIC_AP_OID);
        const char name[] = "VN-505";
        EXPECT_EQ(oem_ap_user_visible_model(name), name);
        // Compared as text through string_view, since two "505" literals need not have the same
        // address.
        EXPECT_EQ(oem_get_ap_internal_model("505"), std::string_view("505"));
    }
}

} // namespace
