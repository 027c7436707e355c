// The tool's image check (tools/apdesc/image.cpp, behind `inventory verify`)
// against the library's invent_init, image by image: the check calls an image
// sound exactly when the store accepts it, names the cards and TLVs the store
// loads, and warns of what the store reads through.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>

#include "image.hpp"
#include "tests/inventory/image_bytes.hpp"

namespace {

using namespace apdesc::test;
using apdesc::tool::check_image;
using apdesc::tool::ImageReport;

// Serves as both callbacks of invent_setup. It reports 0 and touches nothing, so the store works
// only on the buffer the test gave it.
int32_t keep(uint8_t *, uint32_t)
{
    return 0;
}

// Sets the CRC over the first `length` bytes (the field taken as zero).
bytes with_crc(bytes b, size_t length)
{
    // The CRC sits in bytes 8 to 11, highest byte first: 0x12345678 is stored as 12 34 56 78. The
    // image is taken by value, so the caller's copy stays as it was.
    std::fill(b.begin() + 8, b.begin() + 12, uint8_t{0});
    uint32_t crc = crc32(0, b.data(), static_cast<uint32_t>(length));
    for (int i = 0; i < 4; ++i)
        b[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return b;
}

bytes with_length(bytes b, uint16_t length)
{
    // The length field is big-endian: 200 becomes 00 C8. Sealing again afterwards leaves the
    // length as the only oddity, and the minimum keeps the CRC inside the buffer: a field of 200
    // on a 29-byte image gives a CRC over 29 bytes.
    b[4] = static_cast<uint8_t>(length >> 8);
    b[5] = static_cast<uint8_t>(length);
    return with_crc(b, std::min<size_t>(length, b.size()));
}

// These two must stay above the case table, which copies them: within one source file, globals are
// initialised in the order they are defined.
const bytes base = card(0, INVENT_NO_PARENT, {tlv(INVENT_TLV_CARD_TYPE, {0x01})});
const bytes serial = tlv(INVENT_TLV_SERIAL, text("XY1"));

bytes thirteen_tlvs()
{
    bytes body;
    put16(body, 1);
    put16(body, INVENT_NO_PARENT);
    // The types run from 0x0200 to 0x020C, all different, so the card is refused for their number
    // and not for a repeated type.
    for (uint16_t t = 0; t < 13; ++t)
        append(body, tlv(static_cast<uint16_t>(0x0200 + t), {1}));
    return record(INVENT_REC_CARD, body);
}

// Lengths count headers: 146 data bytes make a TLV of 150, and the serial TLV of three characters
// takes 7. So 8 + 7 + 2 claims two bytes more than a card header and that TLV fill. An accepted
// case whose detail is null must give no warning at all.
const struct Case {
    const char *name;
    bytes image;
    bool accepted;
    const char *detail; // in a warning of an accepted image, or in the problem
} cases[] = {
    {"plain", base_card_image, true, nullptr},
    {"empty", empty_image, true, nullptr},
    {"end record of length 8", sealed({base, {0xFF, 0xFF, 0x00, 0x08}}), true,
     "end record at offset 25 has length 8, not 4"},
    {"end record short of the length field",
     with_length(sealed({base, end_record, {0, 0, 0, 0}}), 33), true,
     "end record ends at offset 29, before the length field's 33"},
    {"records past the length field", with_length(sealed({base, end_record}), 16), true,
     "records run to offset 29, beyond the length field's 16"},
    {"TLV of 150 bytes",
     sealed({card(0, INVENT_NO_PARENT, {tlv(0x0200, bytes(146, 0x41))}), end_record}), true,
     "of length 150 gives 96 data bytes"},
    {"card named twice",
     sealed({card(1, 0, {serial, tlv(0x0200, {1})}), card(1, 0, {tlv(0x0201, {2})}), end_record}),
     true, "card 1 again at offset"},
    {"unknown record", sealed({base, record(0x0002, {1, 2, 3}), card(1, 0), end_record}), true,
     nullptr},
    {"bad magic", bytes(20, 0), false, "magic"},
    {"version 2", sealed({base}, header(2)), false, "version: 2, not 1"},
    {"bad CRC",
     [] {
         // The bit is flipped after sealing, and the CRC is not computed again, so the stored one
         // no longer fits.
         bytes b = base_card_image;
         b[30] ^= 1;
         return b;
     }(),
     false, "crc: stored"},
    {"length beyond the buffer", with_length(sealed({base, end_record}), 200), false, "length"},
    {"length below the smallest image", with_length(sealed({base, end_record}), 12), false,
     "length"},
    {"no end record", sealed({base}), false, "no end record"},
    {"card number 8", sealed({card(8, INVENT_NO_PARENT), end_record}), false, "names card 8"},
    {"thirteen TLVs", sealed({thirteen_tlvs(), end_record}), false, "one more than 12"},
    {"TLVs short of the card", sealed({card(0, INVENT_NO_PARENT, {serial}, 8 + 7 + 2), end_record}),
     false, "do not add up"},
    {"TLV length 3",
     sealed({card(0, INVENT_NO_PARENT, {tlv(0x0200, {}, 3), bytes{0}}), end_record}), false,
     "below 4"},
    {"record past the buffer", sealed({base, record(0x0002, {}, 200)}), false, "runs past the end"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class CheckAgainstStore : public ::testing::TestWithParam<Case> {};

// Runs one image through the tool's check and through the store, compares verdicts, warnings and
// card contents, then has the store save what it loaded and checks that image too.
TEST_P(CheckAgainstStore, SoundExactlyWhenAcceptedWithTheSameCards)
{
    const Case &c = GetParam();
    ImageReport report = check_image(c.image);

    // The store takes a writable buffer, so it gets a copy and the table's image stays unchanged.
    bytes buffer = c.image;
    invent_handle h = 0;
    ASSERT_EQ(invent_setup(buffer.data(), static_cast<uint32_t>(buffer.size()), keep, keep, &h), 0);
    testing::internal::CaptureStdout();
    int32_t loaded = invent_init(h);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, c.accepted ? 1 : 0);
    EXPECT_EQ(report.ok(), c.accepted) << report.problem();

    std::string warnings;
    // Only passed checks whose detail begins with the prefix count as warnings; rfind with
    // position 0 tests for a prefix.
    for (const auto &check : report.checks)
        if (check.ok && check.detail.rfind("warning: ", 0) == 0)
            warnings += check.detail + "\n";
    // A refused image has no loaded cards to compare, so the test ends here.
    if (!c.accepted) {
        EXPECT_NE(report.problem().find(c.detail), std::string::npos) << report.problem();
        return;
    }
    if (c.detail)
        EXPECT_NE(warnings.find(c.detail), std::string::npos) << warnings;
    else
        EXPECT_EQ(warnings, "");

    // The cards the check names are those the store loaded, value by value.
    std::map<uint16_t, const apdesc::tool::Card *> named;
    // The pointers lead into report.cards, which must stay unmodified until the end of the test.
    for (const auto &card : report.cards)
        named[card.number] = &card;
    for (uint16_t n = 0; n < INVENT_MAX_CARDS; ++n) {
        SCOPED_TRACE(n);
        uint8_t value[INVENT_MAX_TLV_DATA];
        // Goes in as the size of the buffer and comes back as the length of the value, so it has
        // to be set again before each call.
        uint32_t length = sizeof value;
        int32_t rc = invent_get_card_tlv(h, n, INVENT_TLV_CARD_TYPE, value, &length);
        // A number the check did not name must be unknown to the store as well. For a named card
        // this first result is not judged, since a card may lack the card type TLV.
        if (named.count(n) == 0) {
            EXPECT_EQ(rc, INVENT_ERR_NOT_FOUND);
            continue;
        }
        for (const auto &t : named[n]->tlvs) {
            length = sizeof value;
            ASSERT_EQ(invent_get_card_tlv(h, n, t.type, value, &length), INVENT_OK);
            // The store is asked by type, so the expected value comes from find as well: if a card
            // held a type twice, both sides would be answering for the type and not for the slot.
            EXPECT_EQ(bytes(value, value + length), named[n]->find(t.type)->data);
        }
    }
    // And saved by the store, they come back alike.
    bytes saved(INVENT_MAX_IMAGE_SIZE);
    // There is no invent_init after the second setup, so the test relies on the loaded cards
    // outliving this call: the save must write them into the new buffer.
    ASSERT_EQ(invent_delete_inventory(h), 0);
    ASSERT_EQ(invent_setup(saved.data(), static_cast<uint32_t>(saved.size()), keep, keep, &h), 0);
    ASSERT_EQ(invent_save(h), 0);
    ImageReport again = check_image(saved);
    ASSERT_TRUE(again.ok()) << again.problem();
    ASSERT_EQ(again.cards.size(), report.cards.size());
    for (const auto &card : again.cards) {
        ASSERT_EQ(named.count(card.number), 1u);
        EXPECT_EQ(card.parent, named[card.number]->parent);
        ASSERT_EQ(card.tlvs.size(), named[card.number]->tlvs.size());
        for (size_t i = 0; i < card.tlvs.size(); ++i) {
            EXPECT_EQ(card.tlvs[i].type, named[card.number]->tlvs[i].type);
            EXPECT_EQ(card.tlvs[i].data, named[card.number]->tlvs[i].data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, CheckAgainstStore, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // names must stay distinct after the replacement: "TLV length 3"
                             // becomes "TLV_length_3".
                             std::string name;
                             for (const char *p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A card named twice keeps its first record's slots beyond the second's.
TEST(CheckImage, CardNamedTwiceMergesAsTheStoreDoes)
{
    // The first record fills slot 0 with the serial and slot 1 with 0x0200. The second overwrites
    // slot 0 with 0x0201 and the parent with 7, and slot 1 stays, so the order is 0x0201, 0x0200
    // and the serial is gone.
    ImageReport r = check_image(sealed(
        {card(1, 0, {serial, tlv(0x0200, {1})}), card(1, 7, {tlv(0x0201, {2})}), end_record}));
    ASSERT_TRUE(r.ok()) << r.problem();
    ASSERT_EQ(r.cards.size(), 1u);
    EXPECT_EQ(r.cards[0].parent, 7);
    ASSERT_EQ(r.cards[0].tlvs.size(), 2u);
    EXPECT_EQ(r.cards[0].tlvs[0].type, 0x0201);
    EXPECT_EQ(r.cards[0].tlvs[1].type, 0x0200);
}

} // namespace
