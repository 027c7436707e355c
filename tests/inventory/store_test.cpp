// The store's operations: result codes, side effects, and the life of the
// cards across openings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "image_bytes.hpp"
#include "support.hpp"

namespace {

using namespace apdesc::test;

// What the callbacks saw, and what they answer.
struct storage {
    bytes stored; // copied into the buffer by a read
    int reads = 0;
    int writes = 0;
    // Handed back by read_cb as it is. The bytes are copied whatever this says, so a test can
    // combine a reported failure with a good image.
    int32_t read_result = 0;
    int32_t write_result = 0;
    // Set by both callbacks, so it and last_size describe whichever call came last.
    uint8_t *last_buffer = nullptr;
    uint32_t last_size = 0;
    bytes written; // the whole buffer as the write received it
};
// Global because the callbacks receive only a buffer and a size, with no pointer through which a
// test could pass its own state.
storage store_io;

int32_t read_cb(uint8_t *buffer, uint32_t size)
{
    ++store_io.reads;
    store_io.last_buffer = buffer;
    store_io.last_size = size;
    // Copies the shorter of the two lengths. A short image leaves the rest of the buffer as it
    // was, and an empty one leaves all of it, which the test of a second init relies on.
    std::memcpy(buffer, store_io.stored.data(), std::min<size_t>(size, store_io.stored.size()));
    return store_io.read_result;
}

int32_t write_cb(uint8_t *buffer, uint32_t size)
{
    ++store_io.writes;
    store_io.last_buffer = buffer;
    store_io.last_size = size;
    // Takes a copy, since the store's buffer is reused by the next load or save.
    store_io.written.assign(buffer, buffer + size);
    return store_io.write_result;
}

std::string cat(const bytes &b)
{
    // Built from a range and not from a C string, so zero bytes stay in the result, as the test
    // with the values 0 to 95 needs.
    return std::string(b.begin(), b.end());
}

// Opens an inventory over a 256-byte buffer with the recording callbacks. Most checks go through
// value(), which looks up one TLV, or through saved(), which turns the whole card table into bytes
// that can be compared.
class InventStore : public testing::Test {
  protected:
    void SetUp() override
    {
        // Clears the counters, the answers and the image that an earlier test in the same process
        // may have left in the global.
        store_io = storage{};
        buf.assign(256, 0x00);
        ASSERT_EQ(
            invent_setup(buf.data(), static_cast<uint32_t>(buf.size()), read_cb, write_cb, &h),
            INVENT_OK);
        // Zero must not be a valid handle, because the tests use it as a foreign one.
        ASSERT_NE(h, 0u);
    }

    // The value of a TLV, or "<rc>" when the lookup fails.
    std::string value(uint32_t card, uint16_t type, uint32_t capacity = 96)
    {
        uint8_t out[128] = {};
        // Goes in as the room available and comes back as the number of bytes copied. Capacities
        // passed to this helper must not exceed the 128 bytes of out.
        uint32_t len = capacity;
        int32_t rc = invent_get_card_tlv(h, card, type, out, &len);
        if (rc != INVENT_OK)
            return std::string("<").append(std::to_string(rc)).append(">");
        // The length has to be given, as the lookup writes no terminator and a value may contain
        // zero bytes.
        return std::string(reinterpret_cast<char *>(out), len);
    }

    // Saves and returns the image the write callback received.
    bytes saved()
    {
        // Calls the real save, so it adds one to store_io.writes and overwrites buf. Tests that
        // count writes must take that into account.
        EXPECT_EQ(invent_save(h), 0);
        bytes image = store_io.written;
        // The callback receives all 256 bytes, so the copy is cut to the image's own length before
        // it is compared with the short expected images.
        image.resize(load_length(image));
        return image;
    }

    // Loads `image` through the read callback; the init result.
    int32_t load(const bytes &image)
    {
        store_io.stored = image;
        // A result of 1 means the image was accepted, 0 that it was rejected, and a negative value
        // that the handle was refused.
        return invent_init(h);
    }

