// The manufacturing readers over the "mfg" copy: inventory and legacy paths,
// the serial number sources, the once-per-process load and its retries.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "flash_fixtures.hpp"

namespace {

using apdesc::test::Bytes;
using apdesc::test::capture_stdout;
using apdesc::test::factory_image;
using apdesc::test::FactoryData;
using apdesc::test::inventory_image;
using apdesc::test::SimAp;
using apdesc::test::text_tlv;

// The readers' tests compare captured output with these lines exactly, newline included, so a line
// printed twice fails them as surely as a missing one.
constexpr char bad_crc_line[] = "Inventory uninitialized - setting up empty inventory: Bad CRC\n";
constexpr char bad_magic_line[] =
    "Inventory uninitialized - setting up empty inventory: Bad magic number\n";
// Given to SimAp as the least flash size, so that bytes put at AP_FIXED_SERIAL_OFFSET land inside
// the device: 8 MiB ends at 0x800000.
constexpr uint32_t fixed_serial_flash = 8 * 1024 * 1024; // covers 0x7FC063

using TextReader = std::function<int32_t(char *, uint32_t)>;

// Runs a text reader into a buffer of `size` bytes (of 128) and returns what
// it left there.
std::string read_text(const TextReader &reader, uint32_t size, int32_t expect = 0)
{
    // The filler is not NUL, so a buffer the reader left alone cannot pass for the empty text.
    std::array<char, 128> buf;
    buf.fill('\x55');
    EXPECT_EQ(reader(buf.data(), size), expect);
    // After an expected failure, or with size 0, the buffer is not looked at and the result is
    // empty. A test that cares what a failing reader leaves behind has to call it directly.
    return expect == 0 && size > 0 ? std::string(buf.data()) : std::string();
}

// Device reads counted by the simulation. Tests compare it with small absolute numbers, which
// works because each test case has a process of its own.
int32_t reads()
{
    return static_cast<int32_t>(apdesc::sim::counters().reads);
}

// Mixes readers that take an AP type with those that ask for the running AP. Whichever comes first
// loads the copy of "mfg", and the rest are answered from it.
TEST(ManufInventoryReaders, ReturnTheFactoryValuesFromOneRead)
{
    SimAp ap("VN-303");
    ap.put("mfg", factory_image());
    apdesc::sim::reset_counters();
    const int32_t t = ap.type();
    const struct {
        const char *what;
        TextReader read;
        const char *expect;
    } cases[] = {
        {"minor rev", [t](char *b, uint32_t n) { return get_card_minor_rev(t, b, n); }, "01"},
        {"service tag", [t](char *b, uint32_t n) { return get_service_tag(t, b, n); }, "ST-88213"},
        {"assembly", [t](char *b, uint32_t n) { return get_cpu_assembly_num(t, b, n); },
         "2010417-03"},
        {"fips", [t](char *b, uint32_t n) { return get_fips_tag(t, b, n); }, "no"},
        {"serial", [t](char *b, uint32_t n) { return get_standard_serial_num(t, b, n); },
         "VRB1000042"},
        {"sys serial", [t](char *b, uint32_t n) { return ap_get_sys_serial_num(t, b, n); },
         "VRB1000042"},
        {"hw revision", ap_get_hw_revision, "02.01"},
        {"ap service tag", get_ap_service_tag, "ST-88213"},
        {"ap assembly", get_ap_cpu_assembly_num, "2010417-03"},
        {"ap serial", get_ap_serial_num, "VRB1000042"},
        {"sys serial wrapper", get_sys_serial_num, "VRB1000042"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_text(c.read, 64), c.expect);
    }
    uint8_t mac[6] = {};
    EXPECT_EQ(get_mac_addr(mac, sizeof mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x1a, 0x1e, 0x0c, 0x4d, 0x70}));
    int32_t eirp[4] = {};
    // The result is the number of values parsed, 3 here, not the 4 slots offered.
    EXPECT_EQ(get_ap_max_eirp(eirp, 4), 3);
    EXPECT_EQ(eirp[0], 23);
    EXPECT_EQ(eirp[1], 20);
    EXPECT_EQ(eirp[2], 17);
    EXPECT_EQ(ap_is_abbreviation_ap(), 0);
    EXPECT_EQ(ap_is_fips_sku(), 0);
    char cc[8];
    EXPECT_EQ(__ap_get_tlv_ccode(t, cc, sizeof cc), -1); // no record stored
    // Covers every call above, including the country lookup that failed: a value missing from the
    // image does not cause another read.
    EXPECT_EQ(reads(), 1);
}

