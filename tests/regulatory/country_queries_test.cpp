// Queries over the wireless library's country table, and its listing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "apdesc.h"
#include "country_fixture.hpp"
#include "support.hpp"

namespace {

using apdesc::test::capture_stdout;
using apdesc::test::CountryTable;
using apdesc::test::fixture_count;
using apdesc::test::fixture_rows;
using apdesc::test::row;

// Checks the country lookups by code, by row index and by pairs of rows, then the printed listing
// and the table that ships with the simulated library. The fixture tests first install a
// CountryTable and then walk a list of cases, with SCOPED_TRACE naming the case that fails. The
// lookups read the rows and count this object put in force, so it has to stay alive through the
// queries; its destructor brings the shipped table back for the next test. The final tests read
// the shipped table itself and check that a swap is undone.
TEST(CountryIndex, CodesIgnoreAsciiCaseOnlyAndTakeTheFirstRow)
{
    // The array has ten rows but the count is 8, so a code held by rows 8 and 9 alone must come
    // back as -1.
    CountryTable table(fixture_rows, fixture_count);
    static const struct {
        const char *code;
        int32_t index;
        int32_t type;
    } cases[] = {
        {"US", 0, DOMAIN_COUNTRY}, // first of the rows "US" and "us"
        {"us", 0, DOMAIN_COUNTRY},
        {"jp3", 3, DOMAIN_COUNTRY},
        {"JP4", 4, DOMAIN_COUNTRY},
        {"a@", 6, DOMAIN_COUNTRY},
        {"a`", -1, DOMAIN_INVALID}, // '`' is '@' + 0x20 but no letter
        {"abcdef", 7, DOMAIN_COUNTRY},
        {"UNRST", UNRESTRICTED_INDEX, UNRESTRICTED_INDEX},
        {"unrst", UNRESTRICTED_INDEX, UNRESTRICTED_INDEX},
        {"UnRsT", UNRESTRICTED_INDEX, UNRESTRICTED_INDEX},
        {"UNRST ", -1, DOMAIN_INVALID},
        {"US ", -1, DOMAIN_INVALID}, // nothing is trimmed
        {" US", -1, DOMAIN_INVALID},
        {"U", -1, DOMAIN_INVALID},
        {"", -1, DOMAIN_INVALID},
        {"ZZ", -1, DOMAIN_INVALID},
        {"TRAP", -1, DOMAIN_INVALID}, // a row past the count
    };
    // Both lookups run on each code because their answers go together: a row index pairs with
    // DOMAIN_COUNTRY, -1 pairs with DOMAIN_INVALID, and the unrestricted name gives
    // UNRESTRICTED_INDEX from both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(countryIndex(c.code), c.index);
        EXPECT_EQ(domainType(c.code), c.type);
    }
    // A null code gets the same answers as an unknown one.
    EXPECT_EQ(countryIndex(nullptr), -1);
    EXPECT_EQ(domainType(nullptr), DOMAIN_INVALID);
}

// The unrestricted name is answered without a row, while "US" misses although row 0 still holds
// it, because the count puts no row in force.
TEST(CountryIndex, UnrestrictedNeedsNoTable)
{
    // A negative count has to act like zero. Taken as unsigned, -3 would become a huge limit and
    // let a scan run on through the array.
    for (int32_t count : {0, -3}) {
        SCOPED_TRACE(count);
        CountryTable table(fixture_rows, count);
        EXPECT_EQ(countryIndex("unrst"), UNRESTRICTED_INDEX);
        EXPECT_EQ(domainType("UNRST"), UNRESTRICTED_INDEX);
        EXPECT_STREQ(domainStr("UnRst"), "Unrestricted");
        EXPECT_EQ(countryIndex("US"), -1);
        EXPECT_EQ(domainType("US"), DOMAIN_INVALID);
        EXPECT_STREQ(domainStr("US"), "Invalid");
    }
}