    bytes buf;
    invent_handle h = 0;
};

TEST_F(InventStore, SetupOpensOnceAndHandsOutTheSameHandle)
{
    invent_handle other = 0xABCD;
    // The arguments are valid, so the refusal can only come from the inventory that the fixture
    // opened.
    EXPECT_EQ(invent_setup(buf.data(), 16, read_cb, write_cb, &other), INVENT_ERR_TOO_MANY);
    EXPECT_EQ(other, 0xABCDu) << "out untouched while open";
    EXPECT_EQ(store_io.reads + store_io.writes, 0) << "setup calls no callback";

    EXPECT_EQ(invent_delete_inventory(h), INVENT_OK);
    EXPECT_EQ(invent_setup(buf.data(), 16, read_cb, write_cb, &other), INVENT_OK);
    // Reopening gives the same number again, so a copy of the handle kept from before the close
    // works once more.
    EXPECT_EQ(other, h);
}

// Uses no fixture, because an inventory that is already open would be refused for that reason
// before the null arguments could matter.
TEST(InventSetup, RefusesNullArgumentsAndStaysClosed)
{
    uint8_t b[16];
    // An arbitrary mark that shows whether a refused setup wrote to the output.
    invent_handle h = 0x55;
    static const struct {
        const char *name;
        uint8_t *buffer;
        invent_read_fn read;
        invent_write_fn write;
        // False passes a null pointer for the handle itself.
        bool out;
    } cases[] = {
        {"buffer", nullptr, read_cb, write_cb, true},
        {"read", b, nullptr, write_cb, true},
        {"write", b, read_cb, nullptr, true},
        {"out", b, read_cb, write_cb, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invent_setup(c.buffer, 16, c.read, c.write, c.out ? &h : nullptr),
                  INVENT_ERR_NOT_FOUND);
        EXPECT_EQ(h, 0x55u);
    }
    // A refused setup must not count as an opening, or this call would answer INVENT_ERR_TOO_MANY.
    EXPECT_EQ(invent_setup(b, 16, read_cb, write_cb, &h), INVENT_OK) << "still closed";
}

// Every operation refuses a handle that is not the open inventory's with -8
// and changes nothing.
TEST_F(InventStore, ForeignHandlesAreRefused)
{
    ASSERT_EQ(invent_set_card(h, 1, INVENT_CARD_RADIO, 0), INVENT_OK);
    const bytes before = saved();
    // Read after saved(), which itself writes once, so that the check below sees only writes made
    // by the refused operations.
    const int writes = store_io.writes;

    uint8_t out[8] = {0x11, 0x22};
    uint32_t len = 8;
    // Each entry would have an effect with the right handle: card 1 exists, and the arguments are
    // valid. The handle is thus the only reason for a refusal.
    const std::function<int32_t(invent_handle)> ops[] = {
        [](invent_handle x) { return invent_init(x); },
        [](invent_handle x) { return invent_save(x); },
        [](invent_handle x) { return invent_set_card(x, 2, INVENT_CARD_CPU, 0); },
        [](invent_handle x) { return invent_del_card(x, 1); },
        [](invent_handle x) { return invent_add_tlv(x, 1, INVENT_TLV_SERIAL, "S", 1); },
        [](invent_handle x) { return invent_remove_tlv(x, 1, INVENT_TLV_CARD_TYPE); },
        [&](invent_handle x) { return invent_get_card_tlv(x, 1, INVENT_TLV_CARD_TYPE, out, &len); },
        [](invent_handle x) { return invent_adopt_inventory(x, x, 0, 1); },
        [](invent_handle x) { return invent_orphan_inventory(x); },
        [](invent_handle x) { return invent_delete_inventory(x); },
    };
    // Zero, a neighbour of the valid handle and its bitwise complement, which differs from it in
    // every bit.
    for (invent_handle bad : {invent_handle{0}, h + 1, ~h}) {
        for (size_t i = 0; i < std::size(ops); ++i) {
            SCOPED_TRACE(testing::Message() << "handle " << bad << ", operation " << i);
            EXPECT_EQ(ops[i](bad), INVENT_ERR_NOT_FOUND);
        }
    }
    // A foreign handle leaves the length alone, unlike a card that is not in use, for which the
    // length becomes 0.
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(store_io.reads, 0);
    EXPECT_EQ(store_io.writes, writes);
    EXPECT_EQ(saved(), before);

    // Closed, the handle that was good is refused as well.
    ASSERT_EQ(invent_delete_inventory(h), INVENT_OK);
    // The list includes invent_delete_inventory, so this also shows that closing twice is refused.
    for (size_t i = 0; i < std::size(ops); ++i) {
        SCOPED_TRACE(testing::Message() << "closed, operation " << i);
        EXPECT_EQ(ops[i](h), INVENT_ERR_NOT_FOUND);
    }
    EXPECT_EQ(len, 8u);
}

// Card numbers beyond the table are refused by every operation taking one.
TEST_F(InventStore, CardNumbersOfEightOrMoreAreRefused)
{
    // The large numbers catch a check made after narrowing: 0x10000 cut to 16 bits would be card 0
    // and would be accepted.
    for (uint32_t card : {8u, 9u, 0xFFFEu, 0x10000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(card);
        uint8_t out[4] = {0x11};
        uint32_t len = 4;
        EXPECT_EQ(invent_set_card(h, card, INVENT_CARD_BASE, INVENT_NO_PARENT),
                  INVENT_ERR_NOT_FOUND);
        EXPECT_EQ(invent_del_card(h, card), INVENT_ERR_NOT_FOUND);
        EXPECT_EQ(invent_add_tlv(h, card, INVENT_TLV_SERIAL, "S", 1), INVENT_ERR_NOT_FOUND);
        EXPECT_EQ(invent_remove_tlv(h, card, INVENT_TLV_SERIAL), INVENT_ERR_NOT_FOUND);
        EXPECT_EQ(invent_get_card_tlv(h, card, INVENT_TLV_SERIAL, out, &len), INVENT_ERR_NOT_FOUND);
        EXPECT_EQ(len, 0u) << "answered like a card not in use";
        // invent_adopt_inventory takes a 16-bit card number, so larger values cannot be passed
        // without the cast changing them. 0xFFFF is left to the adoption test, where it stands for
        // no parent.
        if (card <= 0xFFFEu) {
            EXPECT_EQ(invent_adopt_inventory(h, h, 0, static_cast<uint16_t>(card)),
                      INVENT_ERR_NOT_FOUND);
        }
    }
    // No refused call may have brought a card into use or changed one, so the saved image holds no
    // card.
    EXPECT_EQ(saved(), empty_image);
}

TEST_F(InventStore, InitLoadsThroughTheReadCallback)
{
    EXPECT_EQ(load(base_card_image), 1);
    EXPECT_EQ(store_io.reads, 1);
    EXPECT_EQ(store_io.last_buffer, buf.data());
    EXPECT_EQ(store_io.last_size, buf.size());
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "XY1");
    EXPECT_EQ(value(0, INVENT_TLV_CARD_TYPE), "\x01");
    // The load clears the four CRC bytes in the caller's buffer. That buffer therefore no longer
    // passes the check if it is loaded again without a fresh read.
    EXPECT_EQ(bytes(buf.begin() + 8, buf.begin() + 12), bytes(4, 0x00)) << "CRC bytes zeroed";
}

TEST_F(InventStore, ReadCallbackFailureIsLeftToTheImageCheck)
{
    // The callback reports a failure but still delivers a good image, and the load succeeds: the
    // content decides, not the callback's result.
    store_io.read_result = -1;
    EXPECT_EQ(load(base_card_image), 1);
}

TEST_F(InventStore, RejectedImagePrintsWhyAndKeepsTheCards)
{
    bytes version2 = base_card_image;
    // The CRC is not recomputed for the changed byte, yet the expected message is about the
    // format, not the CRC.
    version2[6] = 0x02;
    bytes bad_crc = base_card_image;
    // Inverts the last of the four CRC bytes at offsets 8 to 11 and leaves everything else valid.
    bad_crc[11] ^= 0xFF;
    static const struct {
        const char *name;
        bytes image;
        const char *line;
    } cases[] = {
        {"all zero", bytes(32, 0x00),
         "Inventory uninitialized - setting up empty inventory: Bad magic number\n"},
        {"version 2", version2,
         "Inventory uninitialized - setting up empty inventory: Unknown format\n"},
        {"bad CRC", bad_crc, "Inventory uninitialized - setting up empty inventory: Bad CRC\n"},
        {"card 8", sealed({card(8, INVENT_NO_PARENT), end_record}),
         "Inventory uninitialized - setting up empty inventory: Unknown format\n"},
    };
    // Gives the table something to lose, so a rejected image that cleared or partly changed the
    // cards would show in the comparison.
    ASSERT_EQ(invent_set_card(h, 2, INVENT_CARD_RADIO, 0), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 2, INVENT_TLV_RADIO_5G_SN, "R5", 2), INVENT_OK);
    const bytes before = saved();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = capture_stdout([&] { EXPECT_EQ(load(c.image), 0); });
        EXPECT_EQ(out, c.line);
        // Despite the printed words about an empty inventory, the cards are as before. The save
        // also overwrites the rejected bytes, and the next load then copies its own image in.
        EXPECT_EQ(saved(), before);
    }
}