// Only the "mfg" of variant 1 is filled, so a reader that went to the partition of variant 0 would
// not find this tag.
TEST(ManufInventoryReaders, SecondFlashVariantUsesItsOwnMfg)
{
    SimAp ap("VN-555", 1);
    FactoryData f;
    f.service_tag = "ST-VARIANT1";
    ap.put("mfg", factory_image(f));
    EXPECT_EQ(read_text(get_ap_service_tag, 64), "ST-VARIANT1");
}

// A failed read is not remembered. The first reader takes the error (1 read), the second reads
// again and succeeds (2), and the third is served from the copy, so the count stays at 2.
TEST(ManufInventoryReaders, FailedReadIsTriedAgainByTheNextReader)
{
    SimAp ap("VN-303");
    ap.put("mfg", factory_image());
    apdesc::sim::reset_counters();
    apdesc::sim::fail_read_after(1);
    read_text(get_ap_service_tag, 64, -1);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(read_text(get_ap_service_tag, 64), "ST-88213");
    EXPECT_EQ(reads(), 2);
    EXPECT_EQ(read_text(get_ap_serial_num, 64), "VRB1000042");
    EXPECT_EQ(reads(), 2);
}

// Erased flash has no "ANIV" magic. Unlike a failed read, a rejected image is final for the
// process: later readers fail without another read or another line. ap_is_fips_sku reports the
// failure as a plain 0.
TEST(ManufInventoryReaders, RejectedImageFailsEveryReaderWithOneStoreLine)
{
    SimAp ap("VN-303"); // "mfg" erased
    std::string out = capture_stdout([&] {
        read_text(get_ap_service_tag, 64, -1);
        read_text(get_ap_serial_num, 64, -1);
        read_text(ap_get_hw_revision, 64, -1);
        uint8_t mac[6];
        EXPECT_EQ(get_mac_addr(mac, sizeof mac), -1);
        int32_t eirp[2];
        EXPECT_EQ(get_ap_max_eirp(eirp, 2), -1);
        EXPECT_EQ(ap_is_fips_sku(), 0);
    });
    EXPECT_EQ(out, bad_magic_line);
    EXPECT_EQ(reads(), 1);
}

// The process has one inventory, so a reader cannot open its own while another user holds it. That
// failure is not remembered either: once the handle is deleted, the next reader succeeds.
TEST(ManufInventoryReaders, StoreHeldElsewhereFailsUntilReleased)
{
    SimAp ap("VN-303");
    ap.put("mfg", factory_image());
    invent_handle h = 0;
    ASSERT_EQ(apdesc::test::hold_store_elsewhere(h), 0);
    read_text(get_ap_service_tag, 64, -1);
    invent_delete_inventory(h);
    EXPECT_EQ(read_text(get_ap_service_tag, 64), "ST-88213");
}

