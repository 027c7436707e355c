// The 16-byte regulatory record: its states and its listing.
#include <gtest/gtest.h>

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
using apdesc::test::Image;
using apdesc::test::record_of;
using namespace apdesc::test; // the fixed images

// Sorts 16-byte regulatory records into their states and checks the text printed for them. Byte
// images pass through record_of into a CountryCodeRecord, whose address then goes to
// countryPromType or dumpCountryCode. The answer depends on the country table as well as on the
// bytes, because a country record counts only while its code has a row, so the record tests
// install a CountryTable before the first call.
TEST(PromTypeStr, NamesTheSixStates)
{
    static const char *const names[] = {"",           "Empty", "Unrestricted",
                                        "Restricted", "Valid", "Corrupted"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(prom_type_str[i], names[i]);
    EXPECT_EQ(prom_type, 0);
    EXPECT_EQ(access_mode, 0);
}

// Twelve erased bytes settle the empty state whatever the checksum says. Otherwise the magic, the
// checksum and the code must all hold, and a failure in one of them is enough for the corrupted
// state.
TEST(CountryPromType, RecordStates)
{
    CountryTable table(fixture_rows, fixture_count);
    // The checksum is the sum of the first twelve bytes, stored with the high byte first. For JP
    // the magic adds up to 923, the revisions to 1, the letters to 74 + 80 and the three 0xFF
    // bytes to 765, giving 1843 or 0x0733. A case meant to fail on something else needs its sum
    // worked out again, as the bad magic does with 0x0734. Sixteen zero bytes have a matching sum
    // of 0, so that case has to fail on other grounds.
    static const struct {
        const char *what;
        Image image;
        int32_t state;
    } cases[] = {
        {"unrestricted", unrestricted_image, PROM_TYPE_UNRESTRICTED},
        {"unrestricted in lower case",
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'u', 'n', 'r', 's', 't', 0x00, 0x00, 0x00, 0x05,
          0xD8},
         PROM_TYPE_UNRESTRICTED},
        {"two-letter country", jp_image, PROM_TYPE_RESTRICTED},
        {"country in another case",
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'j', 'p', '3', 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x06,
          0xA7},
         PROM_TYPE_RESTRICTED},
        {"other revisions covered by the checksum",
         {0xC0, 0xFF, 0xEE, 0xEE, 0x07, 0x09, 'J', 'P', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07,
          0x42},
         PROM_TYPE_RESTRICTED},
        {"sixteen erased bytes", empty_image, PROM_TYPE_EMPTY},
        {"twelve erased bytes, any checksum",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56,
          0x78},
         PROM_TYPE_EMPTY},
        {"corrupted image", corrupt_image, PROM_TYPE_CORRUPTED},
        {"all zero", zero_image, PROM_TYPE_CORRUPTED},
        {"bad checksum",
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'J', 'P', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07,
          0x34},
         PROM_TYPE_CORRUPTED},
        {"bad magic with its checksum",
         {0xC0, 0xFF, 0xEE, 0xEF, 0x01, 0x00, 'J', 'P', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07,
          0x34},
         PROM_TYPE_CORRUPTED},
        {"code of no row",
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'Z', 'Z', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x07,
          0x4D},
         PROM_TYPE_CORRUPTED},
        {"six letters without a NUL, though a row has them",
         {0xC0, 0xFF, 0xEE, 0xEE, 0x01, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 0x00, 0x00, 0x05, 0x31},
         PROM_TYPE_CORRUPTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CountryCodeRecord rec = record_of(c.image);
        EXPECT_EQ(countryPromType(&rec), c.state);
    }
    // A null record is reported as corrupted, not as empty.
    EXPECT_EQ(countryPromType(nullptr), PROM_TYPE_CORRUPTED);
}

// The same JP bytes that count as restricted with the full table turn corrupted once no row is in
// force, while the unrestricted record keeps its state.
TEST(CountryPromType, CountryRecordNeedsItsRowInTheTable)
{
    CountryTable table(fixture_rows, 0);
    CountryCodeRecord jp = record_of(jp_image);
    CountryCodeRecord unrestricted = record_of(unrestricted_image);
    EXPECT_EQ(countryPromType(&jp), PROM_TYPE_CORRUPTED);
    EXPECT_EQ(countryPromType(&unrestricted), PROM_TYPE_UNRESTRICTED);
}

TEST(DumpCountryCode, GoldenListings)
{
    CountryTable table(fixture_rows, fixture_count);
    // Each of the six domain bytes prints as hex in a width of two padded with a space, so 0x00
    // shows as " 0": JP followed by a zero and three 0xFF bytes reads "4a50 0ffffff". The magic
    // and the checksum print as single numbers without leading zeros, so the bytes 00 00 07 33
    // come out as 733.
    static const struct {
        const char *what;
        Image image;
        const char *text;
    } cases[] = {
        {"unrestricted", unrestricted_image,
         "=====================\n"
         "PROM type:\tUnrestricted\n"
         "Magic:\t\tc0ffeeee\nMajor rev:\t1\nMinor rev:\t0\n"
         "Domain:\t\t554e525354 0 (Unrestricted)\n"
         "Checksum:\t538\n\n"},
        {"country", jp_image,
         "=====================\n"
         "PROM type:\tRestricted\n"
         "Magic:\t\tc0ffeeee\nMajor rev:\t1\nMinor rev:\t0\n"
         "Domain:\t\t4a50 0ffffff (Restricted JP)\n"
         "Checksum:\t733\n\n"},
        {"empty", empty_image,
         "=====================\n"
         "PROM type:\tEmpty\n"
         "Magic:\t\tffffffff\nMajor rev:\tff\nMinor rev:\tff\n"
         "Domain:\t\tffffffffffff (Invalid)\n"
         "Checksum:\tffffffff\n\n"},
        {"all zero", zero_image,
         "=====================\n"
         "PROM type:\tCorrupted\n"
         "Magic:\t\t0\nMajor rev:\t0\nMinor rev:\t0\n"
         "Domain:\t\t 0 0 0 0 0 0 (Invalid)\n"
         "Checksum:\t0\n\n"},
        {"corrupted image", corrupt_image,
         "=====================\n"
         "PROM type:\tCorrupted\n"
         "Magic:\t\tadadadad\nMajor rev:\tad\nMinor rev:\tad\n"
         "Domain:\t\tadadadadadad (Invalid)\n"
         "Checksum:\tadadadad\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CountryCodeRecord rec = record_of(c.image);
        EXPECT_EQ(capture_stdout([&rec] { dumpCountryCode(&rec); }), c.text);
        // The listing works from a caller's record, so all 16 bytes are compared with the image
        // afterwards.
        EXPECT_EQ(std::memcmp(&rec, c.image.data(), sizeof rec), 0); // left as it was
    }
    // A null record prints nothing at all, not even the ruler line.
    EXPECT_EQ(capture_stdout([] { dumpCountryCode(nullptr); }), "");
}

} // namespace