// The manufacturing readers depend on this: a second load of the same buffer
// fails the CRC and leaves the table as the first load and later edits made it.
TEST_F(InventStore, SecondInitOfTheSameBufferFailsAndKeepsTheCards)
{
    store_io.stored = base_card_image;
    std::string first = capture_stdout([&] { EXPECT_EQ(invent_init(h), 1); });
    EXPECT_EQ(first, "");
    // Changes the card table only. The buffer still holds the first image, without this TLV and
    // with its CRC bytes zeroed.
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_COUNTRY, "CCODE-US", 8), INVENT_OK);

    // Reopen over the same buffer, whose read now copies nothing.
    ASSERT_EQ(invent_delete_inventory(h), INVENT_OK);
    ASSERT_EQ(invent_setup(buf.data(), static_cast<uint32_t>(buf.size()), read_cb, write_cb, &h),
              INVENT_OK);
    // With nothing to copy, the read leaves buf as the first load left it, and the check meets the
    // zeroed CRC.
    store_io.stored.clear();
    std::string second = capture_stdout([&] { EXPECT_EQ(invent_init(h), 0); });
    EXPECT_EQ(second, "Inventory uninitialized - setting up empty inventory: Bad CRC\n");
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "XY1");
    // This TLV was never in an image, so finding it proves that the table survived both the
    // reopening and the failed load.
    EXPECT_EQ(value(0, INVENT_TLV_COUNTRY), "CCODE-US");
}