// A buffer of n bytes gets at most n - 1 characters and a NUL, and the cut still returns 0. The 12
// characters of this serial need 13 bytes; with 12 the last one is lost.
TEST(ManufInventoryReaders, ValueIsCutToTheBuffer)
{
    SimAp ap("VN-303");
    FactoryData f;
    f.serial = "VRB100004212";
    ap.put("mfg", factory_image(f));
    static const struct {
        uint32_t size;
        const char *expect;
    } cases[] = {
        {1, ""}, {8, "VRB1000"}, {12, "VRB10000421"}, {13, "VRB100004212"}, {64, "VRB100004212"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(read_text(get_ap_serial_num, c.size), c.expect);
    }
    // Size 0 succeeds without writing a terminator, which read_text cannot show because it skips
    // the buffer for that size. A null buffer with a non-zero size fails.
    std::array<char, 4> untouched = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(get_ap_serial_num(untouched.data(), 0), 0);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(get_ap_serial_num(nullptr, 16), -1);
    EXPECT_EQ(get_ap_service_tag(nullptr, 16), -1);
}

TEST(ManufInventoryReaders, LongestValueIs96Bytes)
{
    SimAp ap("VN-303");
    std::string tag(96, 'T');
    auto cards = apdesc::test::factory_cards({});
    // The stored text has 99 characters. Appending it before the erase keeps the factory records
    // at their old positions.
    cards[0].tlvs.push_back(text_tlv(INVENT_TLV_SERVICE_TAG, tag + "cut"));
    // Index 3 relies on the order in which factory_cards fills the base card; a change there must
    // be followed here, or another record is removed and two service tags remain.
    cards[0].tlvs.erase(cards[0].tlvs.begin() + 3); // the factory service tag
    ap.put("mfg", inventory_image(cards));
    // The 128-byte buffer has room for all 99 characters, so the cut to 96 comes from the reader
    // and not from the buffer.
    EXPECT_EQ(read_text(get_ap_service_tag, 128), tag);
}

// The address is raw bytes, so no NUL is added: size 4 copies four bytes, size 10 copies the six
// there are. The 0xEE filler shows that nothing beyond them is touched.
TEST(ManufInventoryReaders, MacAddressIsCutToSizeWithoutTerminator)
{
    SimAp ap("VN-303");
    ap.put("mfg", factory_image());
    std::array<uint8_t, 10> buf;
    buf.fill(0xEE);
    EXPECT_EQ(get_mac_addr(buf.data(), 4), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()),
              (Bytes{0x00, 0x1a, 0x1e, 0x0c, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    buf.fill(0xEE);
    EXPECT_EQ(get_mac_addr(buf.data(), 10), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()),
              (Bytes{0x00, 0x1a, 0x1e, 0x0c, 0x4d, 0x70, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// The cut applies to the joined text, not to each part: of "02.ab", size 3 keeps "02" and size 5
// keeps "02.a".
TEST(ManufInventoryReaders, HardwareRevisionJoinsTheTwoTexts)
{
    SimAp ap("VN-303");
    FactoryData f;
    f.major_rev = "02";
    f.minor_rev = "ab";
    ap.put("mfg", factory_image(f));
    EXPECT_EQ(read_text(ap_get_hw_revision, 64), "02.ab");
    EXPECT_EQ(read_text(ap_get_hw_revision, 3), "02");
    EXPECT_EQ(read_text(ap_get_hw_revision, 5), "02.a");
}

// Without the minor revision the reader fails instead of returning "02" or "02." alone.
TEST(ManufInventoryReaders, HardwareRevisionNeedsBothTexts)
{
    SimAp ap("VN-303");
    FactoryData f;
    f.minor_rev.reset();
    ap.put("mfg", factory_image(f));
    read_text(ap_get_hw_revision, 64, -1);
}

// Deleting the inventory does not drop the copy of "mfg". The next reader opens the store over
// that same memory, which prints the CRC line, yet the values are still found. Three readers give
// one line, and the read count stays at 1.
TEST(ManufInventoryReaders, ReopeningOverTheCopyPrintsBadCrcOnceAndKeepsTheValues)
{
    SimAp ap("VN-303");
    ap.put("mfg", factory_image());
    EXPECT_EQ(capture_stdout([] { ap_manuf_delete_inventory(); }), ""); // no opening yet
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(read_text(get_ap_service_tag, 64), "ST-88213"); }), "");
    ap_manuf_delete_inventory();
    std::string out = capture_stdout([] {
        EXPECT_EQ(read_text(get_ap_service_tag, 64), "ST-88213");
        EXPECT_EQ(read_text(get_ap_serial_num, 64), "VRB1000042");
        EXPECT_EQ(read_text(get_ap_cpu_assembly_num, 64), "2010417-03");
    });
    EXPECT_EQ(out, bad_crc_line);
    EXPECT_EQ(reads(), 1);
}

TEST(ManufInventoryReaders, NoMfgPartitionFailsWithoutReading)
{
    SimAp ap("VN-303");
    ap.put("mfg", factory_image());
    // The image is put while the name still exists. Afterwards the exact lookup of "mfg" finds
    // nothing, and the readers give up before they touch the device.
    apdesc::test::find_partition(ap.variant(), "mfg")->name = "mfg-moved";
    apdesc::sim::reset_counters();
    read_text(get_ap_service_tag, 64, -1);
    read_text(get_ap_serial_num, 64, -1);
    EXPECT_EQ(reads(), 0);
}

// "Max EIRP" values through get_manuf_eirp.
struct EirpCase {
    // A std::string, so that a case can hold a NUL in the middle of the value.
    std::string value;
    // The slots offered to the parser; zero and negative numbers are cases of their own.
    int32_t max;
    // The number of values stored, or -1 when an item has no number.
    int32_t expect;
    std::vector<int32_t> stored; // the first slots after the call
};

// PrintToString escapes the value, which keeps an embedded NUL visible in the output.
void PrintTo(const EirpCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.value) << " max " << c.max;
}

class ManufEirp : public testing::TestWithParam<EirpCase> {};

TEST_P(ManufEirp, ParsesTheList)
{
    const EirpCase &c = GetParam();
    SimAp ap("VN-303");
    FactoryData f;
    f.max_eirp = c.value;
    ap.put("mfg", factory_image(f));
    // Eight slots match the largest max among the cases. No case expects -7777, so each slot past
    // `stored` must still hold it.
    std::array<int32_t, 8> values;
    values.fill(-7777);
    EXPECT_EQ(get_manuf_eirp(ap.type(), values.data(), c.max), c.expect);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i], i < c.stored.size() ? c.stored[i] : -7777);
    }
}

