// The image codec: decoding with its checks, encoding, and their round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "image_bytes.hpp"
#include "inventory/inventory.hpp"

namespace {

using apdesc::invent_card;
using apdesc::invent_tlv;
using namespace apdesc::test;

// Passed to every decode here. The image has no owner field, so a loaded card can only get this
// value from the argument, and it differs from the 9 that the merge test gives an untouched card.
constexpr invent_handle owner = 0x77;

using card_table = std::array<invent_card, INVENT_MAX_CARDS>;

// A table whose every byte is 0x5A, so that any write by the decoder shows.
card_table stained_table()
{
    // memset reaches the padding between fields as well, which a field-by-field fill would not.
    // The whole-table memcmp in the rejection test relies on that.
    card_table t;
    std::memset(t.data(), 0x5A, sizeof t);
    return t;
}

// The image is taken by non-const reference because decoding zeroes its CRC bytes in place; a
// caller that needs the original must pass a copy. `size` can only shorten the view: the default
// SIZE_MAX is cut down to the full image, and a smaller value hides the tail from the decoder.
int32_t decode(bytes &image, card_table &cards, size_t size = SIZE_MAX)
{
    return apdesc::invent_decode_image({image.data(), std::min(size, image.size())}, cards, owner);
}

// Copies the four CRC bytes at offsets 8 to 11, so the image must hold at least the 12-byte
// header.
bytes crc_of(const bytes &image)
{
    return bytes(image.begin() + 8, image.begin() + 12);
}

// Images that the decoder rejects, each with its code. A magic or version
// failure leaves the buffer as it was; every later failure has zeroed the
// CRC bytes. No rejection changes a byte of the card table.
TEST(InventDecode, RejectsWithExactCodeAndLeavesTheTableAlone)
{
    // Built as a raw body, since card() takes its TLVs as a fixed list. Thirteen TLVs of five
    // bytes, after a card number of 0 and no parent, give a record that is sound in every length
    // and wrong only in its TLV count.
    bytes thirteen_tlvs_body;
    for (uint16_t i = 0; i < 13; ++i) {
        bytes t = tlv(static_cast<uint16_t>(0x0200 + i), {0x01});
        append(thirteen_tlvs_body, t);
    }
    bytes thirteen = {0x00, 0x00, 0xFF, 0xFF};
    append(thirteen, thirteen_tlvs_body);

    bytes flipped = base_card_image;
    // Offset 30 is the middle byte of "XY1": the header takes 12 bytes, the card header 8, the
    // type TLV 5 and the serial's own header 4, so its data starts at 29. The stored CRC is not
    // recomputed, so the check must fail.
    flipped[30] ^= 0x01; // one bit of the serial number

    // Magic and version are right, but the buffer stops after 8 bytes, before the CRC field. The
    // decoder has to notice the size before it touches bytes 8 to 11.
    bytes truncated_header = {0x41, 0x4E, 0x49, 0x56, 0x00, 0x10, 0x01, 0x00};

    // A length field of 0 puts nothing under the check: a zero CRC passes,
    // as it would on a second load over bytes an earlier check zeroed.
    bytes unchecked = sealed({card(0, INVENT_NO_PARENT, {tlv(0x0103, text("XY"))}), end_record});
    // The CRC over no bytes is its start value, 0, which equals the zeroed field. The rejection
    // therefore has to come from the format checks that follow, hence INVENT_ERR_FORMAT and not
    // INVENT_ERR_CRC.
    std::fill(unchecked.begin() + 4, unchecked.begin() + 6, 0x00);
    std::fill(unchecked.begin() + 8, unchecked.begin() + 12, 0x00);
    // A length of 12 whose CRC matches those 12 bytes leaves the records out.
    bytes header_only = sealed({card(0, INVENT_NO_PARENT), end_record});
    header_only[4] = 0x00;
    header_only[5] = 0x0C;
    // The CRC is computed with its own field at zero, as sealed() does, so the field must be
    // cleared before crc32 runs over the 12 bytes.
    std::fill(header_only.begin() + 8, header_only.begin() + 12, 0x00);
    uint32_t header_crc = crc32(0, header_only.data(), 12);
    for (size_t i = 0; i < 4; ++i)
        header_only[8 + i] = static_cast<uint8_t>(header_crc >> (24 - 8 * i));

    // The length overrides change only the length field, never the bytes that follow. In "TLV past
    // its card" the record claims 13 bytes, 8 of them card header, which leaves 5 for a TLV of 6.
    // "TLVs short of the card" leaves 2 bytes over, too few for a 4-byte TLV header. "record past
    // the buffer" claims 200 bytes in a 24-byte image.
    static const struct {
        const char *name;
        bytes image;
        int32_t rc;
        // True only for images that pass the magic and version checks; each of these has a
        // complete header.
        bool crc_zeroed;
    } cases[] = {
        {"all zero", bytes(16, 0x00), INVENT_ERR_MAGIC, false},
        {"shorter than the magic", {0x41, 0x4E, 0x49}, INVENT_ERR_MAGIC, false},
        {"empty buffer", {}, INVENT_ERR_MAGIC, false},
        {"version 2", sealed({end_record}, header(0x02)), INVENT_ERR_FORMAT, false},
        {"shorter than the header", truncated_header, INVENT_ERR_FORMAT, false},
        {"one bit flipped", flipped, INVENT_ERR_CRC, true},
        {"card number 8", sealed({card(8, INVENT_NO_PARENT), end_record}), INVENT_ERR_FORMAT, true},
        {"card number 0x0100", sealed({card(0x0100, INVENT_NO_PARENT), end_record}),
         INVENT_ERR_FORMAT, true},
        {"thirteen TLVs", sealed({record(INVENT_REC_CARD, thirteen), end_record}),
         INVENT_ERR_FORMAT, true},
        {"TLV length 0",
         sealed({card(0, INVENT_NO_PARENT, {tlv(0x0103, {}, 0), tlv(0x0103, {})}), end_record}),
         INVENT_ERR_FORMAT, true},
        {"TLV length 3",
         sealed({card(0, INVENT_NO_PARENT, {tlv(0x0103, {0x41, 0x42}, 3)}), end_record}),
         INVENT_ERR_FORMAT, true},
        {"TLV past its card",
         sealed({card(0, INVENT_NO_PARENT, {tlv(0x0103, text("AB"))}, 8 + 5), end_record}),
         INVENT_ERR_FORMAT, true},
        {"TLVs short of the card",
         sealed(
             {card(0, INVENT_NO_PARENT, {tlv(0x0103, text("AB")), bytes{0x00, 0x00}}), end_record}),
         INVENT_ERR_FORMAT, true},
        {"record length 0", sealed({record(0x0002, {}, 0), end_record}), INVENT_ERR_FORMAT, true},
        {"record length 3", sealed({record(0x0002, {}, 3), end_record}), INVENT_ERR_FORMAT, true},
        {"card record length 6", sealed({card(0, INVENT_NO_PARENT, {}, 6), end_record}),
         INVENT_ERR_FORMAT, true},
        {"record past the buffer", sealed({card(0, INVENT_NO_PARENT, {}, 200), end_record}),
         INVENT_ERR_FORMAT, true},
        {"no end record", sealed({card(0, INVENT_NO_PARENT)}), INVENT_ERR_FORMAT, true},
        {"end record cut short", sealed({card(0, INVENT_NO_PARENT), bytes{0xFF, 0xFF}}),
         INVENT_ERR_FORMAT, true},
        {"no record at all", sealed({}), INVENT_ERR_FORMAT, true},
        {"length field 0, CRC 0", unchecked, INVENT_ERR_FORMAT, true},
        {"length field 12", header_only, INVENT_ERR_FORMAT, true},
        // A sound card before an unsound one is not loaded either.
        {"sound card, then card 9",
         sealed({card(1, INVENT_NO_PARENT, {tlv(0x0103, text("XY"))}), card(9, 1), end_record}),
         INVENT_ERR_FORMAT, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding alters the buffer, so each case works on a copy and c.image stays the reference
        // for the comparison below.
        bytes image = c.image;
        card_table cards = stained_table();
        const card_table before = cards;
        EXPECT_EQ(decode(image, cards), c.rc);
        // The stained bytes, padding included, are left as they were.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        EXPECT_EQ(std::memcmp(cards.data(), before.data(), sizeof cards), 0);
        // Comparing the whole buffer, not just the CRC field, also proves that the decoder changed
        // nothing else. The fill is in range because cases shorter than 12 bytes have crc_zeroed
        // false.
        bytes expected = c.image;
        if (c.crc_zeroed)
            std::fill(expected.begin() + 8, expected.begin() + 12, 0x00);
        EXPECT_EQ(image, expected);
    }
}

// A length field beyond the buffer leaves only the magic under the check.
TEST(InventDecode, LengthBeyondBufferFailsTheCrc)
{
    bytes image = base_card_image;
    card_table cards{};
    // The image is 36 bytes long and its header says so, but the decoder is shown only 35.
    EXPECT_EQ(decode(image, cards, image.size() - 1), INVENT_ERR_CRC);
    EXPECT_EQ(crc_of(image), bytes(4, 0x00));
    EXPECT_FALSE(cards[0].in_use);
}

TEST(InventDecode, LoadsCardsAndZeroesTheCrcBytes)
{
    bytes image = base_card_image;
    card_table cards{};
    ASSERT_EQ(decode(image, cards), INVENT_OK);
    EXPECT_EQ(crc_of(image), bytes(4, 0x00));
    const invent_card &c = cards[0];
    EXPECT_TRUE(c.in_use);
    EXPECT_EQ(c.number, 0);
    EXPECT_EQ(c.parent, INVENT_NO_PARENT);
    // Comes from the decode argument; nothing in the image carries it.
    EXPECT_EQ(c.owner, owner);
    EXPECT_TRUE(c.slots[0].in_use);
    EXPECT_EQ(c.slots[0].type, INVENT_TLV_CARD_TYPE);
    // A slot's length counts data bytes only: the image's field holds 5, of which 4 are the TLV's
    // own type and length.
    EXPECT_EQ(c.slots[0].length, 1);
    EXPECT_EQ(c.slots[0].data[0], INVENT_CARD_BASE);
    EXPECT_EQ(c.slots[1].type, INVENT_TLV_SERIAL);
    EXPECT_EQ(bytes(c.slots[1].data, c.slots[1].data + c.slots[1].length), text("XY1"));
    // TLVs fill the slots in image order from slot 0, so with two TLVs the third slot is never
    // touched.
    EXPECT_FALSE(c.slots[2].in_use);
    for (int n = 1; n < INVENT_MAX_CARDS; ++n)
        EXPECT_FALSE(cards[n].in_use) << n;

    // The CRC bytes are zero now: the same buffer no longer passes.
    EXPECT_EQ(decode(image, cards), INVENT_ERR_CRC);
}

TEST(InventDecode, AcceptedOddities)
{
    // In the unknown-record case the skipped record is 9 bytes long, so card 1 starts at the odd
    // offset 29 and the decoder must read fields at any alignment. The card after the end record
    // has length 0, which would be rejected if it were read. Card 2 names parent 0, which is not
    // in the image: a missing parent is no reason to reject.
    static const struct {
        const char *name;
        bytes image;
        int cards_in_use;
    } cases[] = {
        {"empty inventory", empty_image, 0},
        {"reserved byte set", sealed({card(2, 0), end_record}, header(0x01, 0x5A)), 1},
        {"unknown record stepped over",
         sealed(
             {card(0, INVENT_NO_PARENT), record(0x0002, {1, 2, 3, 4, 5}), card(1, 0), end_record}),
         2},
        {"records after the end record are not read",
         sealed({end_record, card(0, INVENT_NO_PARENT, {}, 0)}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes image = c.image;
        card_table cards{};
        EXPECT_EQ(decode(image, cards), INVENT_OK);
        int in_use = 0;
        for (const invent_card &k : cards)
            in_use += k.in_use;
        EXPECT_EQ(in_use, c.cards_in_use);
    }
}

TEST(InventDecode, LongTlvKeeps96BytesAndStepsByItsFullLength)
{
    // Each byte holds its own index, so the comparison shows that the first 96 bytes are kept, not
    // some other stretch.
    bytes value(146, 0x00);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<uint8_t>(i);
    bytes image = sealed(
        {card(4, INVENT_NO_PARENT, {tlv(0x0103, value), tlv(0x0107, text("TAG"))}), end_record});
    ASSERT_EQ(load_length(image), 150u + 7u + 8u + 16u);
    card_table cards{};
    ASSERT_EQ(decode(image, cards), INVENT_OK);
    const invent_tlv &cut = cards[4].slots[0];
    EXPECT_EQ(cut.length, INVENT_MAX_TLV_DATA);
    EXPECT_EQ(bytes(cut.data, cut.data + cut.length), bytes(value.begin(), value.begin() + 96));
    // The serial TLV covers 150 bytes in the image. A decoder that stepped by the shortened
    // length, 4 + 96, would land inside the value and take its bytes for a TLV header.
    const invent_tlv &next = cards[4].slots[1];
    EXPECT_EQ(next.type, INVENT_TLV_SERVICE_TAG);
    EXPECT_EQ(bytes(next.data, next.data + next.length), text("TAG"));
}

// Cards the image names are set from it; other cards, and slots beyond the
// image's TLVs, keep what they held.
TEST(InventDecode, MergesOverTheTable)
{
    // Decoding overlays the table and does not clear it, so a caller that wants only the image's
    // content must start from a zeroed table. Slot 0 is replaced here while slots 1 and 2 keep
    // their old types and stay in use.
    card_table cards{};
    cards[0].in_use = 1;
    cards[0].parent = 6;
    for (int s = 0; s < 3; ++s) {
        cards[0].slots[s].in_use = 1;
        cards[0].slots[s].type = static_cast<uint16_t>(0x0300 + s);
        cards[0].slots[s].length = 1;
    }
    cards[5].in_use = 1;
    cards[5].owner = 9;
    cards[6].slots[0].type = 0x0104; // a card not in use keeps its slots too

    bytes image = sealed({card(0, INVENT_NO_PARENT, {tlv(0x0103, text("SN"))}), end_record});
    ASSERT_EQ(decode(image, cards), INVENT_OK);
    EXPECT_EQ(cards[0].parent, INVENT_NO_PARENT);
    EXPECT_EQ(cards[0].slots[0].type, INVENT_TLV_SERIAL);
    EXPECT_EQ(cards[0].slots[1].type, 0x0301);
    EXPECT_TRUE(cards[0].slots[1].in_use);
    EXPECT_EQ(cards[0].slots[2].type, 0x0302);
    EXPECT_TRUE(cards[5].in_use);
    EXPECT_EQ(cards[5].owner, 9u);
    EXPECT_FALSE(cards[6].in_use);
    EXPECT_EQ(cards[6].slots[0].type, 0x0104);
}

// Images damaged at random and sealed again, so that every record check is
// reached: whatever the bytes, the decoder stays inside the buffer (an exact
// heap copy, which ASan builds watch) and inside the table (guards around it).
TEST(InventDecode, DamagedImagesStayInBounds)
{
    // The guards sit directly on both sides of the table, so a write just outside it changes a
    // 0xC3 byte.
    struct guarded {
        uint8_t before[64];
        card_table cards;
        uint8_t after[64];
    };
    // The base reaches the decoder's different branches: several TLVs in a card, one with 120 data
    // bytes that must be cut, a child card, an unknown record to step over, and a card without
    // TLVs.
    bytes base = sealed({card(0, INVENT_NO_PARENT,
                              {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_BASE}),
                               tlv(INVENT_TLV_SERIAL, text("XY0000001")),
                               tlv(INVENT_TLV_MAX_EIRP, bytes(120, '3'), 124)}),
                         card(1, 0, {tlv(INVENT_TLV_RADIO_5G_SN, text("XY0000002"))}),
                         record(0x0002, {1, 2, 3}), card(7, 1), end_record});
    // The fixed seed makes each run repeat the same sequence, so a reported round number can be
    // reproduced.
    uint32_t x = 0xC0FFEEu;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        bytes image = base;
        for (int k = 1 + int(next() % 4); k > 0; --k) {
            // Damage starts after the header, at offsets 12 to 201 of the 202-byte base.
            size_t at = INVENT_HEADER_SIZE + next() % (image.size() - INVENT_HEADER_SIZE);
            image[at] = static_cast<uint8_t>(next() >> 24);
        }
        // The new size runs from the bare header up to the full image, so cuts can fall inside a
        // record, a TLV or the end record.
        image.resize(INVENT_HEADER_SIZE + next() % (image.size() - INVENT_HEADER_SIZE + 1));
        // sealed() puts a fresh header in front of the damaged records and computes length and CRC
        // anew. Magic, version and CRC are therefore right in every round, which is why only
        // INVENT_OK and INVENT_ERR_FORMAT are accepted below.
        image = sealed({bytes(image.begin() + INVENT_HEADER_SIZE, image.end())});
        std::vector<uint8_t> copy(image); // exactly the image's size
        guarded g;
        std::memset(&g, 0xC3, sizeof g);
        int32_t rc = apdesc::invent_decode_image(copy, g.cards, owner);
        ASSERT_TRUE(rc == INVENT_OK || rc == INVENT_ERR_FORMAT) << "round " << round;
        ASSERT_EQ(bytes(g.before, g.before + 64), bytes(64, 0xC3)) << "round " << round;
        ASSERT_EQ(bytes(g.after, g.after + 64), bytes(64, 0xC3)) << "round " << round;
        // A slot is either written with a length within its data array or still carries the stain,
        // which reads as 0xC3C3 in a 16-bit field.
        for (const invent_card &c : g.cards)
            for (const invent_tlv &t : c.slots)
                ASSERT_TRUE(t.length <= INVENT_MAX_TLV_DATA || t.length == 0xC3C3);
        accepted += rc == INVENT_OK;
    }
    // Without a single accepted image the rounds would exercise rejection only and never the
    // writes into the table.
    EXPECT_GT(accepted, 0) << "some damaged images are still sound";
}

// ---- Encoding ------------------------------------------------------------

void set_slot(invent_card &c, int slot, uint16_t type, const bytes &value)
{
    // The copy has no bounds check: a value must not exceed INVENT_MAX_TLV_DATA bytes.
    c.slots[slot].in_use = 1;
    c.slots[slot].type = type;
    c.slots[slot].length = static_cast<uint16_t>(value.size());
    std::memcpy(c.slots[slot].data, value.data(), value.size());
}

// Slot 1 stays empty between two used slots, and the encoder must close the gap: type and serial
// follow each other in base_card_image. Slot positions therefore do not survive a round trip; this
// serial sits in slot 2 and decodes into slot 1.
card_table base_card_table()
{
    card_table t{};
    t[0].in_use = 1;
    t[0].parent = INVENT_NO_PARENT;
    set_slot(t[0], 0, INVENT_TLV_CARD_TYPE, {INVENT_CARD_BASE});
    set_slot(t[0], 2, INVENT_TLV_SERIAL, text("XY1"));
    set_slot(t[0], 3, INVENT_TLV_OEM, text("not in use"));
    // Type, length and data stay filled in, so only the in_use flag can keep this slot out of the
    // image.
    t[0].slots[3].in_use = 0;
    t[3].parent = 0; // not in use: not written
    set_slot(t[3], 0, INVENT_TLV_SERIAL, text("hidden"));
    return t;
}

// Every card, every slot, every data byte: the largest image there is.
card_table full_table()
{
    card_table t{};
    for (int n = 0; n < INVENT_MAX_CARDS; ++n) {
        t[n].in_use = 1;
        t[n].number = static_cast<uint16_t>(n);
        t[n].parent = n == 0 ? INVENT_NO_PARENT : static_cast<uint16_t>(n - 1);
        for (int s = 0; s < INVENT_MAX_TLVS; ++s) {
            // The fill differs by card and slot, for example 0x23 for card 2, slot 3, so data that
            // lands in the wrong place fails the round trip.
            bytes value(INVENT_MAX_TLV_DATA, static_cast<uint8_t>(n * 16 + s));
            set_slot(t[n], s, static_cast<uint16_t>(0x0100 + s), value);
        }
    }
    return t;
}

TEST(InventEncode, GoldenImages)
{
    // `number` is left at 0, yet the expected image says card 7: the encoder writes the table
    // index, not the field. Parent 2 is written as it stands although card 2 is not in use.
    card_table one_empty_card{};
    one_empty_card[7].in_use = 1;
    one_empty_card[7].parent = 2;
    const bytes empty_card_image =
        sealed({bytes{0x00, 0x01, 0x00, 0x08, 0x00, 0x07, 0x00, 0x02}, end_record});

    static const struct {
        const char *name;
        card_table cards;
        bytes image;
    } cases[] = {
        {"no card", card_table{}, empty_image},
        {"base card", base_card_table(), base_card_image},
        {"card without TLVs", one_empty_card, empty_card_image},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The eight spare bytes show that the encoder accepts a larger buffer and ends at the
        // image's own length.
        bytes buf(c.image.size() + 8, 0xEE);
        const card_table before = c.cards;
        ASSERT_EQ(apdesc::invent_encode_image(c.cards, buf), INVENT_OK);
        EXPECT_EQ(bytes(buf.begin(), buf.begin() + long(c.image.size())), c.image);
        EXPECT_EQ(bytes(buf.begin() + long(c.image.size()), buf.end()), bytes(8, 0xEE))
            << "bytes after the end record are left alone";
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): padding included
        EXPECT_EQ(std::memcmp(c.cards.data(), before.data(), sizeof before), 0);
    }
}