// Cards the image does not name keep their state; a named card keeps the
// slots beyond the image's TLVs.
TEST_F(InventStore, InitMergesOverTheCards)
{
    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_CPU, 5), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_OEM, "old", 3), INVENT_OK);   // slot 1
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_MODEL, "M-1", 3), INVENT_OK); // slot 2
    ASSERT_EQ(invent_set_card(h, 3, INVENT_CARD_RADIO, 0), INVENT_OK);
    // The image fills slots 0 and 1 of card 0 and leaves slot 2 alone: CPU becomes Base, the OEM
    // text gives way to the serial, and the model stays.
    ASSERT_EQ(load(base_card_image), 1); // card 0: Type, Serial
    EXPECT_EQ(value(0, INVENT_TLV_CARD_TYPE), "\x01");
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "XY1");
    EXPECT_EQ(value(0, INVENT_TLV_OEM), "<-8>") << "slot 1 now holds the serial";
    EXPECT_EQ(value(0, INVENT_TLV_MODEL), "M-1");
    EXPECT_EQ(value(3, INVENT_TLV_CARD_TYPE), "\x03");
}

TEST_F(InventStore, SaveHandsTheWholeBufferToTheWriteCallback)
{
    // Neither 0 nor an error code of the store, so it can only have come from the callback.
    store_io.write_result = 7;
    EXPECT_EQ(invent_save(h), 7);
    EXPECT_EQ(store_io.writes, 1);
    EXPECT_EQ(store_io.last_buffer, buf.data());
    EXPECT_EQ(store_io.last_size, buf.size());
    // Only the first 16 bytes form the empty image. The callback still gets all 256, because the
    // size passed on is that of the buffer.
    EXPECT_EQ(bytes(store_io.written.begin(), store_io.written.begin() + 16), empty_image);

    store_io.write_result = -3;
    EXPECT_EQ(invent_save(h), -3) << "a failing write is passed on as it came";

    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_SERIAL, "XY1", 3), INVENT_OK);
    store_io.write_result = 0;
    EXPECT_EQ(saved(), base_card_image);
}

