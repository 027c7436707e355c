// The maker's records, their getters, the platform rows and the conductor
// host name by AP type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "apdesc.h"
#include "identity/identity.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

TEST(IdentityGetters, ReturnTheirFieldOnEveryCall)
{
    static const struct {
        const char *label;
        const char *(*getter)(void);
        const char *field;
    } cases[] = {
        {"name", oem_get_name, __oemdefs.name},
        {"shortname", oem_get_shortname, __oemdefs.shortname},
        {"legal", oem_get_legal, __oemdefs.legal},
        {"website", oem_get_website, __oemdefs.website},
        {"supportsite", oem_get_supportsite, __oemdefs.supportsite},
        {"support_email", oem_get_support_email, __oemdefs.support_email},
        {"licensesite", oem_get_licensesite, __oemdefs.licensesite},
        {"domainname", oem_get_domainname, __oemdefs.domainname},
        {"conductor_switch", oem_get_conductor_switch, __oemdefs.conductor_switch},
        {"trademark", oem_get_trademark, __oemdefs.trademark},
        {"osname", oem_get_osname, __osdefs.osname},
        {"oslongname", oem_get_oslongname, __osdefs.oslongname},
        {"flashdir", platform_get_flashdir, __platform.flashdir},
        {"vardir", platform_get_vardir, __platform.vardir},
        {"confdir", platform_get_confdir, __platform.confdir},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const char *first = c.getter();
        ASSERT_NE(first, nullptr);
        // Both checks compare addresses: the getter must return the record's own string, and the
        // same one on each call.
        EXPECT_EQ(first, c.field);
        EXPECT_EQ(c.getter(), first);
        EXPECT_NE(first[0], '\0');
    }
    EXPECT_EQ(oem_check_oui_on_assoc(), 1);
}

TEST(IdentityRecords, ShippedValues)
{
    EXPECT_STREQ(__platform.kind, "ap");
    EXPECT_STREQ(platform_get_flashdir(), "/");
    EXPECT_STREQ(platform_get_vardir(), "/");
    EXPECT_STREQ(platform_get_confdir(), "/");
    // The record ships with the legacy host. pick_conductor replaces exactly this default for
    // types with AP_FLAG_ILI, so the two host names have to differ.
    EXPECT_STREQ(__oemdefs.conductor_switch, LEGACY_CONDUCTOR_HOST);
    EXPECT_STRNE(LEGACY_CONDUCTOR_HOST, CONDUCTOR_HOST);
    EXPECT_STREQ(__oemdefs.prefix, __build_model.build_prefix);
    EXPECT_EQ(__oemdefs.check_oui_on_assoc, 1);
    // Strings that are not read still exist for the linking programs.
    for (const char *s :
         {__oemdefs.setup_network, __oemdefs.banner, __emsdefs.emsname, __emsdefs.emslongname}) {
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s[0], '\0');
    }
    EXPECT_EQ(__oemdefs.banner[0], ' ');
    EXPECT_NE(std::strchr(__oemdefs.banner, ';'), nullptr);
}

TEST(IdentityRecords, EnterpriseArcAndGenericIdentifiers)
{
    // The values are spelled out in full because other tests build their expectations from these
    // macros and would not notice a wrong one.
    EXPECT_STREQ(ENTERPRISE_ARC, "1.3.6.1.4.1.32473");
    EXPECT_STREQ(GENERIC_CONTROLLER_OID, "1.3.6.1.4.1.32473.1.1.9999");
    EXPECT_STREQ(GENERIC_AP_OID, "1.3.6.1.4.1.32473.1.2.9999");
}

// The dotted form of an identifier array.
std::string dotted(const uint32_t *oid, int32_t len)
{
    std::string text;
    // The dot goes before every number but the first: {1, 3, 6} gives "1.3.6", and a length of 0
    // gives an empty string.
    for (int32_t i = 0; i < len; ++i) {
        if (i)
            text += '.';
        text += std::to_string(oid[i]);
    }
    return text;
}

TEST(ControllerIdentifiers, EachIsTheIdentifierOfItsCatalogueRow)
{
    // The .def file is expanded into triples of the row's id, its number array and the catalogue
    // object of the same id; NUMBER is not used here.
    static const struct {
        const char *name;
        const uint32_t *oid;
        const switch_model *row;
    } arrays[] = {
#define APDESC_CONTROLLER_OID(id, NUMBER) {#id, __controller_oid_##id, &__switch_##id},
#include "apdesc_controller_oids.def"
#undef APDESC_CONTROLLER_OID
    };
    ASSERT_EQ(std::size(arrays), 15u);
    for (const auto &a : arrays) {
        SCOPED_TRACE(a.name);
        // The first nine numbers are the seven of ENTERPRISE_ARC followed by 1 and 1; the whole
        // array must then print as the oid text of the row.
        EXPECT_EQ(dotted(a.oid, 9), ENTERPRISE_ARC ".1.1");
        EXPECT_EQ(dotted(a.oid, CONTROLLER_OID_LEN), a.row->oid);
    }
}

