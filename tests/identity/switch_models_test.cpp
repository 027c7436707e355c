// The controller model catalogue: its rows and objects, the lookups with
// their fallbacks, the folding rules, the country suffix, the running model
// and the service card names.
#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apdesc.h"
#include "catalogue_guard.hpp"
#include "support.hpp"

namespace {

// True when tag occurs anywhere in text, letter case included. The tags can overlap, as a name
// with HW_CONDUCTOR_TAG is checked to hold CONDUCTOR_TAG too, so the order in which callers test
// them matters.
bool has(const char *text, const char *tag)
{
    return std::strstr(text, tag) != nullptr;
}

// "__switch_" and the display name in lower case, "-" as "_".
std::string object_name_for(const char *prefix, const char *display)
{
    // Turns "VornaMC-VA" with the prefix "__switch_" into "__switch_vornamc_va". The cast to
    // unsigned char keeps tolower away from negative values, which are undefined input to it.
    std::string name = prefix;
    for (const char *p = display; *p; ++p)
        name += *p == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return name;
}

struct Object {
    const char *name;
    const switch_model *record;
};

// Filled from the .def file in its row order, the name made by stringizing the id and the address
// by pasting it. The ordering test compares entry i with __switch_models[i].
const Object objects[] = {
#define APDESC_SWITCH_MODEL(id, ...) {"__switch_" #id, &__switch_##id},
#include "apdesc_switch_models.def"
#undef APDESC_SWITCH_MODEL
};

TEST(SwitchCatalogue, ArrayListsTheObjectsInObjectNameOrder)
{
    ASSERT_EQ(std::size(objects), static_cast<size_t>(__n_sm_types));
    for (int32_t i = 0; i < __n_sm_types; ++i) {
        SCOPED_TRACE(objects[i].name);
        EXPECT_EQ(__switch_models[i], objects[i].record);
        EXPECT_EQ(object_name_for("__switch_", objects[i].record->display_name), objects[i].name);
        if (i > 0) {
            EXPECT_LT(std::strcmp(objects[i - 1].name, objects[i].name), 0);
        }
    }
}

TEST(SwitchCatalogue, RowsAreCompleteWithUniqueInternalModels)
{
    std::set<std::string> internals;
    for (int32_t i = 0; i < __n_sm_types; ++i) {
        const switch_model *row = __switch_models[i];
        SCOPED_TRACE(row->display_name);
        for (const char *field : {row->display_name, row->short_name, row->oid, row->internal_model,
                                  row->build_image, row->build_type})
            ASSERT_NE(field, nullptr);
        for (const char *p = row->display_name; *p; ++p)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || *p == '-');
        EXPECT_NE(row->short_name[0], '\0');
        EXPECT_NE(row->internal_model[0], '\0');
        // The lookups by internal model take the first match, so a second row with the same key
        // would never be found.
        EXPECT_TRUE(internals.insert(row->internal_model).second);
        // An image is built for a platform family, or neither is named.
        EXPECT_EQ(row->build_image[0] == '\0', row->build_type[0] == '\0');
    }
}