TEST(InventSave, NoRoomDoesNotCallTheWriteCallback)
{
    store_io = storage{};
    // The store is told about 16 bytes, and the 8 behind them are guards that must keep their
    // 0xA5.
    bytes b(16 + 8, 0xA5);
    invent_handle h = 0;
    ASSERT_EQ(invent_setup(b.data(), 16, read_cb, write_cb, &h), INVENT_OK);
    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT), INVENT_OK);
    // An image without cards already takes all 16 bytes, so a single card is too much. The store
    // reports this itself, before anything reaches the callback.
    EXPECT_EQ(invent_save(h), INVENT_ERR_NO_ROOM);
    EXPECT_EQ(store_io.writes, 0);
    EXPECT_EQ(bytes(b.begin() + 16, b.end()), bytes(8, 0xA5));
    ASSERT_EQ(invent_del_card(h, 0), INVENT_OK);
    // Without the card the image fits exactly, which shows that a buffer filled to its last byte
    // is accepted.
    EXPECT_EQ(invent_save(h), 0) << "the cards were not changed by the failed save";
    EXPECT_EQ(bytes(b.begin(), b.begin() + 16), empty_image);
}

TEST_F(InventStore, SetCardPutsTheTypeInTheFirstSlotOnly)
{
    EXPECT_EQ(invent_set_card(h, 3, INVENT_CARD_RADIO, 0), INVENT_OK);
    uint8_t out[96];
    uint32_t len = 96;
    EXPECT_EQ(invent_get_card_tlv(h, 3, INVENT_TLV_CARD_TYPE, out, &len), INVENT_OK);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(out[0], 0x03);

    ASSERT_EQ(invent_add_tlv(h, 3, INVENT_TLV_SERIAL, "SN3", 3), INVENT_OK);
    // Changes the type and the parent of a card already in use. The serial in slot 1 must survive,
    // as only slot 0 is rewritten.
    EXPECT_EQ(invent_set_card(h, 3, INVENT_CARD_ANTENNA, 1), INVENT_OK);
    EXPECT_EQ(value(3, INVENT_TLV_CARD_TYPE), "\x07");
    EXPECT_EQ(value(3, INVENT_TLV_SERIAL), "SN3");
    const bytes expected = sealed(
        {card(3, 1, {tlv(INVENT_TLV_CARD_TYPE, {0x07}), tlv(INVENT_TLV_SERIAL, text("SN3"))}),
         end_record});
    EXPECT_EQ(saved(), expected);
}