// An item without digits is stored as 0 and ends the parse with -1: "23:20:" leaves 23, 20, 0, and
// "x:20" leaves 0 without reaching the 20. A leading space, a sign and text after the digits are
// accepted, so " -5:+7:12dBm" gives three values. A NUL ends the list, numbers out of range are
// clamped to the int32_t limits, and a max of 0 or below stores nothing and returns 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ManufEirp,
    testing::Values(EirpCase{"23:20:17", 8, 3, {23, 20, 17}}, EirpCase{"23:20:17", 2, 2, {23, 20}},
                    EirpCase{"23:20:17", 0, 0, {}}, EirpCase{"23:20:17", -1, 0, {}},
                    EirpCase{"30", 8, 1, {30}}, EirpCase{"23:20:", 8, -1, {23, 20, 0}},
                    EirpCase{"x:20", 8, -1, {0}}, EirpCase{"", 8, -1, {0}},
                    EirpCase{" -5:+7:12dBm", 8, 3, {-5, 7, 12}},
                    EirpCase{std::string("20\0:30", 6), 8, 1, {20}},
                    EirpCase{"99999999999:-99999999999", 8, 2, {INT32_MAX, INT32_MIN}}));

// An absent record leaves the slots alone, whereas an empty value (a case above) stores a 0 before
// failing.
TEST(ManufEirpAbsent, FailsWithoutTheValue)
{
    SimAp ap("VN-303");
    FactoryData f;
    f.max_eirp.reset();
    ap.put("mfg", factory_image(f));
    int32_t values[2] = {5, 5};
    EXPECT_EQ(get_ap_max_eirp(values, 2), -1);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(get_ap_max_eirp(nullptr, 2), -1);
}

// The two predicates over the minor revision and the FIPS tag.
struct PredicateCase {
    // nullopt leaves the record out of the image; an empty string stores a record with no text.
    std::optional<std::string> minor_rev;
    std::optional<std::string> fips;
    int32_t abbreviation;
    int32_t fips_sku;
};

void PrintTo(const PredicateCase &c, std::ostream *os)
{
    *os << "minor " << c.minor_rev.value_or("(none)") << ", fips " << c.fips.value_or("(none)");
}

class ManufPredicates : public testing::TestWithParam<PredicateCase> {};

TEST_P(ManufPredicates, Answer)
{
    const PredicateCase &c = GetParam();
    SimAp ap("VN-303");
    FactoryData f;
    f.minor_rev = c.minor_rev;
    f.fips = c.fips;
    ap.put("mfg", factory_image(f));
    EXPECT_EQ(ap_is_abbreviation_ap(), c.abbreviation);
    EXPECT_EQ(ap_is_fips_sku(), c.fips_sku);
}