TEST(SwitchCatalogue, Composition)
{
    // Each row is counted in exactly one of partner, zone, va_controllers, hw_conductors,
    // va_conductors, switches and hardware. The other counters mark subsets: va_generic and
    // va_conductor_generic of the two virtual kinds, exempt, tiers and without_image of hardware.
    int partner = 0, zone = 0, va_controllers = 0, va_generic = 0, hw_conductors = 0;
    int va_conductors = 0, va_conductor_generic = 0, exempt = 0, tiers = 0, switches = 0;
    int without_image = 0, hardware = 0;
    const std::string arc = ENTERPRISE_ARC;
    for (int32_t i = 0; i < __n_sm_types; ++i) {
        const switch_model *row = __switch_models[i];
        SCOPED_TRACE(row->display_name);
        std::string oid = row->oid;
        // The partner row is recognised by its generic identifier and skips the rest of the loop
        // body, as the brand check below would fail for it.
        if (oid == GENERIC_CONTROLLER_OID) {
            ++partner;
            EXPECT_EQ(std::string_view(row->display_name).substr(0, 5), "Orlit");
            continue;
        }
        EXPECT_EQ(std::string_view(row->display_name).substr(0, 5), "Vorna");
        if (oid.rfind(arc + ".1.3.", 0) == 0) {
            ++zone;
            continue;
        }
        EXPECT_EQ(oid.rfind(arc + ".1.1.", 0), 0u) << oid;
        // The order of these tests matters. HW_CONDUCTOR_TAG has to come before CONDUCTOR_TAG,
        // since such names hold both and would otherwise be counted as virtual conductors; a name
        // with FOLD_EXEMPT_TAG is kept out of that branch and falls through to the later ones.
        if (has(row->display_name, VA_CONTROLLER_TAG)) {
            ++va_controllers;
            va_generic += std::strcmp(row->display_name, VA_CONTROLLER_MODEL) == 0;
            // The short form folds too.
            EXPECT_TRUE(has(row->short_name, VA_CONTROLLER_TAG));
        } else if (has(row->display_name, HW_CONDUCTOR_TAG)) {
            ++hw_conductors;
            EXPECT_TRUE(has(row->display_name, CONDUCTOR_TAG));
        } else if (has(row->display_name, CONDUCTOR_TAG) &&
                   !has(row->display_name, FOLD_EXEMPT_TAG)) {
            ++va_conductors;
            va_conductor_generic += std::strcmp(row->display_name, VA_CONDUCTOR_MODEL) == 0;
            EXPECT_TRUE(has(row->short_name, CONDUCTOR_TAG));
        } else if (row->short_name[0] == 'S' &&
                   std::isdigit(static_cast<unsigned char>(row->short_name[1]))) {
            ++switches;
        } else {
            ++hardware;
            exempt += has(row->display_name, FOLD_EXEMPT_TAG);
            tiers += has(row->display_name, LICENSE_TIER_FAMILY);
            without_image += row->build_image[0] == '\0';
        }
        // The family shares a short name that does not name the family.
        EXPECT_FALSE(has(row->short_name, LICENSE_TIER_FAMILY));
    }
    // The seven kinds add up to 1 + 1 + 41 + 7 + 3 + 6 + 12 = 71 rows. A new row therefore changes
    // one of them, and perhaps one of the subset counts.
    EXPECT_EQ(partner, 1);
    EXPECT_EQ(zone, 1);
    EXPECT_EQ(hardware, 41);
    EXPECT_EQ(without_image, 7);
    EXPECT_EQ(tiers, 3);
    EXPECT_EQ(exempt, 1);
    EXPECT_EQ(va_controllers, 7);
    EXPECT_EQ(va_generic, 1);
    EXPECT_EQ(hw_conductors, 3);
    EXPECT_EQ(va_conductors, 6);
    EXPECT_EQ(va_conductor_generic, 1);
    EXPECT_EQ(switches, 12);
}

TEST(SwitchCatalogue, FamilyTableNamesCatalogueModelsOfTheirFamily)
{
    ASSERT_EQ(std::size(model), 16u);
    for (const model_family_entry &row : model) {
        // Both fields are fixed-size arrays, so the terminator is looked for within their size
        // before they are used as strings.
        ASSERT_NE(std::memchr(row.family, '\0', sizeof row.family), nullptr);
        ASSERT_NE(std::memchr(row.name, '\0', sizeof row.name), nullptr);
        SCOPED_TRACE(row.name);
        const switch_model *found = nullptr;
        for (int32_t i = 0; i < __n_sm_types; ++i)
            if (std::strcmp(__switch_models[i]->display_name, row.name) == 0)
                found = __switch_models[i];
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->build_type, row.family);
    }
}

// ---- lookups -------------------------------------------------------------

