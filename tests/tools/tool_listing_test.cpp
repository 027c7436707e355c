// The tool's inventory listings (tools/apdesc/listing.cpp) against the
// library's invent_mfginfo and invent_dump: one renderer draws both, so a
// printable image lists alike through either, and the tool's differs only
// where it escapes a value.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "image.hpp"
#include "listing.hpp"
#include "support.hpp"
#include "tests/inventory/image_bytes.hpp"

namespace {

using namespace apdesc::test;
using apdesc::tool::check_image;
using apdesc::tool::inventory_listing;

int32_t keep(uint8_t *, uint32_t)
{
    return 0;
}

// Here tree pairs invent_mfginfo with inventory_listing(..., true), and flat pairs invent_dump
// with inventory_listing(..., false).
struct Listings {
    std::string tree, flat;
};

// The library's listings of an image it loads into an empty store.
Listings library_listings(const bytes &image)
{
    // invent_setup takes a writable pointer, so it gets a copy, which must outlive the handle
    // deleted below.
    bytes buffer = image;
    invent_handle h = 0;
    // ASSERT macros return no value and so cannot be used in a function returning Listings; after
    // a failed setup the rest still runs.
    EXPECT_EQ(invent_setup(buffer.data(), static_cast<uint32_t>(buffer.size()), keep, keep, &h),
              INVENT_OK);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(invent_init(h), 1); }), "");
    Listings l{capture_stdout([&] { invent_mfginfo(h); }), capture_stdout([&] { invent_dump(h); })};
    EXPECT_EQ(invent_delete_inventory(h), INVENT_OK);
    return l;
}

Listings tool_listings(const bytes &image)
{
    apdesc::tool::ImageReport r = check_image(image);
    EXPECT_TRUE(r.ok()) << r.problem();
    return {inventory_listing(r.cards, true), inventory_listing(r.cards, false)};
}

// The macro expands once per row of the .def file and counts rows in n; at each eleventh it closes
// the record and opens the next card under card 0. At n = 11, card 0 is closed and the body starts
// again with id 1 and parent 0. The card type row is skipped because card 0 already opens with
// that TLV.
bytes every_tlv_type()
{
    const bytes mac = {0xDE, 0xAD, 0x00, 0x0B, 0xEE, 0xF1};
    std::vector<bytes> tlvs = {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_SYSTEM})};
    bytes body;
    put16(body, 0);
    put16(body, INVENT_NO_PARENT);
    append(body, tlvs[0]);
    std::vector<bytes> records;
    int n = 0;