// The minor revision must end in lower-case "ab", and the FIPS text must be exactly "yes". The cut
// to 7 characters decides two cases: "012345ab" is read as "012345a" and fails, while "01234ab"
// fits whole and passes. A missing record counts as no.
INSTANTIATE_TEST_SUITE_P(
    Values, ManufPredicates,
    testing::Values(PredicateCase{"01ab", "yes", 1, 1}, PredicateCase{"ab", "YES", 1, 0},
                    PredicateCase{"01ba", "yes ", 0, 0}, PredicateCase{"01Ab", "no", 0, 0},
                    PredicateCase{"b", std::nullopt, 0, 0}, PredicateCase{"", "", 0, 0},
                    // Read into 8 bytes: only the first 7 characters count.
                    PredicateCase{"012345ab", "yesyesyes", 0, 0},
                    PredicateCase{"01234ab", "yes", 1, 1},
                    PredicateCase{std::nullopt, "yes", 0, 1}));

// An AP without TLV inventory: the legacy record at the start of "mfg".
class ManufLegacy : public testing::Test {
  protected:
    // Runs before each test body, so a test may put another record over this one as long as no
    // reader has loaded the copy yet.
    void SetUp() override
    {
        ap.put("mfg", apdesc::test::legacy_record("03", "07", mac, "RFA000017"));
    }
    SimAp ap{"REFBRD-A"};
    Bytes mac = {0x00, 0x1a, 0x1e, 0x00, 0x00, 0x40};
};

TEST_F(ManufLegacy, ReadsSerialMacAndRevisionFromTheRecord)
{
    const int32_t t = ap.type();
    // The premise of the fixture: no TLV inventory but a standard serial number, which sends the
    // readers to the fixed offsets of the record.
    ASSERT_EQ(ap_has_tlv_inventory(t), 0);
    ASSERT_EQ(ap_has_standard_serial_number(t), 1);
    // The nine serial bytes have no terminator in the record; the reader adds it. Hence size 10 is
    // the smallest that returns all nine, and size 9 loses the last.
    static const struct {
        uint32_t size;
        const char *expect;
    } serial_cases[] = {
        {64, "RFA000017"}, {10, "RFA000017"}, {9, "RFA00001"}, {5, "RFA0"}, {1, ""}};
    for (const auto &c : serial_cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(read_text([t](char *b, uint32_t n) { return get_standard_serial_num(t, b, n); },
                            c.size),
                  c.expect);
        EXPECT_EQ(read_text(get_ap_serial_num, c.size), c.expect);
    }
    std::array<uint8_t, 8> buf;
    buf.fill(0xEE);
    EXPECT_EQ(get_mac_addr(buf.data(), 8), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()),
              (Bytes{0x00, 0x1a, 0x1e, 0x00, 0x00, 0x40, 0xEE, 0xEE}));
    buf.fill(0xEE);
    EXPECT_EQ(get_mac_addr(buf.data(), 3), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()),
              (Bytes{0x00, 0x1a, 0x1e, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(read_text(ap_get_hw_revision, 64), "03.07");
    EXPECT_EQ(read_text(ap_get_hw_revision, 4), "03.");
    EXPECT_EQ(reads(), 1);
}

// The record has no place for these values, so their readers fail, and the two predicates turn
// that failure into 0.
TEST_F(ManufLegacy, InventoryOnlyReadersFail)
{
    const int32_t t = ap.type();
    char buf[32];
    EXPECT_EQ(get_service_tag(t, buf, sizeof buf), -1);
    EXPECT_EQ(get_cpu_assembly_num(t, buf, sizeof buf), -1);
    EXPECT_EQ(get_card_minor_rev(t, buf, sizeof buf), -1);
    EXPECT_EQ(get_fips_tag(t, buf, sizeof buf), -1);
    int32_t values[2];
    EXPECT_EQ(get_manuf_eirp(t, values, 2), -1);
    EXPECT_EQ(ap_is_abbreviation_ap(), 0);
    EXPECT_EQ(ap_is_fips_sku(), 0);
}

TEST_F(ManufLegacy, RevisionFieldEndsAtANul)
{
    // The explicit length 2 keeps the NUL as the second byte of each two-byte field; built from
    // the bare literal, the string would stop before it.
    ap.put("mfg", apdesc::test::legacy_record(std::string("3\0", 2), std::string("7\0", 2), mac,
                                              "RFA000017"));
    EXPECT_EQ(read_text(ap_get_hw_revision, 64), "3.7");
}

TEST(ManufLegacyShort, RecordMustLieInsideTheCopy)
{
    SimAp ap("REFBRD-A");
    ap.put("mfg", apdesc::test::legacy_record("03", "07", {1, 2, 3, 4, 5, 6}, "RFA000017"));
    // The record takes 45 bytes, with the serial at 36 to 44. The revisions at 9 to 12 would fit
    // into 40 bytes, but their reader fails too: the whole record has to be inside the partition.
    apdesc::test::find_partition(ap.variant(), "mfg")->size = 40; // ends inside the serial
    read_text(get_ap_serial_num, 64, -1);
    read_text(ap_get_hw_revision, 64, -1);
}

// Serial numbers of APs without a standard one: the "sn" partition, or the
// three fixed bytes of types 17 and 18.
TEST(ManufSerialSource, FixedBytesOnlyForTypes17And18)
{
    SimAp ap("REFBRD-B", 0, fixed_serial_flash);
    ASSERT_EQ(ap_has_standard_serial_number(ap.type()), 0);
    ASSERT_TRUE(apdesc::sim::put_flash(AP_FIXED_SERIAL_OFFSET, Bytes{0x00, 0x00, 0x04}));
    static const struct {
        int32_t type;
        int32_t expect;
        const char *text;
    } cases[] = {{17, 0, "1"}, {18, 0, "1"}, {65, -1, ""}, {19, -1, ""}, {0, -1, ""}};
    // The type passed in picks the source, not the type of the running AP. Types other than 17 and
    // 18 fail here because this AP has no "sn" partition.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(
            read_text([&](char *b, uint32_t n) { return ap_get_sys_serial_num(c.type, b, n); }, 32,
                      c.expect),
            c.text);
    }
    read_text(get_ap_serial_num, 32, -1);
}