TEST(SwitchLookups, UnknownModels)
{
    // Keys are exact: letter case, spaces and display names do not match.
    static const char *const names[] = {"",          "C7210", "c7210 ",        " c7210",
                                        "Vorna7210", "7210",  "Unknown-model", nullptr};
    for (const char *name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        // The fallback text depends on the function: the user-visible name gives "Unknown", the
        // device and licence names give "N/A"; the short flag changes neither.
        EXPECT_STREQ(oem_get_user_visible_switch_model(name, 0), "Unknown");
        EXPECT_STREQ(oem_get_user_visible_switch_model(name, MODEL_FLAG_SHORT), "Unknown");
        EXPECT_STREQ(oem_get_cdevice_switch_model(name, 0), "N/A");
        EXPECT_STREQ(oem_get_cdevice_switch_model(name, MODEL_FLAG_SHORT), "N/A");
        EXPECT_STREQ(oem_get_user_visible_license_model(name), "N/A");
    }
}

TEST(SwitchLookups, InternalModelIsTheArgument)
{
    const char name[] = "anything at all";
    EXPECT_EQ(oem_get_internal_model(name), name);
    EXPECT_EQ(oem_get_internal_model(""), oem_get_internal_model(""));
}

TEST(SwitchLookups, FirstMatchWinsAndEmptyCatalogueFindsNothing)
{
    apdesc::test::CatalogueGuard guard;
    static const switch_model shadow = {.display_name = "VornaShadow",
                                        .short_name = "Shadow",
                                        .oid = ENTERPRISE_ARC ".1.1.999",
                                        .internal_model = "c7210",
                                        .build_image = "Shadow",
                                        .build_type = "none"};
    EXPECT_STREQ(oem_get_cdevice_switch_model("c7210", 0), "Vorna7210");
    // Slot 0 comes before the real c7210 row, so the shadow wins. The replaced row cannot be found
    // until the guard restores it.
    __switch_models[0] = &shadow;
    EXPECT_STREQ(oem_get_cdevice_switch_model("c7210", 0), "VornaShadow");
    EXPECT_STREQ(oem_get_user_visible_switch_model("c7210", MODEL_FLAG_NO_SUFFIX), "VornaShadow");
    for (int32_t count : {0, -1}) {
        __n_sm_types = count;
        SCOPED_TRACE(count);
        EXPECT_STREQ(oem_get_cdevice_switch_model("c7210", 0), "N/A");
        EXPECT_STREQ(oem_get_user_visible_switch_model("c7210", 0), "Unknown");
        EXPECT_STREQ(oem_get_user_visible_license_model("c9200"), "N/A");
    }
}

TEST(SwitchLookups, CdeviceModelIsTheRowsOwnName)
{
    // The names come back unfolded: mcva-250 keeps its capacity, where the user-visible lookup
    // gives VA_CONTROLLER_MODEL. The 8 in the last case is an extra bit that must be ignored.
    static const struct {
        const char *internal;
        int32_t flags;
        const char *expect;
    } cases[] = {
        {"c7210", 0, "Vorna7210"},
        {"c7210", MODEL_FLAG_SHORT, "7210"},
        // No folding, no family.
        {"mcva-250", 0, "VornaMC-VA-250"},
        {"mcva-250", MODEL_FLAG_SHORT, "MC-VA-250"},
        {"cdrva-5k", 0, "VornaCDR-VA-5K"},
        {"c9200-64", 0, "Vorna9200-64"},
        {"c9200-64", MODEL_FLAG_SHORT, "9200"},
        // Only the short flag is looked at.
        {"c7210", MODEL_FLAG_NO_SUFFIX, "Vorna7210"},
        {"c7210", MODEL_FLAG_SHORT | MODEL_FLAG_NO_SUFFIX | 8, "7210"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.internal) + " " + std::to_string(c.flags));
        EXPECT_STREQ(oem_get_cdevice_switch_model(c.internal, c.flags), c.expect);
    }
}