TEST_F(InventStore, AddTlvReplacesFillsAndCuts)
{
    ASSERT_EQ(invent_set_card(h, 1, INVENT_CARD_CPU, INVENT_NO_PARENT), INVENT_OK);
    // 200 bytes are stored as 96.
    bytes big(200);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    // The cut is not reported: the caller gets INVENT_OK whether or not the value fitted.
    EXPECT_EQ(invent_add_tlv(h, 1, INVENT_TLV_MODEL, big.data(), 200), INVENT_OK);
    EXPECT_EQ(value(1, INVENT_TLV_MODEL), cat(bytes(big.begin(), big.begin() + 96)));

    // The same type again replaces the value in its slot.
    EXPECT_EQ(invent_add_tlv(h, 1, INVENT_TLV_OEM, "first", 5), INVENT_OK);
    // The model keeps slot 1 although it is written after the OEM text in slot 2, so it comes
    // first in the saved image, which follows slot order.
    EXPECT_EQ(invent_add_tlv(h, 1, INVENT_TLV_MODEL, "M2", 2), INVENT_OK);
    const bytes expected =
        sealed({card(1, INVENT_NO_PARENT,
                     {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_CPU}),
                      tlv(INVENT_TLV_MODEL, text("M2")), tlv(INVENT_TLV_OEM, text("first"))}),
                end_record});
    EXPECT_EQ(saved(), expected);

    // Nine more types fill the twelve slots; a thirteenth finds none.
    for (uint16_t t = 0x0400; t < 0x0409; ++t)
        ASSERT_EQ(invent_add_tlv(h, 1, t, "v", 1), INVENT_OK) << t;
    // Card type, model and OEM use three slots and the loop nine more, which makes twelve. Only a
    // type that the card already holds can still be written.
    EXPECT_EQ(invent_add_tlv(h, 1, 0x0409, "v", 1), INVENT_ERR_NO_FREE_TLV);
    EXPECT_EQ(invent_add_tlv(h, 1, INVENT_TLV_OEM, "second", 6), INVENT_OK)
        << "replacing still works";
    EXPECT_EQ(value(1, INVENT_TLV_OEM), "second");
    // A null pointer with length 0 is a valid empty value, so the call fails only for want of a
    // slot.
    EXPECT_EQ(invent_add_tlv(h, 1, INVENT_TLV_SERIAL, nullptr, 0), INVENT_ERR_NO_FREE_TLV);
    // Null with a length above 0 is refused as an argument, even though the type is present, and
    // the old value stays.
    EXPECT_EQ(invent_add_tlv(h, 1, INVENT_TLV_OEM, nullptr, 4), INVENT_ERR_NOT_FOUND);
    EXPECT_EQ(value(1, INVENT_TLV_OEM), "second");
}

TEST_F(InventStore, RemoveTlv)
{
    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_COUNTRY, "CC", 2), INVENT_OK);
    // Removing a type the card does not hold answers INVENT_ERR_NO_FREE_TLV, while looking up such
    // a type answers INVENT_ERR_NOT_FOUND.
    EXPECT_EQ(invent_remove_tlv(h, 0, INVENT_TLV_SERIAL), INVENT_ERR_NO_FREE_TLV);
    EXPECT_EQ(invent_remove_tlv(h, 0, INVENT_TLV_COUNTRY), INVENT_OK);
    EXPECT_EQ(value(0, INVENT_TLV_COUNTRY), "<-8>");
    EXPECT_EQ(invent_remove_tlv(h, 0, INVENT_TLV_COUNTRY), INVENT_ERR_NO_FREE_TLV);
    // The freed slot is the first free one again.
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_SERIAL, "XY1", 3), INVENT_OK);
    // The serial landed in slot 1, which the country code had used, so the bytes equal an image in
    // which it was added directly.
    EXPECT_EQ(saved(), base_card_image);

    // A card not in use still has its slots.
    ASSERT_EQ(invent_add_tlv(h, 5, INVENT_TLV_OEM, "o", 1), INVENT_OK);
    EXPECT_EQ(invent_remove_tlv(h, 5, INVENT_TLV_OEM), INVENT_OK);
}

