// The country code record bound to the serial number: verification, writing
// and erasing on TLV-inventory and legacy APs, every result code, the flash
// lock and console steps around the write, and the readers afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "flash_fixtures.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

using apdesc::test::BadWrite;
using apdesc::test::Bytes;
using apdesc::test::capture_stdout;
using apdesc::test::ccode_record;
using apdesc::test::factory_image;
using apdesc::test::FactoryData;
using apdesc::test::image_tlv;
using apdesc::test::inventory_image;
using apdesc::test::SimAp;
using apdesc::test::TempRoot;
using apdesc::test::text_tlv;

// SHA-1 over country, the byte 0x1F and the serial number.
constexpr char digest_us[] = "15010e3652a381d7dc1560b00e116dd1aaf26685";        // "US", VRB1000042
constexpr char digest_empty[] = "18e43b41ab659cd28a1aafa128c4272e26a633d9";     // "", VRB1000042
constexpr char digest_de[] = "15bf8b94ea5770be40e6bcd675d0ecc48a2012c6";        // "DE", VRB1000042
// Bound to the serial number that LegacyCcAp puts into "mfg"; digests made for VRB1000042 do not
// verify on that AP.
constexpr char digest_us_legacy[] = "4be2589f069a225f18944da3346e41ed101386fa"; // "US", RFA000017
// Bound to the serial number in the "sn" partition of TlvSnAp.
constexpr char digest_us_sn[] = "60b012e6ffd1f10c7ddc89fc959222f7d49eb610";     // "US", SN-000123

// Compared as the whole captured output, newline included, so a second copy of the line or any
// other text fails the test.
constexpr char bad_crc_line[] = "Inventory uninitialized - setting up empty inventory: Bad CRC\n";
// The ordinary content of the simulated /proc/sys/kernel/printk, where the first number is the
// console's level. Tests compare the full text, so restoring only the first number would show.
constexpr char console_level[] = "7\t4\t1\t7\n";

// Returns the answer get_ap_ccode gives for a buffer of the stated size. The buffer is filled with
// a non-zero byte first, so the string ends only where the call itself wrote a terminator. The
// size must be from 1 to 64; sizes of zero and below write nothing and are tested with direct
// calls.
std::string ccode(int32_t size = 32)
{
    std::array<char, 64> buf;
    buf.fill('\x55');
    EXPECT_EQ(get_ap_ccode(buf.data(), size), 0);
    return std::string(buf.data());
}

std::string upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Counts matches that do not overlap, going on behind each match: "aa" occurs twice in "aaaa". The
// needle must not be empty, as the search would then never move on.
size_t count_of(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

// A production AP with its factory inventory, and optionally a record.
struct TlvAp {
    // Without a record the inventory has no country TLV and the readers answer "NONE". A record
    // given here is part of the factory image, so it does not pass through ap_write_ccode.
    explicit TlvAp(std::optional<std::string> record = std::nullopt,
                   const char *model_name = "VN-303", int32_t variant = 0)
        : ap(model_name, variant)
    {
        FactoryData f;
        f.country = std::move(record);
        ap.put("mfg", factory_image(f));
    }
    SimAp ap;
};

// A legacy-record AP given a "cc" partition.
struct LegacyCcAp {
    // REFBRD-A ships without a "cc" partition, so one is added. Its size is a parameter because
    // the longest record that can be written depends on it.
    explicit LegacyCcAp(uint32_t cc_size = 4096) : ap("REFBRD-A")
    {
        ap.put("mfg",
               apdesc::test::legacy_record("03", "07", {0, 0x1a, 0x1e, 0, 0, 0x40}, "RFA000017"));
        ap.add_partition("cc", cc_size);
    }
    SimAp ap;
};

// A TLV-inventory AP whose serial number comes from an "sn" partition, so the
// serial can be read whatever "mfg" holds.
struct TlvSnAp {
    explicit TlvSnAp(const Bytes &mfg) : ap("VN-303")
    {
        // With the flag cleared the serial number is taken from "sn", so tests can damage the
        // inventory and still get past the serial number step to the errors behind it.
        ap.record().flags &= ~AP_FLAG_STANDARD_SERIAL;
        ap.add_partition("sn", 4096);
        // The explicit length of 10 keeps the NUL after the nine characters; it has to reach
        // flash, where erased 0xFF bytes would otherwise follow the text.
        ap.put("sn", std::string("SN-000123\0", 10));
        ap.put("mfg", mfg);
    }
    SimAp ap;
};

// ---- Verification ----------------------------------------------------------

struct VerifyCase {
    // Pairs raw record text with the answer expected on an AP that has the given serial number.
    const char *what;
    std::string record;
    std::string answer;
    // The default is the number the digests were made for. One row sets VRB1000043 instead, so an
    // otherwise good record fails on the serial number alone.
    std::string serial = "VRB1000042";
};

// gtest finds this overload by the argument's type and prints the row's title instead of a dump of
// its bytes.
void PrintTo(const VerifyCase &c, std::ostream *os)
{
    *os << c.what;
}

class CcodeVerify : public testing::TestWithParam<VerifyCase> {};

// The record comes with the factory image, so this tests the reader alone, including texts that
// the writer would never produce.
TEST_P(CcodeVerify, Answers)
{
    const VerifyCase &c = GetParam();
    SimAp ap("VN-303");
    FactoryData f;
    f.serial = c.serial;
    f.country = c.record;
    ap.put("mfg", factory_image(f));
    EXPECT_EQ(ccode(), c.answer);
}

// Takes the string by value and so returns a changed copy. In a "US" record the digest starts
// after the nine characters of "CCODE-US-", so index 9 is its first digit and 48 its last. The
// index must lie inside the string.
std::string with_char(std::string s, size_t at, char c)
{
    s[at] = c;
    return s;
}

// "NONE" stands for text without the exact prefix, "INVLD" for text that has the prefix but does
// not verify. The row beyond 63 bytes has 49 characters of record and 40 more behind it; the
// reader's cut falls after the digest, so it still verifies.
const VerifyCase verify_cases[] = {
    {"two letters", ccode_record("US", digest_us), "US"},
    {"other code", ccode_record("DE", digest_de), "DE"},
    {"empty code", ccode_record("", digest_empty), ""},
    {"digits in capitals", ccode_record("US", upper(digest_us)), "US"},
    {"text after the digest", ccode_record("US", digest_us) + "-trailer", "US"},
    {"record beyond 63 bytes", ccode_record("US", digest_us) + std::string(40, 'z'), "US"},
    {"other serial number", ccode_record("US", digest_us), "INVLD", "VRB1000043"},
    {"one digit changed", with_char(ccode_record("US", digest_us), 9, '2'), "INVLD"},
    {"last digit changed", with_char(ccode_record("US", digest_us), 48, '4'), "INVLD"},
    {"code changed", ccode_record("DE", digest_us), "INVLD"},
    {"code in lower case", ccode_record("us", digest_us), "INVLD"},
    {"no dash after the code", "CCODE-US", "INVLD"},
    {"short digest", ccode_record("US", std::string(digest_us, 39)), "INVLD"},
    {"not hexadecimal", with_char(ccode_record("US", digest_us), 20, 'g'), "INVLD"},
    {"space in a pair", with_char(ccode_record("US", digest_us), 9, ' '), "INVLD"},
    {"sign in a pair", with_char(ccode_record("US", digest_us), 9, '+'), "INVLD"},
    {"dash inside the code", ccode_record("U-S", digest_us), "INVLD"},
    {"other prefix", "XCODE-US-" + std::string(digest_us), "NONE"},
    {"prefix in lower case", "ccode-US-" + std::string(digest_us), "NONE"},
    {"prefix only", "CCODE-", "INVLD"},
    {"empty record", "", "NONE"},
};

INSTANTIATE_TEST_SUITE_P(Records, CcodeVerify, testing::ValuesIn(verify_cases));

TEST(CcodeVerifyTlv, NoRecordIsNone)
{
    TlvAp t;
    EXPECT_EQ(ccode(), "NONE");
    // The size counts the terminator: 3 leaves room for two characters of "NONE", and 1 for none.
    EXPECT_EQ(ccode(3), "NO");
    EXPECT_EQ(ccode(1), "");
}

TEST(CcodeVerifyTlv, AnswerIsCutToTheBufferAndSizeZeroTouchesNothing)
{
    TlvAp t(ccode_record("US", digest_us));
    EXPECT_EQ(ccode(2), "U");
    EXPECT_EQ(ccode(3), "US");
    // A size of zero or less is a successful call that writes nothing, not even a terminator, so
    // the earlier "xyz" has to survive. INT32_MIN is included because it cannot be negated or
    // reduced without overflow.
    for (int32_t size : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(size);
        std::array<char, 4> buf = {'x', 'y', 'z', '\0'};
        EXPECT_EQ(get_ap_ccode(buf.data(), size), 0);
        EXPECT_STREQ(buf.data(), "xyz");
    }
    // A null buffer is accepted with a positive size too.
    EXPECT_EQ(get_ap_ccode(nullptr, 16), 0);
}

TEST(CcodeVerifyTlv, InvalidWhenTheSerialNumberCannotBeRead)
{
    SimAp ap("VN-303");
    auto cards = apdesc::test::factory_cards({});
    // The record added next is good for the usual serial number, so only the missing TLV can make
    // it invalid. The prefix was found, hence "INVLD" and not "NONE".
    cards[0].tlvs.erase(cards[0].tlvs.begin() + 2); // the serial number
    cards[0].tlvs.push_back(text_tlv(INVENT_TLV_COUNTRY, ccode_record("US", digest_us)));
    ap.put("mfg", inventory_image(cards));
    EXPECT_EQ(ccode(), "INVLD");
}

// The "cc" partition: 64 bytes without any terminator.
struct CcVerifyCase {
    const char *what;
    std::string content; // followed by the erased bytes of the partition
    // Goes into the partition's descriptor only after the content is in flash, so it may be
    // smaller than the content.
    uint32_t partition_size;
    std::string answer;
};

void PrintTo(const CcVerifyCase &c, std::ostream *os)
{
    *os << c.what;
}

class CcodeVerifyCc : public testing::TestWithParam<CcVerifyCase> {};

// Stores the content while the partition still has its full size and shrinks the descriptor
// afterwards. In the 32-byte case all 49 characters are therefore in flash, and the answer depends
// on the described size. Bytes that would continue a record are then planted at offset 64.
TEST_P(CcodeVerifyCc, Answers)
{
    const CcVerifyCase &c = GetParam();
    LegacyCcAp l;
    l.ap.put("cc", c.content);
    apdesc::test::find_partition(l.ap.variant(), "cc")->size = c.partition_size;
    // Bytes behind the record that a reader must never take into account.
    ASSERT_TRUE(
        apdesc::sim::put_flash(l.ap.part("cc").offset + 64, Bytes{'-', '0', '0', '0', '0', 0}));
    EXPECT_EQ(ccode(), c.answer);
}

// Two rows turn on the 64-byte limit. "CCODE-" and 58 letters fill it without a dash, so a reader
// going past it would meet the planted one. With a code of 20 letters the digest starts at 27, and
// only 37 of its 40 digits fit.
const CcVerifyCase cc_verify_cases[] = {
    {"record and erased bytes", ccode_record("US", digest_us_legacy), 4096, "US"},
    {"erased partition", "", 4096, "NONE"},
    {"64 bytes without a dash", "CCODE-" + std::string(58, 'A'), 4096, "INVLD"},
    {"long code, digest cut at 64", "CCODE-" + std::string(20, 'A') + "-" + digest_us_legacy, 4096,
     "INVLD"},
    {"nine letters fill 56 bytes", "CCODE-ABCDEFGHI-" + std::string(40, '0') + "\xff", 4096,
     "INVLD"},
    {"partition smaller than the record", ccode_record("US", digest_us_legacy), 32, "INVLD"},
    {"NUL ends the record", std::string("CCODE-US-\0", 10) + digest_us_legacy, 4096, "INVLD"},
};

INSTANTIATE_TEST_SUITE_P(Records, CcodeVerifyCc, testing::ValuesIn(cc_verify_cases));

TEST(CcodeVerifyCc, NoCcPartitionIsNone)
{
    SimAp ap("REFBRD-A");
    EXPECT_EQ(ccode(), "NONE");
    EXPECT_EQ(ccode(3), "NO");
}

// ---- Writing and reading back -----------------------------------------------

struct RoundTripCase {
    // The code handed to the writer, and what the reader then says. The two differ where the
    // writer stores a code the reader cannot verify, such as one of ten characters or one with a
    // dash.
    std::string country;
    std::string answer;
};

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << '"' << c.country << '"';
}

class CcodeRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Writes through the inventory, then checks the reader's answer, the stored TLV, the image
// checksum, neighbouring TLVs and the bytes behind the image.
TEST_P(CcodeRoundTrip, TlvInventory)
{
    const RoundTripCase &c = GetParam();
    TlvAp t;
    Bytes before = t.ap.read("mfg");
    std::string out;
    out = capture_stdout([&] { EXPECT_EQ(ap_write_ccode(c.country.c_str()), 0); });
    // A pointer left behind would make the next write or erase answer CCODE_ERR_BUSY.
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ccode(), c.answer);

    Bytes after = t.ap.read("mfg");
    ASSERT_TRUE(apdesc::test::image_crc_ok(after));
    std::optional<std::string> stored = image_tlv(after, 0, INVENT_TLV_COUNTRY);
    ASSERT_TRUE(stored);
    std::string full = "CCODE-" + c.country + "-";
    // Checks at most 96 bytes, as the stored value may be cut there. With 80 letters the text up
    // to the second dash is 87 characters and with the digest 127, so only part of the digest is
    // kept and the record reads as invalid.
    EXPECT_EQ(stored->substr(0, std::min<size_t>(full.size(), 96)), full.substr(0, 96));
    EXPECT_LE(stored->size(), 96u);
    // The rest of the inventory and of the partition is as it was.
    EXPECT_EQ(image_tlv(after, 0, INVENT_TLV_SERIAL), "VRB1000042");
    EXPECT_EQ(image_tlv(after, 1, INVENT_TLV_ASSEMBLY), "2010417-03");
    // The image carries its own length in bytes 4 and 5, high byte first: 0x01 and 0x2C would mean
    // 300. From there to the end of the partition, flash must match what it held before the write.
    size_t image_len = size_t{after[4]} << 8 | after[5];
    EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(image_len), after.end(),
                           before.begin() + static_cast<long>(image_len)));
    EXPECT_NE(out.find("Inventory:\n"), std::string::npos);
}