TEST(SwitchLookups, LicenceModelKeepsTheTier)
{
    // The three rows of the family keep their full name, capacity included. A model that exists
    // but is outside the family gets the same "N/A" as an unknown one.
    static const struct {
        const char *internal;
        const char *expect;
    } cases[] = {
        {"c9200", LICENSE_TIER_FAMILY},
        {"c9200-64", "Vorna9200-64"},
        {"c9200-256", "Vorna9200-256"},
        {"c7210", "N/A"},
        {"mcva", "N/A"},
        {"nosuch", "N/A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.internal);
        EXPECT_STREQ(oem_get_user_visible_license_model(c.internal), c.expect);
    }
}

// ---- folding -------------------------------------------------------------

TEST(SwitchFold, TagsInOrder)
{
    // The first rule that matches decides. HCDR and XCDR names stay as they are although they
    // contain "CDR", and "ACDRB" folds because a tag may stand anywhere in the name.
    static const struct {
        const char *name;
        const char *expect; // nullptr: the argument itself
    } cases[] = {
        {"VornaMC-VA-50", VA_CONTROLLER_MODEL},
        {"MC-VA-6K", VA_CONTROLLER_MODEL},
        {"VornaMC-VA", VA_CONTROLLER_MODEL},
        {"VornaHCDR-1000", nullptr},
        {"HCDR-10K", nullptr},
        {"VornaXCDR-8", nullptr},
        {"VornaCDR-VA-500", VA_CONDUCTOR_MODEL},
        {"CDR-VA-50K", VA_CONDUCTOR_MODEL},
        {"VornaZC-100", nullptr},
        {"Vorna7210", nullptr},
        {"", nullptr},
        // The virtual controller tag is looked at first.
        {"MC-VA-HCDR", VA_CONTROLLER_MODEL},
        {"MC-VA-CDR", VA_CONTROLLER_MODEL},
        // Tags are case-sensitive substrings.
        {"mc-va-50", nullptr},
        {"cdr-va", nullptr},
        {"XCDR", nullptr},
        {"ACDRB", VA_CONDUCTOR_MODEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *got = oem_get_x86_switch_model(c.name);
        if (c.expect) {
            EXPECT_STREQ(got, c.expect);
        } else {
            EXPECT_EQ(got, c.name);
        }
    }
    // The generic names are the catalogue rows' own strings.
    EXPECT_EQ(oem_get_x86_switch_model("MC-VA-10"), __switch_vornamc_va.display_name);
    EXPECT_EQ(oem_get_x86_switch_model("CDR-VA-1K"), __switch_vornacdr_va.display_name);
}

TEST(SwitchFold, WithoutTheGenericRowsNamesStayUnchanged)
{
    apdesc::test::CatalogueGuard guard;
    // The generic virtual controller's row replaced: its capacities fall
    // through to the conductor rules.
    static const switch_model renamed = {.display_name = "VornaVirtual",
                                         .short_name = "Virtual",
                                         .oid = ENTERPRISE_ARC ".1.1.50",
                                         .internal_model = "mcva",
                                         .build_image = "VirtualMC",
                                         .build_type = "x86"};
    // The row is found by address and swapped in place, so the count and the other rows stay as
    // they were. Its display name no longer equals VA_CONTROLLER_MODEL, which leaves the fold
    // without a generic name to return.
    for (int32_t i = 0; i < __n_sm_types; ++i)
        if (__switch_models[i] == &__switch_vornamc_va)
            __switch_models[i] = &renamed;
    const char plain[] = "VornaMC-VA-50";
    // Holds both tags: with the controller's generic row gone it folds to the virtual conductor,
    // while the plain name has no second tag and stays itself. With no rows at all, neither rule
    // has a name to give.
    const char with_conductor[] = "MC-VA-CDR";
    EXPECT_EQ(oem_get_x86_switch_model(plain), plain);
    EXPECT_STREQ(oem_get_x86_switch_model(with_conductor), VA_CONDUCTOR_MODEL);

    __n_sm_types = 0;
    const char conductor[] = "VornaCDR-VA-500";
    EXPECT_EQ(oem_get_x86_switch_model(conductor), conductor);
    EXPECT_EQ(oem_get_x86_switch_model(with_conductor), with_conductor);
}

TEST(SwitchUserVisible, FoldsEveryCatalogueRowByKind)
{
    for (int32_t i = 0; i < __n_sm_types; ++i) {
        const switch_model *row = __switch_models[i];
        SCOPED_TRACE(row->display_name);
        // Flags of 0 permit a country suffix, so these expectations need a run in which no
        // restricted country is in effect.
        const char *display = oem_get_user_visible_switch_model(row->internal_model, 0);
        const char *brief =
            oem_get_user_visible_switch_model(row->internal_model, MODEL_FLAG_SHORT);
        // The branches repeat the order of the folding rules. Hardware and exempt names are tested
        // before CONDUCTOR_TAG because they must come back unfolded, though the tag check would
        // match them.
        if (has(row->display_name, VA_CONTROLLER_TAG)) {
            EXPECT_STREQ(display, VA_CONTROLLER_MODEL);
            EXPECT_STREQ(brief, VA_CONTROLLER_MODEL);
        } else if (has(row->display_name, HW_CONDUCTOR_TAG) ||
                   has(row->display_name, FOLD_EXEMPT_TAG)) {
            EXPECT_EQ(display, row->display_name);
            EXPECT_EQ(brief, row->short_name);
        } else if (has(row->display_name, CONDUCTOR_TAG)) {
            EXPECT_STREQ(display, VA_CONDUCTOR_MODEL);
            EXPECT_STREQ(brief, VA_CONDUCTOR_MODEL);
        } else if (has(row->display_name, LICENSE_TIER_FAMILY)) {
            EXPECT_STREQ(display, LICENSE_TIER_FAMILY);
            EXPECT_EQ(brief, row->short_name);
        } else {
            // No suffix: the catalogue's own strings, no copy.
            EXPECT_EQ(display, row->display_name);
            EXPECT_EQ(brief, row->short_name);
        }
    }
}

TEST(SwitchUserVisible, NamedCases)
{
    // The short flag does not shorten a folded name: mcva-4k gives VA_CONTROLLER_MODEL in either
    // form. The bits 4 and 8 change nothing.
    static const struct {
        const char *internal;
        int32_t flags;
        const char *expect;
    } cases[] = {
        {"c7210", 0, "Vorna7210"},
        {"c7210", MODEL_FLAG_SHORT, "7210"},
        {"c7210", 4 | 8, "Vorna7210"},
        {"c9200", 0, LICENSE_TIER_FAMILY},
        {"c9200-256", 0, LICENSE_TIER_FAMILY},
        {"c9200-256", MODEL_FLAG_SHORT, "9200"},
        {"mcva-4k", MODEL_FLAG_SHORT | MODEL_FLAG_NO_SUFFIX, VA_CONTROLLER_MODEL},
        {"hcdr-10k", 0, "VornaHCDR-10K"},
        {"xcdr-8", MODEL_FLAG_SHORT, "XCDR-8"},
        {"cdrva-50k", 0, VA_CONDUCTOR_MODEL},
        {"zc-100", 0, "VornaZC-100"},
        {"ol-wc400", 0, "OrlitWC-400"},
        {"c800", MODEL_FLAG_SHORT, "800"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.internal) + " " + std::to_string(c.flags));
        EXPECT_STREQ(oem_get_user_visible_switch_model(c.internal, c.flags), c.expect);
    }
}

// ---- country suffix ------------------------------------------------------

// A well-formed regulatory record naming `code` as the cache file holds it.
std::vector<uint8_t> regulatory_record(const char *code)
{
    std::vector<uint8_t> rec = {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00};
    // At most five characters are copied and the rest is zero, so the sixth byte always ends the
    // code: "DE" is stored as 'D', 'E' and four zeros.
    for (size_t i = 0; i < 6; ++i)
        rec.push_back(i < std::strlen(code) && i < 5 ? static_cast<uint8_t>(code[i]) : 0);
    // The sum covers the twelve bytes pushed so far and is appended high byte first, so it has to
    // be complete before its own bytes go in. The head adds up to 924; "DE" adds 68 + 69, which
    // gives 1061, or 0x425, stored as 00 00 04 25.
    uint32_t sum = 0;
    for (uint8_t b : rec)
        sum += b;
    for (int shift = 24; shift >= 0; shift -= 8)
        rec.push_back(static_cast<uint8_t>(sum >> shift));
    return rec;
}

// Country table rows for the suffix cases.
struct Countries {
    const char *jp3 = nullptr;        // restricted, beginning "JP3"
    const char *restricted = nullptr; // restricted, any other code
    const char *open = nullptr;       // not restricted
};

Countries find_countries()
{
    // Takes the first usable code of each kind, so the tests do not depend on particular
    // countries. A kind that the table lacks stays null, which SetUp reports.
    Countries found;
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i) {
        const country_code_map_entry &row = country_code_mapping[i];
        if (!row.code || std::strlen(row.code) > 5)
            continue;
        // Only the first row of a code decides what the code means.
        bool earlier = false;
        for (int32_t j = 0; j < i && !earlier; ++j)
            earlier = country_code_mapping[j].code &&
                      strcasecmp(country_code_mapping[j].code, row.code) == 0;
        if (earlier)
            continue;
        bool jp3 = std::strncmp(row.code, "JP3", 3) == 0;
        // Both restricted kinds need restricted to be exactly 1; any other value counts as open. A
        // further row of a kind already filled matches no branch.
        if (row.restricted == 1 && jp3 && !found.jp3)
            found.jp3 = row.code;
        else if (row.restricted == 1 && !jp3 && !found.restricted)
            found.restricted = row.code;
        else if (row.restricted != 1 && !found.open)
            found.open = row.code;
    }
    return found;
}