TEST(InventEncode, RoundTripOfTheLargestImage)
{
    const card_table cards = full_table();
    // The buffer has exactly the maximum size, so success together with the length check below
    // shows that the constant is neither too small nor too large for a full table.
    bytes buf(INVENT_MAX_IMAGE_SIZE);
    ASSERT_EQ(apdesc::invent_encode_image(cards, buf), INVENT_OK);
    EXPECT_EQ(load_length(buf), uint32_t{INVENT_MAX_IMAGE_SIZE});

    card_table back{};
    ASSERT_EQ(apdesc::invent_decode_image(buf, back, owner), INVENT_OK);
    for (int n = 0; n < INVENT_MAX_CARDS; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(back[n].in_use);
        // Holds because full_table() sets each card's number to its index.
        EXPECT_EQ(back[n].number, n);
        EXPECT_EQ(back[n].parent, cards[n].parent);
        for (int s = 0; s < INVENT_MAX_TLVS; ++s) {
            EXPECT_EQ(back[n].slots[s].type, cards[n].slots[s].type);
            EXPECT_EQ(back[n].slots[s].length, INVENT_MAX_TLV_DATA);
            EXPECT_EQ(
                std::memcmp(back[n].slots[s].data, cards[n].slots[s].data, INVENT_MAX_TLV_DATA), 0);
        }
    }
}