// The kind column is a bare word, so it is made a string to choose the value. A kind other than
// mac, count or text gets a single byte, without any error for a new one.
#define APDESC_INVENT_TLV(code, label, kind, key)                                                  \
    if ((code) != INVENT_TLV_CARD_TYPE) {                                                          \
        append(body, tlv(code, std::string_view(#kind) == "mac"     ? mac                          \
                               : std::string_view(#kind) == "count" ? bytes{0x01, 0x02}            \
                               : std::string_view(#kind) == "text"  ? text(label)                  \
                                                                    : bytes{INVENT_CARD_RADIO}));   \
        if (++n % 11 == 0) {                                                                       \
            records.push_back(record(INVENT_REC_CARD, body));                                      \
            body.clear();                                                                          \
            put16(body, static_cast<uint16_t>(n / 11));                                            \
            put16(body, 0);                                                                        \
        }                                                                                          \
    }
#include "apdesc_invent_tlvs.def"
#undef APDESC_INVENT_TLV
    // Adds what is left after the last full eleven: 25 counted rows give 11, 11 and 3. With an
    // exact multiple, this last card has an id and a parent but no TLV.
    records.push_back(record(INVENT_REC_CARD, body));
    bytes image = header();
    for (const bytes &r : records)
        append(image, r);
    append(image, end_record);
    return sealed({}, image);
}

// In the tree case, cards 3 and 5 hang from card 0 and card 1 from card 3. Card 4 is its own
// parent, and 6 and 7 name each other, so following parents from these three never reaches card 0.
const struct Case {
    // Also becomes the test's name with punctuation and spaces turned to '_', so two names must
    // differ in more than those.
    const char *name;
    bytes image;
} cases[] = {
    {"empty", empty_image},
    {"base card", base_card_image},
    {"every TLV type", every_tlv_type()},
    {"tree with cards off it",
     sealed({card(0, INVENT_NO_PARENT,
                  {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_BASE}),
                   tlv(INVENT_TLV_WIRED_MAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
                   tlv(INVENT_TLV_SERIAL, text("XY0000001"))}),
             card(3, 0, {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_CPU})}),
             card(1, 3, {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_RADIO})}),
             card(5, 0, {tlv(INVENT_TLV_RADIO_5G_SN, text("XY0000002"))}),
             card(4, 4, {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_ANTENNA})}),
             card(6, 7, {tlv(INVENT_TLV_CARD_TYPE, {0x15})}),
             card(7, 6, {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_POE})}), end_record})},
    {"unknown types, two card types, text to a NUL, 96 bytes",
     sealed({card(2, INVENT_NO_PARENT,
                  {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_RADIO}),
                   tlv(INVENT_TLV_CARD_TYPE, {0xFF}), tlv(0x01FF, {0x12, 0x34}), tlv(0xFFFF, {}),
                   tlv(INVENT_TLV_SERIAL, {'A', 'B', 0x00, 'C'}),
                   tlv(INVENT_TLV_MAX_EIRP, text(std::string(96, '7')))}),
             end_record})},
    {"card named twice",
     sealed({card(1, INVENT_NO_PARENT,
                  {tlv(INVENT_TLV_SERIAL, text("XY1")), tlv(INVENT_TLV_OEM, text("Orlit"))}),
             card(1, INVENT_NO_PARENT, {tlv(INVENT_TLV_MODEL, text("OL-220"))}), end_record})},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace; without
// it a failure would show the raw bytes of the object.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ListingsAgree : public ::testing::TestWithParam<Case> {};

// Cases must hold printable values only: a control byte or a backslash is escaped by the tool
// alone, so the listings would rightly differ.
TEST_P(ListingsAgree, PrintableImagesListAlike)
{
    Listings library = library_listings(GetParam().image);
    Listings tool = tool_listings(GetParam().image);
    EXPECT_EQ(tool.tree, library.tree);
    EXPECT_EQ(tool.flat, library.flat);
}

INSTANTIATE_TEST_SUITE_P(Images, ListingsAgree, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             std::string name;
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             for (const char *p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// What the library prints raw, the tool escapes, value by value; the layout
// around the values is the library's.
TEST(ToolListing, EscapesEachValueInTheLibrarysLayout)
{
    const bytes image = sealed({card(0, INVENT_NO_PARENT,
                                     {tlv(INVENT_TLV_CARD_TYPE, {INVENT_CARD_BASE}),
                                      tlv(INVENT_TLV_SERIAL, text("A\x1b[2J\\\n")),
                                      tlv(INVENT_TLV_OEM, {'O', 0x7F, 0x00, 0x1B})}),
                                end_record});
    Listings library = library_listings(image);
    Listings tool = tool_listings(image);
    EXPECT_EQ(library.tree, "Inventory:\nCard 0: Base\n"
                            "\tSerial              : A\x1b[2J\\\n\n"
                            "\tOEM                 : O\x7f\n");
    // ESC becomes the four characters \x1b and the newline \x0a, while the backslash is doubled,
    // which keeps it distinct from the start of an escape.
    EXPECT_EQ(tool.tree, "Inventory:\nCard 0: Base\n"
                         "\tSerial              : A\\x1b[2J\\\\\\x0a\n"
                         "\tOEM                 : O\\x7f\n");
    // len counts the stored bytes, not the printed ones: OEM has 4, yet its text stops at the NUL
    // after two, so the final 0x1B is not shown.
    EXPECT_EQ(tool.flat, "card 0, parent none\n"
                         "\tTLV[0], type Type, len 1 Base\n"
                         "\tTLV[1], type Serial, len 7 A\\x1b[2J\\\\\\x0a\n"
                         "\tTLV[2], type OEM, len 4 O\\x7f\n");
}

} // namespace