// gtest builds a new fixture for each test, and with it a new root; set_domain writes the country
// file below that root before the lookups run.
class SwitchSuffix : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use the
    // three codes without a null check.
    void SetUp() override
    {
        countries = find_countries();
        ASSERT_NE(countries.jp3, nullptr) << "no restricted JP3 row in the country table";
        ASSERT_NE(countries.restricted, nullptr);
        ASSERT_NE(countries.open, nullptr);
    }
    void set_domain(const char *code) const
    {
        root.write_bytes("/tmp/countryCode", regulatory_record(code));
    }

    apdesc::test::TempRoot root;
    Countries countries;
};

TEST_F(SwitchSuffix, RestrictedDomainsAddTheirCountry)
{
    set_domain(countries.restricted);
    // The suffix follows the folded name, so mcva-50 gives VA_CONTROLLER_MODEL and then "-" with
    // the code. The comparison with a std::string is by text.
    const std::string suffix = std::string("-") + countries.restricted;
    static const struct {
        const char *internal;
        int32_t flags;
        const char *name;
    } cases[] = {
        {"c7210", 0, "Vorna7210"},
        {"c7210", MODEL_FLAG_SHORT, "7210"},
        {"mcva-50", 0, VA_CONTROLLER_MODEL},
        {"c9200-64", 0, LICENSE_TIER_FAMILY},
        {"cdrva-1k", MODEL_FLAG_SHORT, VA_CONDUCTOR_MODEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.internal);
        EXPECT_EQ(oem_get_user_visible_switch_model(c.internal, c.flags), c.name + suffix);
    }
}