TEST(PlatformIds, OneRowPointingAtAControllerIdentifier)
{
    // Fatal, since platform_ids[0] is read next.
    ASSERT_EQ(n_platform_ids, 1);
    const platform_id &row = platform_ids[0];
    EXPECT_NE(row.name, nullptr);
    EXPECT_NE(row.short_name, nullptr);
    EXPECT_EQ(row.oid_len, CONTROLLER_OID_LEN);
    EXPECT_EQ(row.flags, 1);
    static const uint32_t *const arrays[] = {
#define APDESC_CONTROLLER_OID(id, NUMBER) __controller_oid_##id,
#include "apdesc_controller_oids.def"
#undef APDESC_CONTROLLER_OID
    };
    // Finds by address: the row must point at one of the exported arrays, not at a copy with equal
    // numbers.
    EXPECT_NE(std::find(std::begin(arrays), std::end(arrays), row.oid), std::end(arrays));
}

// The hardware definition record of a type, for changing its flags.
ap_hw_info *writable_record(int32_t type)
{
    // Returns a pointer into __ap_hw_def itself, so a change is seen by the whole process and the
    // caller has to restore it. A type without a record gives null.
    for (int32_t i = 0; i < AP_HW_INFO_COUNT; ++i)
        if (__ap_hw_def[i].ap_type == type)
            return &__ap_hw_def[i];
    return nullptr;
}

TEST(ConductorByApType, FollowsEachRecordsIliFlag)
{
    int ili = 0;
    for (int32_t i = 0; i < AP_HW_INFO_COUNT; ++i) {
        const ap_hw_info &rec = __ap_hw_def[i];
        SCOPED_TRACE(rec.ap_type);
        // Counts the records with the flag. The bounds below demand at least one with it and one
        // without, otherwise the loop would have checked a single outcome.
        ili += (rec.flags & AP_FLAG_ILI) != 0;
        EXPECT_STREQ(oem_get_conductor_switch_by_ap_type(rec.ap_type),
                     (rec.flags & AP_FLAG_ILI) ? CONDUCTOR_HOST : LEGACY_CONDUCTOR_HOST);
    }
    // The shipped records have both kinds.
    EXPECT_GT(ili, 0);
    EXPECT_LT(ili, AP_HW_INFO_COUNT);
}

TEST(ConductorByApType, IliFlagSelectsTheCurrentHost)
{
    ap_hw_info *rec = writable_record(__ap_hw_def[0].ap_type);
    ASSERT_NE(rec, nullptr);
    // Saved before the first change and put back at the end. The checks between are non-fatal, so
    // a failure does not skip the restore.
    const uint32_t shipped = rec->flags;
    rec->flags |= AP_FLAG_ILI;
    EXPECT_STREQ(oem_get_conductor_switch_by_ap_type(rec->ap_type), CONDUCTOR_HOST);
    rec->flags &= ~AP_FLAG_ILI;
    EXPECT_EQ(oem_get_conductor_switch_by_ap_type(rec->ap_type), __oemdefs.conductor_switch);
    rec->flags = shipped;
}

TEST(ConductorByApType, TypesWithoutRecordKeepTheDefault)
{
    // Looks for the lowest type that has no record; the loop stops once without is no longer
    // negative. If all types up to AP_TYPE_LAST had a record, the assertion below would fail, as
    // there would be no such case to try.
    int32_t without = -1;
    for (int32_t type = 1; type <= AP_TYPE_LAST && without < 0; ++type)
        if (getApHwInfoPtr(type) == nullptr)
            without = type;
    ASSERT_GT(without, 0);
    for (int32_t type : {AP_TYPE_UNKNOWN, without, AP_TYPE_LAST + 1, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(oem_get_conductor_switch_by_ap_type(type), __oemdefs.conductor_switch);
    }
}

TEST(ConductorByApType, OtherDefaultsHoldForEveryType)
{
    // The host changes in one case: the default is exactly the legacy name and the type has the
    // flag. A configured name such as "conductor.example" is kept with or without it.
    static const struct {
        const char *conductor;
        bool ili;
        const char *expect;
    } cases[] = {
        {LEGACY_CONDUCTOR_HOST, false, LEGACY_CONDUCTOR_HOST},
        {LEGACY_CONDUCTOR_HOST, true, CONDUCTOR_HOST},
        {"conductor.example", false, "conductor.example"},
        {"conductor.example", true, "conductor.example"},
        {CONDUCTOR_HOST, true, CONDUCTOR_HOST},
        // The comparison is exact: letter case counts.
        {"VORNACTL", true, "VORNACTL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.conductor) + (c.ili ? " ili" : ""));
        EXPECT_STREQ(apdesc::pick_conductor(c.conductor, c.ili), c.expect);
    }
}

} // namespace