// The same codes on a legacy AP, where the record is plain text at the start of "cc" and is not
// cut at 96 bytes.
TEST_P(CcodeRoundTrip, CcPartition)
{
    const RoundTripCase &c = GetParam();
    LegacyCcAp l;
    EXPECT_EQ(ap_write_ccode(c.country.c_str()), 0);
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ccode(), c.answer);
    Bytes cc = l.ap.read("cc");
    std::string full = "CCODE-" + c.country + "-";
    // Prefix, code, dash and 40 digest digits: 49 for "US", 127 for 80 letters. All that follows
    // must be erased bytes, which also shows that no terminator was stored.
    size_t text_len = full.size() + 40;
    EXPECT_EQ(std::string(cc.begin(), cc.begin() + static_cast<long>(full.size())), full);
    EXPECT_TRUE(std::all_of(cc.begin() + static_cast<long>(text_len), cc.end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

// Each pair runs through both tests above. Eighty letters is the longest code the inventory path
// takes: 6 + 80 + 1 + 40 is 127 characters, and the terminator makes 128.
INSTANTIATE_TEST_SUITE_P(Countries, CcodeRoundTrip,
                         testing::Values(RoundTripCase{"US", "US"}, RoundTripCase{"", ""},
                                         RoundTripCase{"ABCDEFGHI", "ABCDEFGHI"},
                                         RoundTripCase{"ABCDEFGHIJ", "INVLD"},
                                         RoundTripCase{"A-B", "INVLD"}, RoundTripCase{"-", "INVLD"},
                                         RoundTripCase{std::string(80, 'L'), "INVLD"}));

// Every production layout: the record goes into its own "mfg" and back out.
struct Layout {
    int32_t type;
    // Index into the model's flash variants, which can place "mfg" differently.
    int32_t variant;
};

void PrintTo(const Layout &l, std::ostream *os)
{
    *os << getApString(l.type) << " variant " << l.variant;
}

// Collects each flash variant of the shipped records whose type has a TLV inventory, so a record
// added to the table is covered without a change here.
std::vector<Layout> inventory_layouts()
{
    std::vector<Layout> out;
    for (int i = 0; i < AP_HW_INFO_COUNT; ++i)
        if (ap_has_tlv_inventory(__ap_hw_def[i].ap_type))
            for (int32_t v = 0; v < __ap_hw_def[i].num_flash_variants; ++v)
                out.push_back({__ap_hw_def[i].ap_type, v});
    return out;
}

class CcodeEveryLayout : public testing::TestWithParam<Layout> {};

// Runs write, read and erase on the layout and compares the whole flash, not just the partition,
// so a wrong offset cannot go unnoticed.
TEST_P(CcodeEveryLayout, WriteReadAndErase)
{
    SimAp ap(getApString(GetParam().type), GetParam().variant);
    ap.put("mfg", factory_image());
    Bytes before = ap.flash();
    ASSERT_EQ(ap_write_ccode("US"), 0);
    EXPECT_EQ(ccode(), "US");
    Bytes mfg = ap.read("mfg");
    EXPECT_EQ(image_tlv(mfg, 0, INVENT_TLV_COUNTRY), ccode_record("US", digest_us));
    EXPECT_TRUE(apdesc::test::image_crc_ok(mfg));
    // Lays the "mfg" now in flash over the earlier image. If the result equals the flash, no byte
    // outside "mfg" has changed.
    Bytes expected = before;
    std::copy(mfg.begin(), mfg.end(), expected.begin() + ap.part("mfg").offset);
    EXPECT_EQ(ap.flash(), expected); // only "mfg" was written
    ASSERT_EQ(ap_erase_ccode(), 0);
    EXPECT_EQ(ccode(), "NONE");
    EXPECT_EQ(image_tlv(ap.read("mfg"), 0, INVENT_TLV_COUNTRY), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Production, CcodeEveryLayout, testing::ValuesIn(inventory_layouts()));

TEST(CcodeWrite, GoldenRecordInTheInventory)
{
    TlvAp t;
    ASSERT_EQ(ap_write_ccode("US"), 0);
    EXPECT_EQ(image_tlv(t.ap.read("mfg"), 0, INVENT_TLV_COUNTRY), ccode_record("US", digest_us));
}

TEST(CcodeWrite, GoldenRecordInTheCcPartition)
{
    LegacyCcAp l;
    Bytes before = l.ap.flash();
    ASSERT_EQ(ap_write_ccode("US"), 0);
    Bytes cc = l.ap.read("cc");
    // 49 is the nine characters of "CCODE-US-" and the 40 digits. The byte after them is 0xFF: the
    // terminator is needed while formatting but is not stored.
    EXPECT_EQ(std::string(cc.begin(), cc.begin() + 49), ccode_record("US", digest_us_legacy));
    EXPECT_EQ(cc[49], 0xFF);
    // Nothing but the "cc" partition changed.
    Bytes expected = before;
    std::copy(cc.begin(), cc.end(), expected.begin() + l.ap.part("cc").offset);
    EXPECT_EQ(l.ap.flash(), expected);
}

// Reads once before the write so that the readers already hold the old inventory, then checks that
// they move on to the new one.
TEST(CcodeWrite, ReplacesAnEarlierRecordAndTheReadersSeeItWithOneBadCrcLine)
{
    TlvAp t(ccode_record("DE", digest_de), "VN-535", 1);
    std::string out = capture_stdout([] {
        EXPECT_EQ(ccode(), "DE");
        EXPECT_EQ(ap_write_ccode("US"), 0);
    });
    EXPECT_NE(out.find("\tCountry             : CCODE-US-" + std::string(digest_us) + "\n"),
              std::string::npos);
    // The write itself must stay quiet about the checksum; the message belongs to the first read
    // afterwards.
    EXPECT_EQ(count_of(out, "Inventory uninitialized"), 0u);
    out = capture_stdout([] {
        EXPECT_EQ(ccode(), "US");
        std::array<char, 32> buf;
        EXPECT_EQ(get_ap_serial_num(buf.data(), buf.size()), 0);
        EXPECT_STREQ(buf.data(), "VRB1000042");
        EXPECT_EQ(get_ap_service_tag(buf.data(), buf.size()), 0);
        EXPECT_STREQ(buf.data(), "ST-88213");
        EXPECT_EQ(ccode(), "US");
    });
    // Four reads share this one line: the inventory is set up again once, and the reads after that
    // use it without another message.
    EXPECT_EQ(out, bad_crc_line);
    Bytes mfg = t.ap.read("mfg");
    EXPECT_EQ(image_tlv(mfg, 0, INVENT_TLV_COUNTRY), ccode_record("US", digest_us));
}

// The reads that check a written partition: one per work buffer's worth.
uint32_t read_back_calls(const ap_flash_partition &p)
{
    // Adding one less than the buffer size rounds the division up, so a partial last piece counts
    // as a read. With pieces of 2048 bytes, a partition of 5000 would take three.
    return (p.size + CCODE_WORK_BUFFER_SIZE - 1) / CCODE_WORK_BUFFER_SIZE;
}

TEST(CcodeWrite, ReadsMfgTwiceWritesItOnceAndReadsItBack)
{
    TlvAp t;
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    // The observer below captures nothing, so it reaches the local list through a static pointer.
    static auto *seen = &reads;
    apdesc::sim::set_read_observer([](uint32_t offset, uint32_t length, void *, const char *) {
        seen->emplace_back(offset, length);
    });
    // Reset directly before the write, so that reads and writes made while setting up the AP are
    // not counted.
    apdesc::sim::reset_counters();
    ASSERT_EQ(ap_write_ccode("US"), 0);
    // Detached before the list goes out of scope, as the observer would go on appending to it.
    apdesc::sim::set_read_observer(nullptr);
    const ap_flash_partition &mfg = t.ap.part("mfg");
    // The readers' copy, the writer's, then the written partition piece by
    // piece, end to end.
    EXPECT_EQ(apdesc::sim::counters().reads, 2u + read_back_calls(mfg));
    EXPECT_EQ(apdesc::sim::counters().writes, 1u); // the whole partition
    ASSERT_EQ(reads.size(), 2u + read_back_calls(mfg));
    EXPECT_EQ(reads[0], std::make_pair(mfg.offset, mfg.size));
    EXPECT_EQ(reads[1], std::make_pair(mfg.offset, mfg.size));
    // Each piece must start where the one before it ended, and the last must end with the
    // partition. A gap would leave written bytes unchecked.
    uint32_t at = mfg.offset;
    for (size_t i = 2; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].first, at);
        at += reads[i].second;
    }
    EXPECT_EQ(at, mfg.offset + mfg.size);
}

TEST(CcodeWrite, InventoryTextLimitIs128WithTheTerminator)
{
    TlvAp t;
    Bytes before = t.ap.flash();
    // 6 + 81 + 1 + 40 is 128 characters, which leaves no room for the terminator. A null code gets
    // the same result code, and neither call touches flash.
    EXPECT_EQ(ap_write_ccode(std::string(81, 'L').c_str()), CCODE_WRITE_ERR_TEXT); // 128
    EXPECT_EQ(ap_write_ccode(nullptr), CCODE_WRITE_ERR_TEXT);
    EXPECT_EQ(t.ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ccode(), "NONE");
}

TEST(CcodeWrite, CcTextLimitIsThePartitionWithTheTerminator)
{
    LegacyCcAp l(64);
    Bytes before = l.ap.flash();
    // 6 + 17 + 1 + 40 fills the 64 bytes and the terminator no longer fits. Sixteen letters make
    // 63 characters and go through.
    EXPECT_EQ(ap_write_ccode(std::string(17, 'L').c_str()), CCODE_WRITE_ERR_TEXT); // 64
    EXPECT_EQ(l.ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ap_write_ccode(std::string(16, 'L').c_str()), 0); // 63, then one 0xFF
    Bytes cc = l.ap.read("cc");
    // The last digit is at index 62; index 63, where the terminator stood while formatting, ends
    // up erased.
    EXPECT_NE(cc[62], 0xFF);
    EXPECT_EQ(cc[63], 0xFF);
}

// ---- Result codes of the writer and the eraser -----------------------------

TEST(CcodeCodes, BusyBufferIsLeftAlone)
{
    TlvAp t(ccode_record("US", digest_us));
    Bytes before = t.ap.flash();
    uint8_t other[4];
    // A non-null pointer is the sign that another write or erase is under way. Both calls must
    // refuse and leave the pointer as it is, since the buffer belongs to someone else.
    global_cc_buf = other;
    EXPECT_EQ(ap_write_ccode("DE"), CCODE_ERR_BUSY);
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERR_BUSY);
    EXPECT_EQ(global_cc_buf, other);
    // Cleared by hand because it points at a local array, and later tests count on starting with
    // no buffer.
    global_cc_buf = nullptr;
    EXPECT_EQ(t.ap.flash(), before);
}