TEST_F(SwitchSuffix, JapaneseRestrictedDomainGivesJp)
{
    set_domain(countries.jp3);
    // A restricted code that begins with "JP3" is shortened to "JP"; other restricted codes appear
    // in full.
    const char *first = oem_get_user_visible_switch_model("c7210", 0);
    EXPECT_STREQ(first, "Vorna7210-JP");
    // One buffer: the next suffixed name replaces it.
    const char *second = oem_get_user_visible_switch_model("c650", MODEL_FLAG_SHORT);
    // The addresses are equal, so first now reads "650-JP". A caller that needs a suffixed name
    // beyond the next such call has to copy it.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, "650-JP");
}

TEST_F(SwitchSuffix, NoSuffixFlagAndOpenDomainsKeepTheCatalogueString)
{
    set_domain(countries.jp3);
    // An address check: with the flag set the row's own string comes back, even though the domain
    // is restricted.
    EXPECT_EQ(oem_get_user_visible_switch_model("c7210", MODEL_FLAG_NO_SUFFIX),
              __switch_vorna7210.display_name);
    EXPECT_STREQ(oem_get_user_visible_switch_model("c9200-64", MODEL_FLAG_NO_SUFFIX),
                 LICENSE_TIER_FAMILY);
    // Neither the device name nor the licence name carries a suffix.
    EXPECT_STREQ(oem_get_cdevice_switch_model("c7210", 0), "Vorna7210");
    EXPECT_STREQ(oem_get_user_visible_license_model("c9200-64"), "Vorna9200-64");
    // Misses stay misses.
    EXPECT_STREQ(oem_get_user_visible_switch_model("nosuch", 0), "Unknown");

    for (const char *code : {countries.open, "UNRST"}) {
        SCOPED_TRACE(code);
        set_domain(code);
        EXPECT_EQ(oem_get_user_visible_switch_model("c7210", 0), __switch_vorna7210.display_name);
    }
    ASSERT_EQ(std::remove(root.file("/tmp/countryCode").c_str()), 0);
    EXPECT_EQ(oem_get_user_visible_switch_model("c7210", 0), __switch_vorna7210.display_name);
}