// An index outside 0 to count - 1 gives 0 from the three flags and null for the territory, so the
// result alone does not tell a bad index from a plain row.
TEST(CountryRows, IndexQueries)
{
    CountryTable table(fixture_rows, fixture_count);
    // Naming a parent is enough for isSubdomain: row 5 names ZZ, which no row has, and still gives
    // 1. hasSubdomain looks the other way, for a row in force that names this one as its parent.
    // Of the restricted values here only 1 counts; 2 and -1 give 0.
    static const struct {
        int32_t index;
        int32_t subdomain;
        int32_t has_subdomain;
        int32_t restricted;
        const char *territory;
    } cases[] = {
        {0, 0, 0, 0, "Americas"}, // only a trap row past the count names US as parent
        {1, 0, 0, 1, nullptr},
        {2, 0, 1, 0, "Asia"}, // JP3 names it as "jp"
        {3, 1, 0, 1, "ASIA"},
        {4, 1, 0, 0, nullptr}, // restricted 2 is not a restricted domain
        {5, 1, 0, 1, nullptr},
        {6, 0, 0, 0, nullptr}, // restricted -1
        {7, 0, 0, 1, nullptr},
        {8, 0, 0, 0, nullptr}, // the count: a trap row with every field set
        {9, 0, 0, 0, nullptr},
        {-1, 0, 0, 0, nullptr},
        {UNRESTRICTED_INDEX, 0, 0, 0, nullptr},
        {INT_MIN, 0, 0, 0, nullptr},
        {INT_MAX, 0, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(isSubdomain(c.index), c.subdomain);
        EXPECT_EQ(hasSubdomain(c.index), c.has_subdomain);
        EXPECT_EQ(isRestrictedDomain(c.index), c.restricted);
        // EXPECT_STREQ takes two null pointers as equal, so rows without a territory and indexes
        // out of range can share this check.
        EXPECT_STREQ(getTerritory(c.index), c.territory);
    }
    EXPECT_EQ(getTerritory(0), fixture_rows[0].territory); // the table's own string
}

// The child's parent name is turned into an index and compared with the first argument. For (2, 3)
// the name "jp" leads to row 2 and gives 1; the swapped (3, 2) gives 0 because JP names no parent.
TEST(CountryRows, SubdomainOfTakesParentFirst)
{
    CountryTable table(fixture_rows, fixture_count);
    static const struct {
        int32_t parent, child, expect;
    } cases[] = {
        {2, 3, 1},             // JP3's parent "jp" resolves to JP
        {2, 4, 1}, {3, 2, 0},  // swapped
        {2, 2, 0},             // JP is no subdomain
        {0, 3, 0}, {-1, 5, 0}, // XX's parent is in no row: -1, but -1 is no row either
        {5, 5, 0}, {3, 9, 0},  // the trap row past the count names JP3
        {8, 3, 0}, {UNRESTRICTED_INDEX, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.parent << " " << c.child);
        EXPECT_EQ(isSubdomainOf(c.parent, c.child), c.expect);
    }
}

// Territory names match in any case, but a missing name matches nothing, not even itself: row 4
// paired with itself gives 0, while row 0 with itself gives 1.
TEST(CountryRows, SameTerritoryNeedsTwoNamedTerritories)
{
    CountryTable table(fixture_rows, fixture_count);
    static const struct {
        int32_t a, b, expect;
    } cases[] = {
        {2, 3, 1}, // "Asia" and "ASIA"
        {3, 2, 1},   {0, 0, 1}, {0, 2, 0},
        {4, 4, 0},   {1, 1, 0}, {0, 8, 0}, // the trap row's "Americas" lies past the count
        {-1, -1, 0}, {8, 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(isSameTerritory(c.a, c.b), c.expect);
    }
}

// The filled rows are still in the array behind the count, so a query that forgets the count shows
// up: row 3 would answer as a restricted subdomain of row 2.
TEST(CountryRows, EmptyTableAnswersNothing)
{
    // INT_MIN also catches a bounds test that works out count - 1, which would overflow there.
    for (int32_t count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        CountryTable table(fixture_rows, count);
        for (int32_t i : {-1, 0, 2, 3}) {
            EXPECT_EQ(isSubdomain(i), 0);
            EXPECT_EQ(hasSubdomain(i), 0);
            EXPECT_EQ(isRestrictedDomain(i), 0);
            EXPECT_EQ(getTerritory(i), nullptr);
            EXPECT_EQ(isSameTerritory(i, i), 0);
            EXPECT_EQ(isSubdomainOf(2, i), 0);
        }
        EXPECT_EQ(countryIndex("JP"), -1);
    }
}

// The text takes the code as the table spells it, so "us" gives "Restricted US" from row 0, the
// first match. The word Restricted goes with a country row whatever its restricted field holds; US
// has 0 there.
TEST(DomainStr, NamesTheRowInItsOwnCaseInOneSharedBuffer)
{
    CountryTable table(fixture_rows, fixture_count);
    static const struct {
        const char *code;
        const char *text;
    } cases[] = {
        {"jp4", "Restricted Jp4"}, {"US", "Restricted US"},   {"us", "Restricted US"},
        {"unrst", "Unrestricted"}, {"UNRST", "Unrestricted"}, {"ZZ", "Invalid"},
        {"", "Invalid"},           {"TRAP", "Invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(domainStr(c.code), c.text);
    }
    EXPECT_STREQ(domainStr(nullptr), "Invalid");

    // Both calls return the same address, so the second overwrites the first text. A caller who
    // needs both has to copy one before asking again.
    const char *first = domainStr("JP");
    const char *second = domainStr("JP3");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Restricted JP3");
}

// The text stops at 255 characters: "Restricted " takes 11 of them, which leaves 244 of the 300
// letters.
TEST(DomainStr, LongCodeIsCutToTheBuffer)
{
    std::string code(300, 'Q');
    // The row keeps a pointer into `code`, so the string is declared first and outlives both the
    // row and the table.
    const country_code_map_entry rows[] = {row(code.c_str(), "Long", 0, nullptr, nullptr)};
    CountryTable table(rows);
    std::string text = domainStr(std::string(300, 'q').c_str());
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text, "Restricted " + std::string(244, 'Q'));
}

// ---- listCountries ------------------------------------------------------------

const country_code_map_entry listing_rows[] = {
    row("US", "United States", 0, nullptr, nullptr),
    row("JP3", "Japan (W53)", 1, "JP", nullptr),
    row("JP4", "Japan (W56)", 2, "JP", nullptr),
    row("EU", "European Union", 1, nullptr, nullptr),
    row("TRAP", "Past the count", 1, "US", nullptr),
};

TEST(ListCountries, TwoRowsALineThenTheLegend)
{
    // A row prints as a tab, the code, a space, its marks, a tab and the name padded to 20
    // columns. The ! needs restricted to be 1 and the * needs a parent name, so JP4 with 2 gets
    // only the star. A newline follows every second row and the legend starts with its own, which
    // is why four rows leave a blank line before it and three do not.
    static const struct {
        int32_t count;
        const char *text;
    } cases[] = {
        {0, "\n(*) denotes a subdomain\n(!) denotes a restricted domain\n\n"},
        {1, "\tUS \tUnited States       "
            "\n(*) denotes a subdomain\n(!) denotes a restricted domain\n\n"},
        {3, "\tUS \tUnited States       \tJP3 !*\tJapan (W53)         \n"
            "\tJP4 *\tJapan (W56)         "
            "\n(*) denotes a subdomain\n(!) denotes a restricted domain\n\n"},
        {4, "\tUS \tUnited States       \tJP3 !*\tJapan (W53)         \n"
            "\tJP4 *\tJapan (W56)         \tEU !\tEuropean Union      \n"
            "\n(*) denotes a subdomain\n(!) denotes a restricted domain\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        CountryTable table(listing_rows, c.count);
        EXPECT_EQ(capture_stdout([] { listCountries(); }), c.text);
    }
}

// The 20 columns are a minimum width, so a longer name is printed whole and without padding.
TEST(ListCountries, LongNamesAreNotCut)
{
    const country_code_map_entry rows[] = {
        row("SH", "Saint Helena, Ascension and Tristan da Cunha", 0, nullptr, nullptr)};
    CountryTable table(rows);
    EXPECT_EQ(capture_stdout([] { listCountries(); }),
              "\tSH \tSaint Helena, Ascension and Tristan da Cunha"
              "\n(*) denotes a subdomain\n(!) denotes a restricted domain\n\n");
}

// ---- The simulated wireless library's shipped table ------------------------------

TEST(ShippedCountryTable, HoldsTheIsoCountriesAndTheWirelessAdditions)
{
    // A shorter table ends the test here, before the loop and the rows looked up by name.
    ASSERT_GE(wifi_num_cc_mappings, 249);
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i) {
        SCOPED_TRACE(country_code_mapping[i].code);
        // The lookup returns the first match, so getting i back shows that no earlier row has this
        // code in either case.
        EXPECT_EQ(countryIndex(country_code_mapping[i].code), i); // codes are unique
        ASSERT_NE(country_code_mapping[i].countryName, nullptr);
    }
    EXPECT_STREQ(country_code_mapping[countryIndex("fr")].countryName, "France");
    EXPECT_STREQ(country_code_mapping[countryIndex("CI")].countryName, "Cote d'Ivoire");

    int32_t jp = countryIndex("JP"), jp3 = countryIndex("JP3"), jp4 = countryIndex("JP4");
    EXPECT_EQ(isSubdomainOf(jp, jp3), 1);
    EXPECT_EQ(isRestrictedDomain(jp3), 1);
    EXPECT_EQ(isRestrictedDomain(jp), 0);
    EXPECT_EQ(hasSubdomain(jp), 1);
    EXPECT_EQ(isSameTerritory(jp3, jp4), 1);
    EXPECT_EQ(isSameTerritory(countryIndex("US1"), countryIndex("CA1")), 1);

    int32_t restricted_2 = 0;
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i)
        restricted_2 += country_code_mapping[i].restricted == 2;
    EXPECT_GE(restricted_2, 1);
}

TEST(ShippedCountryTable, SwapsAndComesBack)
{
    const char *first = country_code_mapping[0].code;
    int32_t count = wifi_num_cc_mappings;
    {
        // The swap lasts as long as this block; the checks after it run once the destructor has
        // put the shipped table back.
        CountryTable table(listing_rows, 2);
        EXPECT_EQ(countryIndex("JP3"), 1);
    }
    EXPECT_EQ(wifi_num_cc_mappings, count);
    // This compares pointers, so the very same string has to be back, not just an equal one.
    EXPECT_EQ(country_code_mapping[0].code, first);
    // One row more than the capacity is refused, and the unchanged count shows that the refusal
    // left the table in force.
    std::vector<country_code_map_entry> too_many(apdesc::sim::country_table_capacity() + 1);
    EXPECT_FALSE(apdesc::sim::set_country_table(too_many));
    EXPECT_EQ(wifi_num_cc_mappings, count);
}

} // namespace