TEST_F(InventStore, GetCardTlvCapacityAndMisses)
{
    ASSERT_EQ(invent_set_card(h, 2, INVENT_CARD_RADIO, 0), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 2, INVENT_TLV_SERIAL, "ABCDEF", 6), INVENT_OK);

    static const struct {
        const char *name;
        uint32_t card;
        uint16_t type;
        // Passed in as the length. The expected length afterwards is that of the copied bytes, so
        // a cut value shows as 4 and not as the stored 6.
        uint32_t capacity;
        int32_t rc;
        uint32_t length;
        const char *value; // the buffer's first bytes afterwards
    } cases[] = {
        {"cut to the capacity", 2, INVENT_TLV_SERIAL, 4, INVENT_OK, 4, "ABCD\x7F"},
        {"whole value, no terminator", 2, INVENT_TLV_SERIAL, 8, INVENT_OK, 6, "ABCDEF\x7F"},
        {"card not in use", 4, INVENT_TLV_SERIAL, 8, INVENT_ERR_NOT_FOUND, 0, "\0\x7F"},
        {"type not held", 2, INVENT_TLV_OEM, 8, INVENT_ERR_NOT_FOUND, 0, "\0\x7F"},
        {"capacity 0 leaves the buffer", 2, INVENT_TLV_SERIAL, 0, INVENT_OK, 0, "\x7F"},
        {"capacity 0, miss", 4, INVENT_TLV_SERIAL, 0, INVENT_ERR_NOT_FOUND, 0, "\x7F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[16];
        // The fill byte shows where writing stopped. A hit leaves it right behind the value, and a
        // miss with some capacity sets only the first byte to zero.
        std::memset(out, 0x7F, sizeof out);
        uint32_t len = c.capacity;
        EXPECT_EQ(invent_get_card_tlv(h, c.card, c.type, out, &len), c.rc);
        EXPECT_EQ(len, c.length);
        // Counting starts at the second byte, so that a leading NUL does not end the count.
        // "ABCD\x7F" gives 4 + 1 = 5, "\0\x7F" gives 1 + 1 = 2 and "\x7F" gives 0 + 1 = 1.
        size_t n = std::strlen(c.value + 1) + 1; // the expected bytes, a leading NUL included
        EXPECT_EQ(std::string(out, n), std::string(c.value, n));
    }
    uint32_t len = 4;
    EXPECT_EQ(invent_get_card_tlv(h, 2, INVENT_TLV_SERIAL, nullptr, &len), INVENT_ERR_NOT_FOUND);
    // With no length pointer there is nowhere to report a size, and the call must refuse without
    // writing through it.
    EXPECT_EQ(invent_get_card_tlv(h, 2, INVENT_TLV_SERIAL, nullptr, nullptr), INVENT_ERR_NOT_FOUND);
}

// A card taken out of use keeps its slots; brought back, they are saved again
// (all but the first, which the card type replaces).
TEST_F(InventStore, DeletedCardComesBackWithItsTlvs)
{
    // Starts as a CPU on purpose: the final comparison with a Base card then shows that slot 0 was
    // replaced while the serial in slot 1 was kept.
    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_CPU, INVENT_NO_PARENT), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_SERIAL, "XY1", 3), INVENT_OK);
    EXPECT_EQ(invent_del_card(h, 0), INVENT_OK);
    EXPECT_EQ(invent_del_card(h, 0), INVENT_OK) << "also when not in use";
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "<-8>");
    // The slots still hold the type and the serial, but a card that is not in use is left out of
    // the image.
    EXPECT_EQ(saved(), empty_image);
    EXPECT_EQ(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT), INVENT_OK);
    EXPECT_EQ(saved(), base_card_image);
}