// The expected numbers are the three bytes taken as a big-endian value, shifted right by 2 and
// reduced to 16 bits: 0x123456 becomes 0x48D15, then 0x8D15, which is 36117. In the same way 00 00
// 03 gives 0 and 00 00 04 gives 1. A number that does not fit is not cut: "65535" needs 6 bytes,
// and size 5 gives the empty text.
TEST(ManufSerialSource, FixedBytesNumber)
{
    SimAp ap("REFBRD-B", 0, fixed_serial_flash);
    static const struct {
        Bytes bytes;
        uint32_t size;
        const char *expect;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF}, 16, "65535"}, {{0x00, 0x00, 0x04}, 16, "1"},
        {{0x12, 0x34, 0x56}, 16, "36117"}, {{0x00, 0x00, 0x03}, 16, "0"},
        {{0xFF, 0xFF, 0xFF}, 6, "65535"},  {{0xFF, 0xFF, 0xFF}, 5, ""},
        {{0xFF, 0xFF, 0xFF}, 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expect);
        ASSERT_TRUE(apdesc::sim::put_flash(AP_FIXED_SERIAL_OFFSET, c.bytes));
        int32_t before = reads();
        std::array<char, 16> buf;
        buf.fill('x');
        // The result is 1 even when the text comes out empty, so a caller cannot tell a short
        // buffer or a failed read from it; ap_get_sys_serial_num answers 0 for the same source.
        EXPECT_EQ(get_lumet_serial_num(buf.data(), c.size), 1);
        EXPECT_STREQ(buf.data(), c.expect);
        EXPECT_EQ(reads(), before + 1); // read on every call
    }
    apdesc::sim::fail_read_after(1);
    std::array<char, 16> buf;
    buf.fill('x');
    EXPECT_EQ(get_lumet_serial_num(buf.data(), buf.size()), 1);
    EXPECT_STREQ(buf.data(), "");
}