TEST(CcodeCodes, NoCcPartition)
{
    SimAp ap("REFBRD-A");
    Bytes before = ap.flash();
    EXPECT_EQ(ap_write_ccode("US"), CCODE_ERR_NO_PARTITION);
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERR_NO_PARTITION);
    EXPECT_EQ(ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
}

TEST(CcodeCodes, NoMfgPartition)
{
    TlvAp t;
    // The lookup goes by name, so renaming hides the partition while its bytes stay in flash.
    // Getting the partition error with no read at all shows that the lookup comes before the
    // serial number, which is also kept in "mfg".
    apdesc::test::find_partition(t.ap.variant(), "mfg")->name = "mfg-moved";
    apdesc::sim::reset_counters();
    EXPECT_EQ(ap_write_ccode("US"), CCODE_ERR_NO_PARTITION);
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERR_NO_PARTITION);
    EXPECT_EQ(apdesc::sim::counters().reads, 0u);
    EXPECT_EQ(global_cc_buf, nullptr);
}

TEST(CcodeCodes, NoSerialNumber)
{
    SimAp ap("VN-303");
    auto cards = apdesc::test::factory_cards({});
    // Drops the serial number TLV, the third on card 0. There is nothing to bind the record to, so
    // the write stops before changing flash.
    cards[0].tlvs.erase(cards[0].tlvs.begin() + 2);
    ap.put("mfg", inventory_image(cards));
    Bytes before = ap.flash();
    EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_SERIAL);
    EXPECT_EQ(ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
}

TEST(CcodeCodes, StoreHeldElsewhere)
{
    TlvSnAp s(factory_image({.country = ccode_record("US", digest_us_sn)}));
    EXPECT_EQ(ccode(), "US");
    // Closes the inventory that the read above opened, so that another holder can take the store
    // next.
    ap_manuf_delete_inventory();
    Bytes before = s.ap.flash();
    invent_handle h = 0;
    // While someone else holds the store, neither the writer nor the eraser can set up its
    // inventory. The serial number comes from "sn" and does not need the store, so the write gets
    // as far as the setup step.
    ASSERT_EQ(apdesc::test::hold_store_elsewhere(h), 0);
    EXPECT_EQ(ap_write_ccode("DE"), CCODE_WRITE_ERR_SETUP);
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERASE_ERR_SETUP);
    EXPECT_EQ(s.ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
    // Gives the store back so that the tests that follow can open it.
    invent_delete_inventory(h);
}

TEST(CcodeCodes, NoValidInventoryImage)
{
    SimAp plain("VN-303"); // erased "mfg": its serial number cannot be read either
    EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_SERIAL);
}

TEST(CcodeCodes, NoValidInventoryImageWithSerialFromSn)
{
    // The serial number is readable here, unlike in the test above, so the write gets as far as
    // opening the inventory and fails on the erased image instead.
    TlvSnAp s(Bytes(64, 0xFF));
    Bytes before = s.ap.flash();
    std::string out = capture_stdout([] {
        EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_INIT);
        EXPECT_EQ(ap_erase_ccode(), CCODE_ERASE_ERR_INIT);
    });
    // One message from the write and one from the erase: each tries to open the image itself.
    EXPECT_EQ(count_of(out, "Bad magic number"), 2u);
    EXPECT_EQ(s.ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
}

TEST(CcodeCodes, CardZeroFull)
{
    auto cards = apdesc::test::factory_cards({});
    // Fills card 0 to its limit with TLVs of differing types from 0x0200 upwards, leaving no slot
    // for the country record. The cast is needed because adding to a uint16_t yields an int.
    for (uint16_t extra = 0; cards[0].tlvs.size() < INVENT_MAX_TLVS; ++extra)
        cards[0].tlvs.push_back(text_tlv(static_cast<uint16_t>(0x0200 + extra), "fill"));
    SimAp ap("VN-303");
    ap.put("mfg", inventory_image(cards));
    Bytes before = ap.flash();
    EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_TLV);
    EXPECT_EQ(ap.flash(), before);
    EXPECT_EQ(ccode(), "NONE");
}

TEST(CcodeCodes, NoCardZeroToHoldTheRecord)
{
    auto cards = apdesc::test::factory_cards({});
    cards.erase(cards.begin());
    // With card 0 gone, the card now in front must not refer to a parent. The image still opens,
    // so the write fails at adding the TLV and not at reading the inventory.
    cards[0].parent = INVENT_NO_PARENT;
    TlvSnAp s(inventory_image(cards));
    Bytes before = s.ap.flash();
    EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_TLV);
    EXPECT_EQ(s.ap.flash(), before);
    EXPECT_EQ(ccode(), "NONE");
}