TEST_F(SwitchSuffix, LongNamesAreCutToTheBuffer)
{
    apdesc::test::CatalogueGuard guard;
    static const std::string long_name(200, 'A');
    static const switch_model wide = {.display_name = long_name.c_str(),
                                      .short_name = "A",
                                      .oid = ENTERPRISE_ARC ".1.1.999",
                                      .internal_model = "wide",
                                      .build_image = "",
                                      .build_type = ""};
    __switch_models[0] = &wide;
    set_domain(countries.jp3);
    const char *got = oem_get_user_visible_switch_model("wide", 0);
    // The name with its suffix would take 203 characters; 127 are kept, which with the terminator
    // makes 128 bytes. The cut falls inside the name, so no part of "-JP" is left.
    EXPECT_EQ(std::string(got), std::string(127, 'A'));
}

// ---- running model -------------------------------------------------------

TEST(RunningModel, FirstCallOfTheProcessIsUnknownModel)
{
    // The first-call state belongs to the process, so this fails if the function or sys_get_model
    // was called earlier in it; later calls return an empty string. The test needs a process to
    // itself.
    EXPECT_STREQ(oem_get_model_internal(0), "Unknown-model");
    const char *internal_form = oem_get_model_internal(1);
    const char *visible_form = oem_get_model_internal(0);
    EXPECT_STREQ(internal_form, "");
    EXPECT_STREQ(visible_form, "");
    // The two forms are separate strings, and an argument of 7 selects the internal one just as 1
    // does.
    EXPECT_NE(internal_form, visible_form);
    EXPECT_EQ(oem_get_model_internal(7), internal_form);
    EXPECT_STREQ(oem_get_model_internal(1), "");
}

TEST(RunningModel, SysGetModelIsUnknownAndTakesTheLatch)
{
    // This call uses up the first-call state: the next line gets "" and not "Unknown-model". That
    // shows something only when no earlier test of the process has taken the state already.
    EXPECT_STREQ(sys_get_model(0), "Unknown");
    EXPECT_STREQ(oem_get_model_internal(1), "");
    EXPECT_STREQ(sys_get_model(MODEL_FLAG_SHORT), "Unknown");
    EXPECT_EQ(sys_update_model(), -1);
    EXPECT_STREQ(sys_get_model(0), "Unknown");
}

// ---- service cards -------------------------------------------------------