TEST(ManufSerialSource, FixedBytesOnAType17ApWithARecord)
{
    SimAp ap("REFBRD-B", 0, fixed_serial_flash);
    // Both the record and the running type have to change before the first reader, because the
    // flash map keeps the first record it finds.
    ap.record().ap_type = 17; // a synthetic record, so the flash map can be had
    apdesc::sim::set_ap_type(17);
    ASSERT_TRUE(apdesc::sim::put_flash(AP_FIXED_SERIAL_OFFSET, Bytes{0x12, 0x34, 0x56}));
    EXPECT_EQ(read_text(get_ap_serial_num, 32), "36117");
    EXPECT_EQ(read_text(get_sys_serial_num, 32), "36117");
}

// get_ap_serial_num goes through the flash map of the running AP before it gets to the fixed
// bytes, so a type without a record ends the process although the bytes could be read.
TEST(ManufSerialSourceDeathTest, Type17ApWithoutARecordAbortsInTheMap)
{
    SimAp ap("REFBRD-B", 0, fixed_serial_flash);
    apdesc::sim::set_ap_type(17);
    char buf[32];
    EXPECT_DEATH(get_ap_serial_num(buf, sizeof buf), "");
}

struct SnCase {
    std::string content;
    // The size given to the partition after the content is written, so the content may run past
    // its end.
    uint32_t partition_size;
    uint32_t size;
    std::string expect;
};

void PrintTo(const SnCase &c, std::ostream *os)
{
    *os << c.content.size() << " bytes in " << c.partition_size << ", size " << c.size;
}

class ManufSnPartition : public testing::TestWithParam<SnCase> {};

TEST_P(ManufSnPartition, TextEndsAtNulPartitionEndOr63Bytes)
{
    const SnCase &c = GetParam();
    SimAp ap("REFBRD-B");
    ap.add_partition("sn", 4096);
    ap.put("sn", c.content);
    // Shrunk after the put, so that real text lies behind the new end: with size 6, "ABCDEFGHIJ"
    // must read as "ABCDEF" and not run on into the G.
    apdesc::test::find_partition(ap.variant(), "sn")->size = c.partition_size;
    apdesc::sim::reset_counters();
    EXPECT_EQ(read_text(get_ap_serial_num, c.size), c.expect);
    EXPECT_EQ(read_text(get_ap_serial_num, c.size), c.expect);
    // Unlike the values from "mfg", this text is not kept between calls.
    EXPECT_EQ(reads(), 2); // read on every call
}

// At most 63 characters are returned however large the buffer: 70 letters give 63 for sizes 128
// and 64 alike, and 9 for size 10, where the buffer is the tighter limit.
INSTANTIATE_TEST_SUITE_P(
    Values, ManufSnPartition,
    testing::Values(SnCase{std::string("SN-000123\0junk", 14), 4096, 32, "SN-000123"},
                    SnCase{std::string("SN-000123\0junk", 14), 4096, 5, "SN-0"},
                    SnCase{std::string(70, 'A'), 4096, 128, std::string(63, 'A')},
                    SnCase{std::string(70, 'A'), 4096, 64, std::string(63, 'A')},
                    SnCase{std::string(70, 'A'), 4096, 10, std::string(9, 'A')},
                    SnCase{"ABCDEFGHIJ", 6, 32, "ABCDEF"}, SnCase{"ABCDEFGHIJ", 6, 1, ""}));

TEST(ManufSnPartitionRead, FailureLeavesTheEmptyText)
{
    SimAp ap("REFBRD-B");
    ap.add_partition("sn", 4096);
    ap.put("sn", std::string("SN-000123\0", 10));
    apdesc::sim::fail_read_after(1);
    // Called directly because read_text ignores the buffer after a failure, and here the reader
    // must have replaced the filler with an empty text. The next call reads again and gets the
    // number.
    std::array<char, 16> buf;
    buf.fill('x');
    EXPECT_EQ(get_ap_serial_num(buf.data(), buf.size()), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(read_text(get_ap_serial_num, 16), "SN-000123");
}

} // namespace
