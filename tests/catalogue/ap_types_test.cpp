// The AP type table and its six lookups.
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <string>
#include <vector>

#include "apdesc.h"
#include "apdesc_ap_type_counts.h"

namespace {

// Row i must hold type i and registration index i - 1, so row 5 holds type 5 and index 4, and row
// 0 holds index -1. The other tests here index the table by type and rely on this.
TEST(ApTypeTable, IsDenseAndOrderedByType)
{
    ASSERT_EQ(__n_ap_types, AP_TYPE_COUNT);
    ASSERT_EQ(AP_TYPE_LAST, AP_TYPE_COUNT - 1);
    for (int32_t i = 0; i < __n_ap_types; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(__ap_types[i].type, i);
        EXPECT_EQ(__ap_types[i].reg_index, i - 1);
    }
    EXPECT_STREQ(__ap_types[0].name, "AP-UNKNOWN");
}

// Row 0 takes part as a name to differ from, but its own length is not checked. Two names equal
// but for case would leave the later row out of reach, since a name lookup returns the first
// match.
TEST(ApTypeTable, NamesAreUniqueIgnoringCaseAndOfModelLength)
{
    for (int32_t i = 1; i < __n_ap_types; ++i) {
        SCOPED_TRACE(__ap_types[i].name);
        size_t len = std::string(__ap_types[i].name).size();
        EXPECT_GE(len, 5u);
        EXPECT_LE(len, 11u);
        for (int32_t j = 0; j < i; ++j)
            EXPECT_NE(strcasecmp(__ap_types[i].name, __ap_types[j].name), 0);
    }
}

// EXPECT_EQ on two char pointers compares addresses, so the lookups must hand back row 0's own
// name pointer, not an equal string. AP_TYPE_LAST is one past the end as a registration index.
TEST(ApTypeLookups, NotFoundAnswerIsRowZeroName)
{
    EXPECT_EQ(getApString(0), __ap_types[0].name);
    EXPECT_EQ(getApString(AP_TYPE_COUNT), __ap_types[0].name);
    EXPECT_EQ(getApString(-1), __ap_types[0].name);
    EXPECT_EQ(getRegApString(AP_TYPE_LAST), __ap_types[0].name);
}

TEST(ApTypeLookups, NameCaseIsIgnored)
{
    for (int32_t type : {1, 17, 64, AP_TYPE_LAST}) {
        std::string name = __ap_types[type].name, lower, upper;
        for (char c : name) {
            // The cast to unsigned char is needed because tolower and toupper are undefined for
            // negative values other than EOF.
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(getApTypeFromString(name.c_str()), type);
        EXPECT_EQ(getApTypeFromString(lower.c_str()), type);
        EXPECT_EQ(getApTypeFromString(upper.c_str()), type);
        EXPECT_EQ(getRegApIndexFromString(lower.c_str()), type - 1);
    }
}

TEST(ApTypeLookups, UnknownNames)
{
    // Near misses of a model name: a bare prefix, a digit too many, and a space before or after,
    // which is not trimmed. "AP-UNKNOWN" is in the table, but its row holds type 0 and index -1,
    // the same answers as for a name not found.
    static const char *const names[] = {"ap-unknown", "AP-UNKNOWN", "",       "VN",
                                        "VN-5051",    " VN-505",    "VN-505 "};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(getApTypeFromString(name), 0);
        EXPECT_EQ(getRegApIndexFromString(name), -1);
    }
    EXPECT_EQ(getApTypeFromString(nullptr), 0);
    EXPECT_EQ(getRegApIndexFromString(nullptr), -1);
}

TEST(ApTypeLookups, IntegerKeys)
{
    // One argument is read first as a type, then as a registration index: 1 as a type gives index
    // 0, and 1 as an index gives type 2. AP_TYPE_LAST is a valid type but no valid index.
    static const struct {
        int32_t arg;
        int32_t reg_of_type;
        int32_t type_of_reg;
    } cases[] = {
        {-5, -1, 0},
        {-1, -1, 0},
        {0, -1, 1},
        {1, 0, 2},
        {AP_TYPE_LAST - 1, AP_TYPE_LAST - 2, AP_TYPE_LAST},
        {AP_TYPE_LAST, AP_TYPE_LAST - 1, 0},
        {AP_TYPE_COUNT, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(getRegApIndexFromType(c.arg), c.reg_of_type);
        EXPECT_EQ(getAptypeFromRegApIndex(c.arg), c.type_of_reg);
    }
    EXPECT_STREQ(getRegApString(-1), "AP-UNKNOWN");
    EXPECT_EQ(getRegApString(AP_TYPE_LAST - 1), __ap_types[AP_TYPE_LAST].name);
}

TEST(ApTypeLookups, EmptyCountStopsSearchesButNotTheDirectIndex)
{
    int32_t saved = __n_ap_types;
    // With a count of 0 the name searches and the range checks reject everything, yet
    // getRegApIndexFromType(5) still answers 4. The count is global, so it must be put back before
    // the test ends; the EXPECT macros do not return early.
    __n_ap_types = 0;
    EXPECT_EQ(getApTypeFromString(__ap_types[5].name), 0);
    EXPECT_EQ(getRegApIndexFromString(__ap_types[5].name), -1);
    EXPECT_EQ(getApString(5), __ap_types[0].name);
    EXPECT_EQ(getRegApString(4), __ap_types[0].name);
    EXPECT_EQ(getAptypeFromRegApIndex(4), 0);
    EXPECT_EQ(getRegApIndexFromType(5), 4);
    __n_ap_types = saved;
}

// Rows installed in the writable table for one test, put back afterwards.
class InstalledNames : public ::testing::Test {
  protected:
    static constexpr int32_t first = 10;
    // Runs after a failed assertion too. Entry i goes back to row first + i, so a test may call
    // install only once: a second call would start at row 10 again while its saved names were
    // appended at the end.
    void TearDown() override
    {
        for (size_t i = 0; i < saved_.size(); ++i)
            __ap_types[first + static_cast<int32_t>(i)].name = saved_[i];
    }
    void install(std::initializer_list<const char *> names)
    {
        int32_t row = first;
        for (const char *name : names) {
            saved_.push_back(__ap_types[row].name);
            // Only the pointer is stored, so the names must outlive the test, as string literals
            // do. The row keeps its type, which is why the first name answers 10.
            __ap_types[row++].name = name;
        }
    }
    std::vector<const char *> saved_;
};

// Only A to Z pair with a to z; every other byte, the ones whose bit 0x20
// differs included, must be equal; the first of two equal rows wins.
TEST_F(InstalledNames, NamesCompareIgnoringAsciiCaseOnly)
{
    // The rows become types 10 to 17, so "dUp" gives 13 and not 14. The pairs @ and `, [ and {, -
    // and \r, and \xC4 and \xE4 differ only in bit 0x20. The null name in row 17 must match
    // nothing and do no harm to a search.
    install({"A@1", "Ab", "x-[Z", "DUP", "dup", "\xC4Q-12345", "", nullptr});
    static const struct {
        const char *key;
        int32_t type;
    } cases[] = {
        {"a@1", 10},         {"A`1", 0},
        {"AB", 11},          {"a", 0},
        {"Abc", 0},          {"X-[z", 12},
        {"X-{z", 0},         {"X\r[z", 0},
        {"dUp", 13},         {"\xC4q-12345", 15},
        {"\xE4Q-12345", 0},  {"\xC4Q-1234", 0},
        {"\xC4Q-123456", 0}, {"", 16},
        {"x-[", 0},          {"x-[zz", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(getApTypeFromString(c.key), c.type);
    }
}

// Every shipped name, in other letter case and one byte longer or shorter,
// answers as a strcasecmp scan of the table does.
TEST(ApTypeLookups, NameLookupAgreesWithStrcasecmpScan)
{
    // The reference answer: the type of the first row that strcasecmp calls equal, or 0 if there
    // is none.
    auto scan = [](const std::string &key) {
        for (int32_t i = 0; i < __n_ap_types; ++i)
            if (strcasecmp(__ap_types[i].name, key.c_str()) == 0)
                return __ap_types[i].type;
        return 0;
    };
    for (int32_t i = 0; i < __n_ap_types; ++i) {
        std::string name = __ap_types[i].name, lower;
        for (char c : name)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A changed key can be another model's name: "VN-303H" less its last letter is "VN-303",
        // type 66. So the expected value comes from the scan and is not taken to be 0.
        for (const std::string &key :
             {name, lower, name + "x", name.substr(0, name.size() - 1), "R" + name}) {
            SCOPED_TRACE(key);
            ASSERT_EQ(getApTypeFromString(key.c_str()), scan(key));
        }
    }
}

// A name changed at run time must be found at once, so a lookup may not answer from an index built
// earlier over the old names.
TEST(ApTypeLookups, ReadTheCurrentTable)
{
    const char *saved = __ap_types[10].name;
    __ap_types[10].name = "TEST-MODEL";
    EXPECT_EQ(getApTypeFromString("test-model"), 10);
    __ap_types[10].name = saved;
}

} // namespace
