// The store's messages and its two listings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_bytes.hpp"
#include "support.hpp"

namespace {

using namespace apdesc::test;

// Checks the strings behind the store's result codes, then what invent_mfginfo and invent_dump
// print for small sets of cards. The listing tests share a fixture that opens an inventory with
// callbacks that do nothing, sets up cards and TLVs through the public calls, captures standard
// output and compares it whole, so a changed space or line break fails a test. The tree from
// invent_mfginfo follows the parent links from the root cards, while the flat listing from
// invent_dump goes through the cards by number and shows slots and lengths as well. The store must
// be closed and its cards unused when a test starts, because the fixture itself clears nothing.
TEST(InventError, MessagesOfTheResultCodes)
{
    static const struct {
        int32_t code;
        const char *text;
    } cases[] = {
        {INVENT_OK, "Success"},
        {INVENT_ERR_CRC, "Bad CRC"},
        {INVENT_ERR_MAGIC, "Bad magic number"},
        {INVENT_ERR_FORMAT, "Unknown format"},
        {INVENT_ERR_NO_FREE_TLV, "No free TLVs"},
        {INVENT_ERR_NO_ROOM, "No room in buffer"},
        {INVENT_ERR_NO_CARD, "No card for reparent"},
        {INVENT_ERR_TOO_MANY, "Too many inventories"},
        {INVENT_ERR_NOT_FOUND, "Not found"},
        {INVENT_ERR_IN_USE, "Handle in use"},
        {-10, "Error 10\n"},
        {1, "Error 4294967295\n"},
        {INT32_MIN, "Error 2147483648\n"},
        {INT32_MAX, "Error 2147483649\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // A code outside the table prints as its negation taken as an unsigned 32-bit number. So
        // -10 gives 10, 1 wraps to 4294967295, and INT32_MIN gives 2147483648 without a signed
        // overflow. These texts also end in a line break, which the table messages do not have.
        EXPECT_STREQ(invent_error(c.code), c.text);
    }
}

TEST(InventError, CodesOutsideTheTableShareOneScratch)
{
    const char *first = invent_error(-10);
    const char *second = invent_error(-11);
    // Compares addresses, not text: the second call has overwritten what the first pointer shows.
    // A caller that needs such a message for longer must copy it before asking for another one.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Error 11\n");
    EXPECT_EQ(invent_error(-1), invent_error(-1)) << "table messages are constants";
}

// ---- Listings -----------------------------------------------------------

int32_t no_io(uint8_t *, uint32_t)
{
    // Leaves the buffer as it is, so a test that wants an image loaded has to place it in the
    // buffer itself before calling invent_init.
    return 0;
}

// The helpers assert that each setup call succeeds, so a listing that differs points at the
// printing and not at a card or TLV that was refused.
class InventListing : public testing::Test {
  protected:
    // Setup succeeds only while no inventory is open, and this fixture has no TearDown that closes
    // one.
    void SetUp() override { ASSERT_EQ(invent_setup(buf, sizeof buf, no_io, no_io, &h), INVENT_OK); }

    void set_card(uint32_t card, uint8_t type, uint16_t parent)
    {
        ASSERT_EQ(invent_set_card(h, card, type, parent), INVENT_OK);
    }
    // Goes to the first free slot unless the card already holds the type, so the order of the add
    // calls in a test decides the order of the printed rows.
    void add(uint32_t card, uint16_t type, const bytes &value)
    {
        ASSERT_EQ(invent_add_tlv(h, card, type, value.data(), static_cast<uint32_t>(value.size())),
                  INVENT_OK);
    }
    std::string dump()
    {
        // The handle is read from the fixture when the lambda runs, so a test can close the
        // inventory and call this again to see what a stale handle prints.
        return capture_stdout([&] { invent_dump(h); });
    }
    std::string mfginfo()
    {
        return capture_stdout([&] { invent_mfginfo(h); });
    }

    // A base card with its wired MAC and serial number, a radio card under it.
    void base_and_radio()
    {
        set_card(0, INVENT_CARD_BASE, INVENT_NO_PARENT);
        add(0, INVENT_TLV_WIRED_MAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
        add(0, INVENT_TLV_SERIAL, text("XY0000001"));
        set_card(1, INVENT_CARD_RADIO, 0);
        add(1, INVENT_TLV_RADIO_5G_SN, text("XY0000002"));
    }

    // Serves as the load buffer only. The listings come from the card table, which is why a
    // 96-byte value can be printed in full although this holds 64 bytes.
    uint8_t buf[64] = {};
    invent_handle h = 0;
};

TEST_F(InventListing, TreeOfABaseAndARadioCard)
{
    base_and_radio();
    // The card-type TLV supplies the heading and gets no row of its own. Labels are padded to 20
    // columns before the colon.
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 0: Base\n"
                         "\tWired MAC           : 00:11:22:33:44:55\n"
                         "\tSerial              : XY0000001\n"
                         "Card 1: Radio\n"
                         "\tRadio 5G SN         : XY0000002\n");
}

TEST_F(InventListing, FlatListingOfABaseAndARadioCard)
{
    base_and_radio();
    // Here the card type is an ordinary row in slot 0, because set_card puts it there, and labels
    // are not padded. The length is the stored one: six bytes for the MAC, although it prints as
    // 17 characters.
    EXPECT_EQ(dump(), "card 0, parent none\n"
                      "\tTLV[0], type Type, len 1 Base\n"
                      "\tTLV[1], type Wired MAC, len 6 00:11:22:33:44:55\n"
                      "\tTLV[2], type Serial, len 9 XY0000001\n"
                      "card 1, parent 0\n"
                      "\tTLV[0], type Type, len 1 Radio\n"
                      "\tTLV[1], type Radio 5G SN, len 9 XY0000002\n");
}

TEST_F(InventListing, ForeignOrClosedHandlePrintsNothing)
{
    base_and_radio();
    // The cards are filled in first, so a handle accepted by mistake would print something and
    // fail the test.
    for (invent_handle bad : {invent_handle{0}, h + 1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(capture_stdout([&] { invent_dump(bad); }), "");
        EXPECT_EQ(capture_stdout([&] { invent_mfginfo(bad); }), "");
    }
    // Closing does not erase the cards, so the empty output below comes from the handle being
    // refused and not from an empty table.
    ASSERT_EQ(invent_delete_inventory(h), INVENT_OK);
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(mfginfo(), "");
}

TEST_F(InventListing, EmptyInventory)
{
    // The tree prints its title even without cards, whereas the flat listing has no title and
    // stays empty.
    EXPECT_EQ(mfginfo(), "Inventory:\n");
    EXPECT_EQ(dump(), "");
}

// Every row of the TLV-type table: its label and how its value shows.
TEST_F(InventListing, TlvTypeLabelsAndValueKinds)
{
    // Contains a zero byte and a byte below 0x10, so the expected text shows that MACs are printed
    // at full length, with two lower-case digits per byte.
    const bytes mac = {0xDE, 0xAD, 0x00, 0x0B, 0xEE, 0xF1};
    // Counts are read with the high byte first: 0x01 * 256 + 0x02 = 258. The other order would
    // give 513.
    const bytes count = {0x01, 0x02};
    static const struct {
        uint16_t type;
        const char *label;
        const char *shown; // for the value "v1", a MAC or a count
    } cases[] = {
        {0x0002, "Wired MAC", "de:ad:00:0b:ee:f1"},
        {0x0003, "Wired MAC Count", "258"},
        {0x0004, "Wireless MAC", "de:ad:00:0b:ee:f1"},
        {0x0005, "Wireless MAC Count", "258"},
        {0x0104, "Date Code", "v1"},
        {0x0105, "Major Rev", "v1"},
        {0x0106, "Minor Rev/Variant", "v1"},
        {0x0102, "Assembly", "v1"},
        {0x0103, "Serial", "v1"},
        {0x0006, "Country", "v1"},
        {0x0007, "OEM", "v1"},
        {0x0107, "Service Tag", "v1"},
        {0x0108, "Radio 5G SN", "v1"},
        {0x0109, "Radio 2G SN", "v1"},
        {0x0009, "Test Station ID", "v1"},
        {0x010A, "Model", "v1"},
        {0x010B, "MAC", "de:ad:00:0b:ee:f1"},
        {0x010C, "Internal MAC", "de:ad:00:0b:ee:f1"},
        {0x0008, "FIPS", "v1"},
        {0x000A, "KORVANTE NO", "v1"},
        {0x010D, "Max EIRP", "v1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string shown = c.shown;
        // The expected text picks the input: "258" takes the two count bytes, "v1" takes the text,
        // and anything else is a MAC row.
        bytes value = shown == "258" ? count : shown == "v1" ? text("v1") : mac;
        set_card(6, INVENT_CARD_SYSTEM, INVENT_NO_PARENT);
        add(6, c.type, value);
        std::string label = c.label; // as "%-20s" prints it
        // The width in "%-20s" is a minimum and cuts nothing, whereas resize would shorten a
        // longer string, hence the test on the size.
        if (label.size() < 20)
            label.resize(20, ' ');
        std::string listed = "Inventory:\nCard 6: System\n\t";
        listed += label;
        listed += ": ";
        listed += shown;
        listed += "\n";
        EXPECT_EQ(mfginfo(), listed);
        EXPECT_EQ(dump(), "card 6, parent none\n\tTLV[0], type Type, len 1 System\n"
                          "\tTLV[1], type " +
                              std::string(c.label) + ", len " + std::to_string(value.size()) + " " +
                              shown + "\n");
        // Frees slot 1 for the next row. Without it the TLVs would pile up, the listings would
        // show earlier rows too, and the twelve slots would run out before the table ends.
        ASSERT_EQ(invent_remove_tlv(h, 6, c.type), INVENT_OK);
    }
}

// Every row of the card-type table, and codes it lacks.
TEST_F(InventListing, CardTypeLabels)
{
    static const struct {
        uint8_t code;
        const char *label;
    } cases[] = {
        {0x01, "Base"},
        {0x02, "CPU"},
        {0x03, "Radio"},
        {0x04, "Chassis"},
        {0x05, "LC"},
        {0x06, "Fabric"},
        {0x07, "Antenna"},
        {0x08, "System"},
        {0x09, "POE"},
        {0x0A, "Fan Tray"},
        {0x0B, "Power Supply"},
        {0x0C, "Uplink"},
        {0x0D, "Transceiver"},
        {0x0E, "Interface"},
        {0x0F, "Console"},
        {0x10, "DPI"},
        {0x11, "Supervisor"},
        {0x12, "Backplane"},
        {0x13, "Power"},
        {0x14, "Cable Modem"},
        {0x15, "Unknown card 0x15"},
        {0x00, "Unknown card 0x0"},
        {0xFF, "Unknown card 0xff"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Setting the same card again replaces the type in slot 0, so one card serves all rows and
        // no cleanup is needed between them.
        set_card(0, c.code, INVENT_NO_PARENT);
        // Codes without a label appear in lower-case hex without leading zeros, so 0x00 shows as
        // 0x0 and 0xFF as 0xff.
        EXPECT_EQ(mfginfo(), std::string("Inventory:\nCard 0: ") + c.label + "\n");
        EXPECT_EQ(dump(),
                  std::string("card 0, parent none\n\tTLV[0], type Type, len 1 ") + c.label + "\n");
    }
}

TEST_F(InventListing, UnknownTlvTypeHasALabelButNoValue)
{
    set_card(0, INVENT_CARD_BASE, INVENT_NO_PARENT);
    add(0, INVENT_TLV_OEM, text("Orlit"));
    add(0, INVENT_TLV_MODEL, text("OL-220"));
    add(0, 0x01FF, {0x12, 0x34}); // slot 3
    // A TLV with no bytes is accepted and keeps its slot, so it must still be listed, with len 0.
    add(0, 0xFFFF, {});
    // The space that separates the length from the value is printed even when no value follows.
    EXPECT_EQ(dump(), "card 0, parent none\n"
                      "\tTLV[0], type Type, len 1 Base\n"
                      "\tTLV[1], type OEM, len 5 Orlit\n"
                      "\tTLV[2], type Model, len 6 OL-220\n"
                      "\tTLV[3], type Unknown TLV 0x1ff, len 2 \n"
                      "\tTLV[4], type Unknown TLV 0xffff, len 0 \n");
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 0: Base\n"
                         "\tOEM                 : Orlit\n"
                         "\tModel               : OL-220\n"
                         "\tUnknown TLV 0x1ff   : \n"
                         "\tUnknown TLV 0xffff  : \n");
}

TEST_F(InventListing, CardHeadingsAndTypeSlots)
{
    // No card-type TLV: the heading ends at once.
    set_card(2, INVENT_CARD_CPU, INVENT_NO_PARENT);
    // Removing the type leaves card 2 in use with slot 0 free, and the assembly number then takes
    // that slot.
    ASSERT_EQ(invent_remove_tlv(h, 2, INVENT_TLV_CARD_TYPE), INVENT_OK);
    add(2, INVENT_TLV_ASSEMBLY, text("AS-42"));
    // Two card-type TLVs, which only a loaded image can hold: labels run on.
    const bytes image = sealed({card(5, INVENT_NO_PARENT,
                                     {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_RADIO}),
                                      tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_ANTENNA})}),
                                end_record});
    // no_io reads nothing, so the image is copied in by hand. It has to fit into the 64 bytes of
    // buf.
    std::memcpy(buf, image.data(), image.size());
    // A result of 1 means the image was loaded. Card 2 is not in it and therefore keeps its state,
    // so both cards show up below.
    ASSERT_EQ(invent_init(h), 1);
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 2: \n"
                         "\tAssembly            : AS-42\n"
                         "Card 5: RadioAntenna\n");
}