TEST_F(InventStore, TlvOnACardNotInUseWaitsForTheCard)
{
    EXPECT_EQ(invent_add_tlv(h, 0, INVENT_TLV_OEM, "x", 1), INVENT_OK);      // slot 0
    EXPECT_EQ(invent_add_tlv(h, 0, INVENT_TLV_SERIAL, "XY1", 3), INVENT_OK); // slot 1
    // The add succeeded, yet the lookup answers as if the TLV did not exist, because it first
    // requires the card to be in use.
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "<-8>");
    EXPECT_EQ(saved(), empty_image);
    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT), INVENT_OK);
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "XY1");
    // set_card writes slot 0 whatever it holds, so a TLV stored there before the card came into
    // use is lost.
    EXPECT_EQ(value(0, INVENT_TLV_OEM), "<-8>") << "slot 0 became the card type";
    EXPECT_EQ(saved(), base_card_image);
}

TEST_F(InventStore, AdoptionRefusalsAndEffects)
{
    ASSERT_EQ(invent_set_card(h, 2, INVENT_CARD_RADIO, INVENT_NO_PARENT), INVENT_OK);
    const bytes before = saved();
    static const struct {
        const char *name;
        // Added to the handle to make a child that differs from the parent inventory. Only an
        // inventory adopting its own card is accepted.
        uint32_t child_delta;
        uint16_t parent_card;
        uint16_t card;
    } refused[] = {
        {"parent 0xFFFF", 0, INVENT_NO_PARENT, 2},
        {"card 0xFFFF", 0, 0, INVENT_NO_PARENT},
        {"another child", 1, 0, 2},
        {"card 8", 0, 0, 8},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invent_adopt_inventory(h, h + c.child_delta, c.parent_card, c.card),
                  INVENT_ERR_NOT_FOUND);
    }
    // Parent and child agree here, so their being equal is not enough: the handle must also be the
    // open one.
    EXPECT_EQ(invent_adopt_inventory(0, 0, 0, 2), INVENT_ERR_NOT_FOUND);
    EXPECT_EQ(saved(), before);

    EXPECT_EQ(invent_adopt_inventory(h, h, 0, 6), INVENT_OK) << "card not in use";
    // INVENT_OK for card 6 does not bring it into use, so the saved image still holds card 2
    // alone.
    EXPECT_EQ(saved(), before);

    // Sets the parent number of card 2 to 5 without needing a card 5. The link shows in the image
    // at once.
    EXPECT_EQ(invent_adopt_inventory(h, h, 5, 2), INVENT_OK) << "parent need not be in use";
    const bytes adopted =
        sealed({card(2, 5, {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_RADIO})}), end_record});
    EXPECT_EQ(saved(), adopted);
    EXPECT_EQ(invent_orphan_inventory(h), INVENT_OK);
    EXPECT_EQ(saved(), adopted) << "orphaning changes no parent";
}

TEST_F(InventStore, CardsOutliveTheOpening)
{
    ASSERT_EQ(invent_set_card(h, 0, INVENT_CARD_BASE, INVENT_NO_PARENT), INVENT_OK);
    ASSERT_EQ(invent_add_tlv(h, 0, INVENT_TLV_SERIAL, "XY1", 3), INVENT_OK);
    ASSERT_EQ(invent_delete_inventory(h), INVENT_OK);
    // A different, zeroed buffer, so nothing found after the reopening can come from the bytes of
    // the old one.
    bytes other(64, 0x00);
    ASSERT_EQ(invent_setup(other.data(), 64, read_cb, write_cb, &h), INVENT_OK);
    EXPECT_EQ(value(0, INVENT_TLV_SERIAL), "XY1");
    // No init was called after the reopening. The image is built from the card table, which
    // belongs to the store and not to one opening.
    EXPECT_EQ(saved(), base_card_image);
    EXPECT_EQ(store_io.last_buffer, other.data()) << "the new opening's buffer";
    EXPECT_EQ(inventory_init, 0);
}

} // namespace