// Too small a buffer: -5, and not a byte written past its end (a guard
// region follows the buffer; ASan builds see the exact size too).
TEST(InventEncode, NoRoomNeverWritesPastTheBuffer)
{
    card_table one_tlv{};
    one_tlv[0].in_use = 1;
    set_slot(one_tlv[0], 0, INVENT_TLV_SERIAL, text("XY1")); // image 12 + 8 + 7 + 4 = 31

    // Each size stops just short of some piece. For one_tlv the header and card header end at 20
    // and the TLV at 27: 26 cuts the TLV by one byte, 27 leaves nothing for the end record, and 30
    // leaves 3 of its 4 bytes. In the last case the buffer ends 54 bytes into the final 100-byte
    // TLV.
    static const struct {
        const char *name;
        card_table cards;
        size_t size;
    } cases[] = {
        {"no room for the header", card_table{}, 11},
        {"no room for the end record", card_table{}, 15},
        {"no room for the card header", one_tlv, 16},
        {"no room for the TLV", one_tlv, 26},
        {"TLV ends at the end of the buffer", one_tlv, 27},
        {"no room for the end record after a card", one_tlv, 30},
        {"largest image one byte short", full_table(), INVENT_MAX_IMAGE_SIZE - 1},
        {"largest image, last TLV cut", full_table(), INVENT_MAX_IMAGE_SIZE - 50},
    };
    constexpr size_t guard = 32;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes buf(c.size + guard, 0xA5);
        std::vector<uint8_t> exact(c.size);
        // The encoder is told only c.size, so the remaining 32 bytes are the guard.
        EXPECT_EQ(apdesc::invent_encode_image(c.cards, {buf.data(), c.size}), INVENT_ERR_NO_ROOM);
        EXPECT_EQ(bytes(buf.begin() + long(c.size), buf.end()), bytes(guard, 0xA5));
        EXPECT_EQ(apdesc::invent_encode_image(c.cards, exact), INVENT_ERR_NO_ROOM);
    }
    // One byte more than the failing size of 30, which pins the limit from both sides.
    bytes exact(31);
    EXPECT_EQ(apdesc::invent_encode_image(one_tlv, exact), INVENT_OK) << "exactly enough room";
}

} // namespace