TEST(ServiceCard, NamesByCode)
{
    // The first three characters are not compared ("XYZ7" works) and the number is read from the
    // fourth on: a blank or a sign is accepted, trailing text is ignored and text without digits
    // counts as 0. Numbers 0 to 10 have a name. An upper-case X in the fourth place gives the
    // pass-through code, a lower-case one reads as 0. 4294967299 is 2^32 + 3 and would become
    // "SC-III" if it wrapped to 32 bits.
    static const struct {
        const char *code;
        const char *expect; // nullptr: the argument itself
    } cases[] = {
        {"SCM0", "SC-0"},
        {"SCM1", "SC-I"},
        {"SCM3", "SC-III"},
        {"SCM4", "SC-IV"},
        {"SCM8", "SC-VIII"},
        {"SCM9", "SC-IX"},
        {"SCM10", "SC-X"},
        {"XYZ7", "SC-VII"},
        {"SCM 2", "SC-II"},
        {"SCM+5", "SC-V"},
        {"SCM-0", "SC-0"},
        {"SCM6b", "SC-VI"},
        {"SCMa", "SC-0"},
        {"scmx", "SC-0"},
        {"SCMX", SC_PASSTHROUGH_CODE},
        {"SCMX12", SC_PASSTHROUGH_CODE},
        {"SCM11", nullptr},
        {"SCM12", nullptr},
        {"SCM-1", nullptr},
        // Too large for an int: out of range, not wrapped into it.
        {"SCM4294967299", nullptr},
        {"SCM99999999999999999999", nullptr},
        {"SCM", nullptr},
        {"SC", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const char *got = oem_get_user_visible_sc_model(c.code);
        if (c.expect) {
            EXPECT_STREQ(got, c.expect);
        } else {
            EXPECT_EQ(got, c.code);
        }
    }
    EXPECT_EQ(oem_get_user_visible_sc_model(nullptr), nullptr);
}

TEST(ServiceCard, FourBuffersInRotation)
{
    // The pass-through code fills slot 0, the first numbered name slot 1.
    const char *slot0 = oem_get_user_visible_sc_model("SCMX");
    const char *p1 = oem_get_user_visible_sc_model("SCM1");
    const char *p2 = oem_get_user_visible_sc_model("SCM2");
    const char *p3 = oem_get_user_visible_sc_model("SCM3");
    EXPECT_EQ(std::set<const char *>({slot0, p1, p2, p3}).size(), 4u);
    EXPECT_STREQ(p1, "SC-I");
    EXPECT_STREQ(p2, "SC-II");
    EXPECT_STREQ(p3, "SC-III");
    EXPECT_STREQ(slot0, "SCMX");
    // The index steps on before each numbered name is written, 1, 2, 3 and then back to 0, so a
    // name lasts until the fourth numbered lookup after it, unless a pass-through code follows it
    // directly. Here SCM4 overwrites slot0 and SCM5 overwrites p1.
    const char *p4 = oem_get_user_visible_sc_model("SCM4");
    EXPECT_EQ(p4, slot0);
    const char *p5 = oem_get_user_visible_sc_model("SCM5");
    EXPECT_EQ(p5, p1);
    EXPECT_STREQ(p1, "SC-V");
    EXPECT_STREQ(p2, "SC-II");
    EXPECT_STREQ(p3, "SC-III");
    EXPECT_STREQ(p4, "SC-IV");
    // Codes returned unchanged leave the rotation alone.
    oem_get_user_visible_sc_model("SCM12");
    // SCM5 used slot 1 and SCM12 used none, so SCM6 lands in slot 2, which is p2.
    EXPECT_EQ(oem_get_user_visible_sc_model("SCM6"), p2);
}

TEST(ServiceCard, PassThroughReplacesTheLastName)
{
    const char *first = oem_get_user_visible_sc_model("SCM1");
    const char *last = oem_get_user_visible_sc_model("SCM3");
    const char *pass = oem_get_user_visible_sc_model("SCMX-B");
    // The pass-through code is written to the slot of the latest name, so last no longer reads
    // "SC-III". The text after the X is dropped: "SCMX-B" gives the bare code.
    EXPECT_EQ(pass, last);
    EXPECT_STREQ(last, SC_PASSTHROUGH_CODE);
    EXPECT_STREQ(first, "SC-I");
    // The index did not move: the next name takes the slot after it.
    const char *next = oem_get_user_visible_sc_model("SCM2");
    EXPECT_NE(next, last);
    EXPECT_NE(next, first);
}

} // namespace