// Builds a valid inventory so close to the buffer's limit that the record can be added in memory
// but the result cannot be saved. A record for "US" takes 4 + 49 = 53 bytes, and 2040 + 53 exceeds
// 2048.
TEST(CcodeCodes, ImageOutgrowsTheWorkBuffer)
{
    // Close to 2048 bytes of inventory leave no room for a record of 53 bytes.
    const size_t target = 2040;
    auto cards = apdesc::test::factory_cards({});
    size_t size = inventory_image(cards).size();
    uint16_t next_card = 2;
    // A new card is needed when the last one is a factory card, numbered below 2, or is full.
    auto needs_card = [&] {
        return cards.back().number < 2 || cards.back().tlvs.size() == INVENT_MAX_TLVS;
    };
    // Encoded size of one more TLV with d bytes of data: 4 bytes of header, the data, and 8 bytes
    // more if a card has to be opened for it.
    auto cost = [&](size_t d) { return (needs_card() ? 8 : 0) + 4 + d; };
    auto add = [&](size_t d) {
        // The size is updated before the card is added, because the cost depends on whether a card
        // is still needed; afterwards the 8 bytes would be missed.
        size += cost(d);
        if (needs_card())
            cards.push_back({next_card++, 0, {}});
        cards.back().tlvs.push_back(text_tlv(0x0300, std::string(d, 'f')));
    };
    // Adds TLVs of full length while they fit. What remains is then less than one such TLV costs,
    // so a single shorter one can fill it.
    while (size + cost(INVENT_MAX_TLV_DATA) <= target)
        add(INVENT_MAX_TLV_DATA);
    // The last TLV takes exactly what is left. At 1990 bytes with room on the card, cost(0) is 4
    // and the data is 46 bytes, which ends at 2040.
    if (size + cost(0) <= target)
        add(target - size - cost(0));
    Bytes image = inventory_image(cards);
    // Compares the running sum with the encoder's result, so a change to the format is caught here
    // and not as a puzzling result code below.
    ASSERT_EQ(image.size(), size);
    // Up to 12 bytes may stay unused: an empty TLV on a new card costs 12, and anything less than
    // that cannot be filled.
    ASSERT_GE(size, target - 12);
    ASSERT_LE(size, target);
    TlvAp t;
    t.ap.put("mfg", image);
    Bytes before = t.ap.flash();
    EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_SAVE);
    EXPECT_EQ(t.ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ccode(), "NONE"); // the edit that could not be saved is undone
}

TEST(CcodeCodes, EraseWithoutRecord)
{
    TlvAp t;
    Bytes before = t.ap.flash();
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERASE_ERR_NO_RECORD);
    EXPECT_EQ(t.ap.flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
    // Equal content alone could also come from writing the same bytes back; the counter shows that
    // flash was not written at all.
    EXPECT_EQ(apdesc::sim::counters().writes, 0u);
}

TEST(CcodeErase, RemovesTheTlvAndKeepsTheRest)
{
    TlvAp t(ccode_record("US", digest_us));
    EXPECT_EQ(ccode(), "US");
    apdesc::sim::reset_counters();
    EXPECT_EQ(ap_erase_ccode(), 0);
    // The eraser reads "mfg" once for itself and then the read-back pieces. It needs no serial
    // number, and the readers already had their copy.
    EXPECT_EQ(apdesc::sim::counters().reads, 1u + read_back_calls(t.ap.part("mfg")));
    EXPECT_EQ(apdesc::sim::counters().writes, 1u);
    EXPECT_EQ(global_cc_buf, nullptr);
    EXPECT_EQ(ccode(), "NONE");
    Bytes mfg = t.ap.read("mfg");
    EXPECT_TRUE(apdesc::test::image_crc_ok(mfg));
    EXPECT_EQ(image_tlv(mfg, 0, INVENT_TLV_COUNTRY), std::nullopt);
    EXPECT_EQ(image_tlv(mfg, 0, INVENT_TLV_SERIAL), "VRB1000042");
    // A second erase finds no record, which shows that the TLV was removed and not just emptied.
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERASE_ERR_NO_RECORD);
}