TEST_F(InventListing, TextEndsAtANulAndLongValuesAreWhole)
{
    set_card(0, INVENT_CARD_BASE, INVENT_NO_PARENT);
    // The stored length stays 5, as the flat listing shows, but printing stops after "AB" at the
    // zero byte.
    add(0, INVENT_TLV_SERIAL, {'A', 'B', 0x00, 'C', 'D'});
    // 96 bytes is the longest value a slot holds, so this catches a print buffer that is too
    // short.
    add(0, INVENT_TLV_MAX_EIRP, text(std::string(96, '7')));
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 0: Base\n"
                         "\tSerial              : AB\n"
                         "\tMax EIRP            : " +
                             std::string(96, '7') + "\n");
    EXPECT_EQ(dump(), "card 0, parent none\n"
                      "\tTLV[0], type Type, len 1 Base\n"
                      "\tTLV[1], type Serial, len 5 AB\n"
                      "\tTLV[2], type Max EIRP, len 96 " +
                          std::string(96, '7') + "\n");
}

// Depth first, each card before its children, siblings ascending. Cards under
// a missing parent, under themselves or in a cycle are listed flat only.
TEST_F(InventListing, TreeOrderAndCardsOffTheTree)
{
    set_card(0, INVENT_CARD_BASE, INVENT_NO_PARENT);
    set_card(3, INVENT_CARD_CPU, 0);
    set_card(1, INVENT_CARD_RADIO, 3);
    set_card(5, INVENT_CARD_RADIO, 0);
    // A second root, listed after the whole tree of card 0, including the higher-numbered cards 3
    // and 5.
    set_card(2, INVENT_CARD_CHASSIS, INVENT_NO_PARENT);
    set_card(4, INVENT_CARD_ANTENNA, 4);  // its own parent
    set_card(6, INVENT_CARD_FAN_TRAY, 7); // 6 and 7 hang under each other
    set_card(7, INVENT_CARD_POE, 6);
    // Card 1 comes between 3 and 5 because it hangs under 3. Cards 4, 6 and 7 are missing: a walk
    // that starts at cards without a parent never reaches them, and so it cannot loop on them
    // either.
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 0: Base\n"
                         "Card 3: CPU\n"
                         "Card 1: Radio\n"
                         "Card 5: Radio\n"
                         "Card 2: Chassis\n");
    EXPECT_EQ(dump(), "card 0, parent none\n\tTLV[0], type Type, len 1 Base\n"
                      "card 1, parent 3\n\tTLV[0], type Type, len 1 Radio\n"
                      "card 2, parent none\n\tTLV[0], type Type, len 1 Chassis\n"
                      "card 3, parent 0\n\tTLV[0], type Type, len 1 CPU\n"
                      "card 4, parent 4\n\tTLV[0], type Type, len 1 Antenna\n"
                      "card 5, parent 0\n\tTLV[0], type Type, len 1 Radio\n"
                      "card 6, parent 7\n\tTLV[0], type Type, len 1 Fan Tray\n"
                      "card 7, parent 6\n\tTLV[0], type Type, len 1 POE\n");

    // Under a card not in use: gone from the tree with its parent.
    ASSERT_EQ(invent_del_card(h, 3), INVENT_OK);
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 0: Base\n"
                         "Card 5: Radio\n"
                         "Card 2: Chassis\n");
}

TEST_F(InventListing, ChainOfEightCards)
{
    // 7 is the root, then 6 under 7 and so on down to 0: the deepest tree.
    set_card(7, INVENT_CARD_SYSTEM, INVENT_NO_PARENT);
    // Card n is given the parent n + 1 before that card is in use, which set_card accepts. The
    // links are followed only when the tree is printed.
    for (uint32_t n = 0; n < 7; ++n)
        set_card(n, INVENT_CARD_LC, static_cast<uint16_t>(n + 1));
    EXPECT_EQ(mfginfo(), "Inventory:\n"
                         "Card 7: System\n"
                         "Card 6: LC\n"
                         "Card 5: LC\n"
                         "Card 4: LC\n"
                         "Card 3: LC\n"
                         "Card 2: LC\n"
                         "Card 1: LC\n"
                         "Card 0: LC\n");
}

} // namespace