TEST(CcodeErase, CcPartitionBecomesErased)
{
    LegacyCcAp l;
    ASSERT_EQ(ap_write_ccode("US"), 0);
    EXPECT_EQ(ccode(), "US");
    EXPECT_EQ(ap_erase_ccode(), 0);
    Bytes cc = l.ap.read("cc");
    // The whole partition must be erased, not only the 49 bytes the record took.
    EXPECT_TRUE(std::all_of(cc.begin(), cc.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(ccode(), "NONE");
    EXPECT_EQ(global_cc_buf, nullptr);
}

// ---- Fault injection at every flash call ------------------------------------

enum class Op { write, erase, read };

// One fault at one flash call, with the result code it must give and the answer the readers must
// give afterwards.
struct FaultCase {
    const char *what;
    bool tlv;
    Op op;
    // Which read or write fails, counted from 1 after the fault is set; 0 means that none does.
    uint32_t fail_read, fail_write;
    int32_t expect;           // result of the write or erase
    const char *answer;       // what get_ap_ccode says afterwards
    bool readers_ran = false; // the readers' copy and opening exist before
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.what;
}

class CcodeFaults : public testing::TestWithParam<FaultCase> {};

// Sets up either kind of AP with a stored record, makes one flash call fail, and then checks the
// result code, the flash, the buffer pointer and the answer once flash works again.
TEST_P(CcodeFaults, FailureLeavesFlashAndMemoryAsTheyWere)
{
    const FaultCase &c = GetParam();
    // Optionals let just one of the two APs be built. The plain pointer refers into that one and
    // is valid for the rest of the test.
    std::optional<TlvAp> t;
    std::optional<LegacyCcAp> l;
    SimAp *ap = nullptr;
    if (c.tlv) {
        t.emplace(ccode_record("DE", digest_de));
        ap = &t->ap;
    } else {
        l.emplace();
        // The digest of zeros does not match, so the steady answer is "INVLD". That still differs
        // from "NONE", which would mean the record could not be read or was lost.
        l->ap.put("cc", ccode_record("DE", "0000000000000000000000000000000000000000"));
        ap = &l->ap;
    }
    // Has to come before the fault is set, or this read would use up the failing call.
    if (c.readers_ran) {
        EXPECT_EQ(ccode(), c.answer);
    }
    Bytes before = ap->flash();
    apdesc::sim::fail_read_after(c.fail_read);
    apdesc::sim::fail_write_after(c.fail_write);
    switch (c.op) {
    case Op::write:
        EXPECT_EQ(ap_write_ccode("US"), c.expect);
        break;
    case Op::erase:
        EXPECT_EQ(ap_erase_ccode(), c.expect);
        break;
    // For a read, the answer while the fault is active is the entire check, so the case returns
    // before the comparisons meant for writes.
    case Op::read:
        EXPECT_EQ(ccode(), c.answer);
        return;
    }
    EXPECT_EQ(ap->flash(), before);
    EXPECT_EQ(global_cc_buf, nullptr);
    // Clears the faults so that the last read sees working flash. The failed call must have left
    // nothing in memory that changes the answer.
    apdesc::sim::fail_read_after(0);
    apdesc::sim::fail_write_after(0);
    EXPECT_EQ(ccode(), c.answer);
}

// The read number depends on what is already loaded. From a fresh start, read 1 of a write loads
// the readers' copy for the serial number and read 2 is the writer's own. Once the readers have
// run, the writer's read is number 1, so the same number gives CCODE_WRITE_ERR_INIT instead of
// CCODE_WRITE_ERR_SERIAL.
INSTANTIATE_TEST_SUITE_P(
    EveryCall, CcodeFaults,
    testing::Values(
        // TLV inventory: the readers' copy, then the writer's own read, then the write.
        FaultCase{"tlv write, readers' read", true, Op::write, 1, 0, CCODE_WRITE_ERR_SERIAL, "DE"},
        FaultCase{"tlv write, writer's read", true, Op::write, 2, 0, CCODE_WRITE_ERR_INIT, "DE"},
        FaultCase{"tlv write, flash write", true, Op::write, 0, 1, CCODE_WRITE_ERR_FLASH, "DE"},
        FaultCase{"tlv erase, eraser's read", true, Op::erase, 1, 0, CCODE_ERASE_ERR_INIT, "DE"},
        FaultCase{"tlv erase, flash write", true, Op::erase, 0, 1, CCODE_ERASE_ERR_FLASH, "DE"},
        FaultCase{"tlv verify, readers' read", true, Op::read, 1, 0, 0, "NONE"},
        // With the readers' copy loaded before, only the undone edit keeps them right.
        FaultCase{"tlv write after readers, writer's read", true, Op::write, 1, 0,
                  CCODE_WRITE_ERR_INIT, "DE", true},
        FaultCase{"tlv write after readers, flash write", true, Op::write, 0, 1,
                  CCODE_WRITE_ERR_FLASH, "DE", true},
        FaultCase{"tlv erase after readers, eraser's read", true, Op::erase, 1, 0,
                  CCODE_ERASE_ERR_INIT, "DE", true},
        FaultCase{"tlv erase after readers, flash write", true, Op::erase, 0, 1,
                  CCODE_ERASE_ERR_FLASH, "DE", true},
        // "cc" partition: the legacy serial number, then the write.
        FaultCase{"cc write, serial read", false, Op::write, 1, 0, CCODE_WRITE_ERR_SERIAL, "INVLD"},
        FaultCase{"cc write, flash write", false, Op::write, 0, 1, CCODE_WRITE_ERR_FLASH, "INVLD"},
        FaultCase{"cc erase, flash write", false, Op::erase, 0, 1, CCODE_ERASE_ERR_FLASH, "INVLD"},
        FaultCase{"cc verify, record read", false, Op::read, 1, 0, 0, "NONE"},
        FaultCase{"cc verify, serial read", false, Op::read, 2, 0, 0, "INVLD"}));

// ---- Console and flash lock around the write ---------------------------------

TEST(CcodeFlashLock, RelockedAndConsoleRestoredAfterSuccess)
{
    TlvAp t;
    ASSERT_EQ(ap_write_ccode("US"), 0); // the driver refuses a write while locked
    // The simulated /proc/mtd keeps the last command written to it, so this text means that
    // locking came last.
    EXPECT_EQ(t.ap.root.read("/proc/mtd"), "lock flash\n");
    EXPECT_EQ(t.ap.root.read("/proc/sys/kernel/printk"), console_level);
    EXPECT_FALSE(t.ap.root.exists("/tmp/svpk")) << "kept only while a write is unfinished";
    ASSERT_EQ(ap_erase_ccode(), 0);
    EXPECT_EQ(t.ap.root.read("/proc/mtd"), "lock flash\n");
    EXPECT_EQ(t.ap.root.read("/proc/sys/kernel/printk"), console_level);
}

// A write that fails, or that flash does not keep as written, leaves the
// flash locked and the console at its level as a successful one does; the
// readers keep the answer they had, and the next write goes through.
enum class FailedWrite { refused, torn, dropped, corrupted, shortened, reads_back_wrong };

// The title also becomes part of the test's name, so it may hold only letters and digits.
struct RewriteOp {
    const char *what;
    bool tlv;
    bool erase;
};

class CcodeFailedWrite : public testing::TestWithParam<std::tuple<FailedWrite, RewriteOp>> {};

// Breaks the first write in one of several ways, checks that everything around it is put back, and
// then repeats the same operation without the fault to show that nothing blocks it.
TEST_P(CcodeFailedWrite, RelocksRestoresTheConsoleAndReports)
{
    // Copies rather than structured bindings: the lambdas below capture them.
    const FailedWrite kind = std::get<0>(GetParam());
    const RewriteOp op = std::get<1>(GetParam());
    std::optional<TlvAp> t;
    std::optional<LegacyCcAp> l;
    SimAp *ap = nullptr;
    std::string old_answer;
    // A code other than the stored one, so that every bad write shows.
    const char *country = op.tlv ? "US" : "DE";
    if (op.tlv) {
        t.emplace(ccode_record("DE", digest_de));
        ap = &t->ap;
        old_answer = "DE";
    } else {
        l.emplace();
        l->ap.put("cc", ccode_record("US", digest_us_legacy));
        ap = &l->ap;
        old_answer = "US";
    }
    std::string out = capture_stdout([&] { EXPECT_EQ(ccode(), old_answer); }); // readers warm
    Bytes before = ap->flash();
    // Reads before the read-back: the writer's or eraser's own "mfg" read.
    const uint32_t read_back_first = op.tlv ? 2 : 1;
    // Each kind spoils the first flash write, except the last, which spoils a read after it. All
    // are set only after the readers have run, so the call numbers start at the operation itself.
    switch (kind) {
    case FailedWrite::refused:
        apdesc::sim::fail_write_after(1);
        break;
    case FailedWrite::torn:
        apdesc::sim::short_write_after(1, 100);
        break;
    case FailedWrite::dropped:
        apdesc::test::bad_write_after(1, BadWrite::dropped);
        break;
    case FailedWrite::corrupted:
        apdesc::test::bad_write_after(1, BadWrite::corrupted);
        break;
    case FailedWrite::shortened:
        apdesc::test::bad_write_after(1, BadWrite::shortened);
        break;
    case FailedWrite::reads_back_wrong:
        // The write itself goes through and only the first piece of the read-back comes out wrong.
        // On a TLV AP that is read 2, after the copy of "mfg"; on a "cc" AP it is read 1.
        apdesc::sim::corrupt_read_after(read_back_first, 0, 0x80);
        break;
    }
    int32_t rc = 0;
    out = capture_stdout([&] { rc = op.erase ? ap_erase_ccode() : ap_write_ccode(country); });
    apdesc::sim::reset_faults();
    // A count of 0 switches this fault off; the kind passed with it does not matter then.
    apdesc::test::bad_write_after(0, BadWrite::dropped);
    // The kinds share one result code, whether the driver reported the failure or only the
    // read-back noticed it.
    EXPECT_EQ(rc, op.erase ? CCODE_ERASE_ERR_FLASH : CCODE_WRITE_ERR_FLASH);
    EXPECT_EQ(ap->root.read("/proc/mtd"), "lock flash\n");
    EXPECT_EQ(ap->root.read("/proc/sys/kernel/printk"), console_level);
    EXPECT_FALSE(ap->root.exists("/tmp/svpk")) << "the framing ended cleanly";
    EXPECT_EQ(global_cc_buf, nullptr);
    // Only these two kinds leave flash untouched. The others may already have put new or damaged
    // bytes there, so comparing would be wrong.
    if (kind == FailedWrite::refused || kind == FailedWrite::dropped) {
        EXPECT_EQ(ap->flash(), before);
    }
    // Checked for the inventory only, where the old answer comes from memory. The bytes in "cc"
    // may already have been changed by the failed write.
    if (op.tlv) {
        // The edit is undone in memory: the readers answer as before.
        out = capture_stdout([&] { EXPECT_EQ(ccode(), old_answer); });
    }

    // Puts the original bytes back so that the second attempt starts from the same state whichever
    // way the first one failed.
    ASSERT_TRUE(apdesc::sim::put_flash(0, before));
    out = capture_stdout([&] { rc = op.erase ? ap_erase_ccode() : ap_write_ccode(country); });
    EXPECT_EQ(rc, 0);
    std::string now = op.erase ? "NONE" : country;
    out = capture_stdout([&] { EXPECT_EQ(ccode(), now); });
    EXPECT_EQ(ap->root.read("/proc/sys/kernel/printk"), console_level);
}

// Gives names without spaces or punctuation because they go into test names, where gtest allows
// only letters, digits and underscores.
std::string failed_write_name(FailedWrite kind)
{
    switch (kind) {
    case FailedWrite::refused:
        return "Refused";
    case FailedWrite::torn:
        return "Torn";
    case FailedWrite::dropped:
        return "Dropped";
    case FailedWrite::corrupted:
        return "Corrupted";
    case FailedWrite::shortened:
        return "Shortened";
    case FailedWrite::reads_back_wrong:
        return "ReadsBackWrong";
    }
    // Reached only for a value outside the enum. With no default case, a compiler can warn when a
    // new kind is not handled above.
    return "?";
}

void PrintTo(const RewriteOp &op, std::ostream *os)
{
    *os << op.what;
}

void PrintTo(FailedWrite kind, std::ostream *os)
{
    *os << failed_write_name(kind);
}

const RewriteOp rewrite_ops[] = {
    {"TlvWrite", true, false},
    {"TlvErase", true, true},
    {"CcWrite", false, false},
    {"CcErase", false, true},
};

// Runs six kinds of failure on four operations, 24 tests in all, with names such as Torn_CcErase.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CcodeFailedWrite,
    testing::Combine(testing::Values(FailedWrite::refused, FailedWrite::torn, FailedWrite::dropped,
                                     FailedWrite::corrupted, FailedWrite::shortened,
                                     FailedWrite::reads_back_wrong),
                     testing::ValuesIn(rewrite_ops)),
    [](const testing::TestParamInfo<std::tuple<FailedWrite, RewriteOp>> &i) {
        return failed_write_name(std::get<0>(i.param)) + "_" + std::get<1>(i.param).what;
    });

TEST(CcodeFlashLock, NothingRunsWhenAnEarlierStepFails)
{
    TlvAp t;
    // With no record to erase, the call ends before the flash step, so the lock, the console level
    // and /tmp/svpk must all be as they were found.
    EXPECT_EQ(ap_erase_ccode(), CCODE_ERASE_ERR_NO_RECORD);
    EXPECT_EQ(t.ap.root.read("/proc/mtd"), "lock flash\n");
    EXPECT_EQ(t.ap.root.read("/proc/sys/kernel/printk"), console_level);
    EXPECT_FALSE(t.ap.root.exists("/tmp/svpk"));
}

// The content of a console level file (through a link); nullopt when there
// is none, "(not a file)" for a directory or a device.
std::optional<std::string> level_file(const char *rel)
{
    std::string path = apdesc::sim::root() + rel;
    struct stat st {};
    // stat follows links, so a dangling link counts as no file, while a link to a regular file
    // yields that file's content.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Checked before opening: a FIFO is not a regular file either, and opening one to read could
    // block the test.
    if (!S_ISREG(st.st_mode))
        return "(not a file)";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What /proc/sys/kernel/printk held while the partition was written.
std::optional<std::string> level_during_write;

// Records the console level at each write; with `drop`, the device then
// drops the write while reporting success, which fails it at the read-back.
void watch_console_during_writes(bool drop = false)
{
    // Set to a text no case expects, so a test in which no write took place cannot pass by
    // matching an absent level.
    level_during_write = "(no write)";
    static bool dropping;
    // Assigned apart from the declaration because a static's initialiser runs only once, while
    // each call may ask for something else. The interceptor captures nothing and so reads it from
    // here.
    dropping = drop;
    apdesc::sim::set_write_interceptor([](uint32_t, uint32_t, const void *, const char *) {
        level_during_write = level_file("/proc/sys/kernel/printk");
        return dropping;
    });
}

// The level to restore is the one read before the console was silenced. A
// real level that an unfinished write left in /tmp/svpk is put back first
// while the console is still at 0 (a level set since then stands), and a 0
// is never saved over it; a level that cannot be read, or kept in
// /tmp/svpk, means the console is not silenced at all. /tmp/svpk is gone
// after every write that could put everything back.
struct ConsoleCase {
    const char *what;
    std::optional<std::string> printk; // nullopt: no level file
    void (*svpk)(const TempRoot &);    // lays /tmp/svpk out
    // Equal to the starting level when the console was not silenced, and "0\n" when it was or had
    // been quiet from the start.
    std::optional<std::string> during; // the level while flash is written
    std::optional<std::string> after;
    std::optional<std::string> svpk_after; // nullopt: nothing at /tmp/svpk
    bool write_fails = false;
};

void PrintTo(const ConsoleCase &c, std::ostream *os)
{
    *os << c.what;
}

// Differs from console_level, so a case can tell whether the level in force or the one kept in
// /tmp/svpk was restored.
constexpr char other_level[] = "4\t4\t1\t7\n";

void no_svpk(const TempRoot &)
{
}
// The state an interrupted write leaves behind: the real level is kept in /tmp/svpk.
void svpk_real(const TempRoot &r)
{
    r.write("/tmp/svpk", console_level);
}
void svpk_zero(const TempRoot &r)
{
    r.write("/tmp/svpk", "0\n");
}
// Begins with a digit but is not a level. It must neither be put back on the console nor be
// removed.
void svpk_not_a_level(const TempRoot &r)
{
    r.write("/tmp/svpk", "7; reboot\n");
}
// Saving through this link would overwrite /victim, so the test also checks that file's content.
// ASSERT_EQ needs a function returning void, which all these helpers do.
void svpk_link(const TempRoot &r)
{
    r.write("/victim", "precious\n");
    ASSERT_EQ(::symlink(r.file("/victim").c_str(), r.file("/tmp/svpk").c_str()), 0);
}
// Saving through this link would create /nowhere; the test checks afterwards that it does not
// exist.
void svpk_dangling_link(const TempRoot &r)
{
    ASSERT_EQ(::symlink(r.file("/nowhere").c_str(), r.file("/tmp/svpk").c_str()), 0);
}
void svpk_directory(const TempRoot &r)
{
    ASSERT_EQ(::mkdir(r.file("/tmp/svpk").c_str(), 0755), 0);
}
// Without the directory there is nowhere to keep the level, so the console must not be silenced.
void no_tmp(const TempRoot &r)
{
    std::filesystem::remove_all(r.file("/tmp"));
}

class CcodeConsoleLevel : public testing::TestWithParam<ConsoleCase> {};

// Lays out the level file and /tmp/svpk, writes a record, and compares the level at three points:
// while flash was written, after the call, and in what is left at /tmp/svpk.
TEST_P(CcodeConsoleLevel, RestoresTheRealLevel)
{
    const ConsoleCase &c = GetParam();
    TlvAp t;
    const TempRoot &root = t.ap.root;
    if (c.printk)
        root.write("/proc/sys/kernel/printk", *c.printk);
    else
        ASSERT_EQ(::unlink(root.file("/proc/sys/kernel/printk").c_str()), 0);
    c.svpk(root);
    watch_console_during_writes(c.write_fails);
    std::string out;
    int32_t rc = 0;
    out = capture_stdout([&] { rc = ap_write_ccode("US"); });
    apdesc::sim::set_write_interceptor(nullptr);
    // Not being able to save the level is no reason to fail: the write then goes ahead on a
    // console that is not silenced. Only the dropped write gives an error.
    EXPECT_EQ(rc, c.write_fails ? CCODE_WRITE_ERR_FLASH : 0);
    EXPECT_EQ(level_during_write, c.during);
    EXPECT_EQ(level_file("/proc/sys/kernel/printk"), c.after);
    EXPECT_EQ(level_file("/tmp/svpk"), c.svpk_after);
    EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");
    if (root.exists("/victim")) {
        EXPECT_EQ(root.read("/victim"), "precious\n");
    }
    EXPECT_FALSE(root.exists("/nowhere"));
}

// Which level wins depends on the console. At "0\n" with 7 kept in /tmp/svpk, the kept level is
// put back first, so the write runs at 0 and ends at 7. At level 4 with 7 kept, the write runs at
// 0 and ends at 4. In both cases the kept file is gone afterwards.
const ConsoleCase console_cases[] = {
    {"real level saved and restored", console_level, no_svpk, "0\n", console_level, std::nullopt},
    {"a level set since an unfinished write stands", other_level, svpk_real, "0\n", other_level,
     std::nullopt},
    {"real level restored after a failed write", console_level, no_svpk, "0\n", console_level,
     std::nullopt, true},
    {"quiet console takes the level an earlier failure kept", "0\n", svpk_real, "0\n",
     console_level, std::nullopt},
    {"and so after a failed write", "0\n", svpk_real, "0\n", console_level, std::nullopt, true},
    {"quiet console and nothing kept: left alone", "0\n", no_svpk, "0\n", "0\n", std::nullopt},
    {"quiet console and a kept 0: left alone", "0\n", svpk_zero, "0\n", "0\n", "0\n"},
    {"quiet console and no level kept: left alone", "0\n", svpk_not_a_level, "0\n", "0\n",
     "7; reboot\n"},
    {"no level to read: not silenced", std::nullopt, no_svpk, std::nullopt, std::nullopt,
     std::nullopt},
    {"level not saved through a link: not silenced", console_level, svpk_link, console_level,
     console_level, "precious\n"},
    {"level not saved through a dangling link: not silenced", console_level, svpk_dangling_link,
     console_level, console_level, std::nullopt},
    {"level not saved into a directory: not silenced", console_level, svpk_directory, console_level,
     console_level, "(not a file)"},
    {"no /tmp to save the level in: not silenced", console_level, no_tmp, console_level,
     console_level, std::nullopt},
    {"failed write, level not saved: not silenced", console_level, svpk_dangling_link,
     console_level, console_level, std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CcodeConsoleLevel, testing::ValuesIn(console_cases));

// Failed writes in a row, as from a flash that keeps refusing: the real
// level survives each of them on the console, and none leaves /tmp/svpk.
TEST(CcodeFlashLock, RepeatedFailuresKeepTheRealLevel)
{
    LegacyCcAp l;
    // More than one round is needed: if a failure left the console at 0, the next round would take
    // that 0 for the real level.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Set anew in each round, as each fault covers a single write; the write after the loop
        // must succeed.
        apdesc::sim::fail_write_after(1);
        EXPECT_EQ(ap_write_ccode("US"), CCODE_WRITE_ERR_FLASH);
        EXPECT_EQ(l.ap.root.read("/proc/sys/kernel/printk"), console_level);
        EXPECT_FALSE(l.ap.root.exists("/tmp/svpk"));
        EXPECT_EQ(l.ap.root.read("/proc/mtd"), "lock flash\n");
    }
    EXPECT_EQ(ap_write_ccode("US"), 0);
    EXPECT_EQ(l.ap.root.read("/proc/sys/kernel/printk"), console_level);
}

// A FIFO at /tmp/svpk (anyone can put one in /tmp) neither blocks the write
// nor receives the level, and the console is not silenced: with a level to
// save, and with a quiet console that would look for a kept level there. The
// write runs in a child process, which is killed if it hangs.
class CcodeSvpkFifo : public testing::TestWithParam<const char *> {};

TEST_P(CcodeSvpkFifo, NeitherBlocksNorReceivesTheLevel)
{
    const std::string printk = GetParam();
    TlvAp t;
    const TempRoot &root = t.ap.root;
    root.write("/proc/sys/kernel/printk", printk);
    ASSERT_EQ(::mkfifo(root.file("/tmp/svpk").c_str(), 0666), 0);
    // The watching is set up inside the child, whose memory is its own, so the verdict has to come
    // back as a number instead of through level_during_write.
    int result = apdesc::test::result_within(10, [] {
        watch_console_during_writes();
        int32_t rc = 0;
        capture_stdout([&] { rc = ap_write_ccode("US"); });
        // Result codes are negative, so subtracting one gives a number above 100 that still
        // identifies it: -5 would come back as 105.
        if (rc != 0)
            return 100 - rc;
        return level_during_write == level_file("/proc/sys/kernel/printk") ? 0 : 99;
    });
    EXPECT_EQ(result, 0) << "-1: hung or died; 99: console silenced; above 100: write failed";
    EXPECT_EQ(root.read("/proc/sys/kernel/printk"), printk);
    EXPECT_EQ(root.read("/proc/mtd"), "lock flash\n");
    // The record must have been written all the same: a FIFO in the way costs only the quiet
    // console.
    EXPECT_EQ(image_tlv(t.ap.read("mfg"), 0, INVENT_TLV_COUNTRY), ccode_record("US", digest_us));
    struct stat st {};
    // lstat looks at the entry itself without opening it, so a FIFO replaced by a file or by a
    // link would be noticed.
    ASSERT_EQ(::lstat(root.file("/tmp/svpk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "replaced";
}

INSTANTIATE_TEST_SUITE_P(Levels, CcodeSvpkFifo, testing::Values(console_level, "0\n"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             // Names the case by the first character of the level, since the level
                             // text holds tabs and a newline that a test name cannot.
                             return std::string(i.param[0] == '0' ? "QuietConsole" : "LevelToSave");
                         });

// ---- The readers after a write -------------------------------------------------

// A readers' copy of "mfg" that no inventory check has seen yet (its opening
// failed while the store was held elsewhere) would, at its first check, bring
// back the record the write replaced; the readers answer what flash holds.
class CcodeReaders : public testing::TestWithParam<bool> {};

TEST_P(CcodeReaders, AnUncheckedCopyFollowsTheWrite)
{
    const bool erase = GetParam();
    // The digest was made for "US", so this "DE" record does not verify. A stale copy would show
    // as "INVLD", which neither of the expected answers is.
    TlvSnAp s(factory_image({.country = ccode_record("DE", digest_us_sn)}));
    invent_handle h = 0;
    ASSERT_EQ(apdesc::test::hold_store_elsewhere(h), 0);
    std::array<char, 32> tag;
    EXPECT_EQ(get_ap_service_tag(tag.data(), tag.size()), -1); // loads the copy, cannot open it
    // Releases the store so that the write can open the inventory, while the copy loaded above
    // remains unchecked.
    invent_delete_inventory(h);
    std::string out =
        capture_stdout([&] { EXPECT_EQ(erase ? ap_erase_ccode() : ap_write_ccode("US"), 0); });
    out = capture_stdout([&] { EXPECT_EQ(ccode(), erase ? "NONE" : "US"); });
    EXPECT_EQ(out, ""); // the copy is the image written: it passes its check
    // The same call that failed before the write now works, so the earlier failure to open is not
    // remembered.
    EXPECT_EQ(get_ap_service_tag(tag.data(), tag.size()), 0);
    EXPECT_STREQ(tag.data(), "ST-88213");
    EXPECT_EQ(image_tlv(s.ap.read("mfg"), 0, INVENT_TLV_COUNTRY),
              erase ? std::nullopt : std::optional(ccode_record("US", digest_us_sn)));
}

INSTANTIATE_TEST_SUITE_P(WriteAndErase, CcodeReaders, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Erase" : "Write");
                         });

// ---- The two callbacks --------------------------------------------------------

TEST(CcodeCallbacks, WorkOnlyOverAPartitionCopy)
{
    TlvAp t;
    Bytes flash_before = t.ap.flash();
    uint8_t buf[16] = {};
    // Without a buffer in global_cc_buf both callbacks refuse, since that is where they read from
    // and write to.
    EXPECT_EQ(ccode_read_inventory(buf, sizeof buf), -1);
    EXPECT_EQ(ccode_write_inventory(buf, sizeof buf), -1);

    const uint32_t mfg_size = t.ap.part("mfg").size;
    // As large as the partition because the read callback fills all of it from flash, even when
    // the caller asks for a few bytes.
    Bytes copy(mfg_size, 0);
    global_cc_buf = copy.data();
    EXPECT_EQ(ccode_read_inventory(buf, sizeof buf), 0);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x41, 0x4E, 0x49, 0x56}));
    EXPECT_EQ(copy, t.ap.read("mfg"));
    // One byte more than the partition holds is refused. This must happen before any copying, as
    // buf has only 16 bytes.
    EXPECT_EQ(ccode_read_inventory(buf, mfg_size + 1), -1);

    uint8_t image[4] = {1, 2, 3, 4};
    // Kept to show that writing four bytes leaves the fifth alone.
    uint8_t fifth = copy[4];
    EXPECT_EQ(ccode_write_inventory(image, sizeof image), 0);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 5), (Bytes{1, 2, 3, 4, fifth}));
    EXPECT_EQ(ccode_write_inventory(image, mfg_size + 1), -1);
    // The pointer must not outlive the local copy, and the next write would take it for a busy
    // buffer.
    global_cc_buf = nullptr;
    EXPECT_EQ(t.ap.flash(), flash_before); // nothing reaches flash through them
}

} // namespace
