// Target: any bytes as an inventory image, judged twice: by the apdesc
// tool's check (the `inventory verify` of tools/apdesc/image.cpp) and by the
// library's invent_init over a buffer of exactly those bytes. The two must
// agree: the tool calls the image sound exactly when the store accepts it,
// and then it names the same cards, parents and TLVs that the store loaded,
// and lists them as the library does, each value escaped.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_support.hpp"
#include "image.hpp"
#include "internal/bytes.hpp"
#include "internal/inventory_image.hpp"
#include "internal/listing.hpp"
#include "listing.hpp"

namespace {

using apdesc::tool::Card;

// Cards by number, each with its parent and its TLVs in slot order.
using CardMap = std::map<uint16_t, Card>;

CardMap by_number(const std::vector<Card> &cards)
{
    CardMap out;
    for (const Card &c : cards) {
        FUZZ_CHECK(out.count(c.number) == 0);
        out[c.number] = c;
    }
    return out;
}

bool same(const CardMap &a, const CardMap &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[number, card] : a) {
        auto other = b.find(number);
        if (other == b.end() || other->second.parent != card.parent ||
            other->second.tlvs.size() != card.tlvs.size())
            return false;
        for (size_t i = 0; i < card.tlvs.size(); ++i)
            if (card.tlvs[i].type != other->second.tlvs[i].type ||
                card.tlvs[i].data != other->second.tlvs[i].data)
                return false;
    }
    return true;
}

// What the store holds, through its own encoder and lookup.
CardMap stored_cards(invent_handle h, const CardMap &expected)
{
    // The first TLV of each type on each card, as invent_get_card_tlv finds it.
    for (const auto &[number, card] : expected) {
        for (const auto &tlv : card.tlvs) {
            const apdesc::tool::Tlv *first = card.find(tlv.type);
            uint8_t out[INVENT_MAX_TLV_DATA];
            uint32_t length = sizeof out;
            FUZZ_CHECK(invent_get_card_tlv(h, number, tlv.type, out, &length) == INVENT_OK);
            FUZZ_CHECK(std::vector<uint8_t>(out, out + length) == first->data);
        }
    }
    std::vector<uint8_t> saved(INVENT_MAX_IMAGE_SIZE);
    invent_handle s = 0;
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    FUZZ_CHECK(invent_setup(saved.data(), static_cast<uint32_t>(saved.size()),
                            apdesc::fuzz::keep_buffer, apdesc::fuzz::keep_buffer, &s) == INVENT_OK);
    FUZZ_CHECK(invent_save(s) == INVENT_OK);
    FUZZ_CHECK(invent_delete_inventory(s) == INVENT_OK);
    apdesc::tool::ImageReport again = apdesc::tool::check_image(saved);
    FUZZ_CHECK(again.ok());
    return by_number(again.cards);
}

// Whether the library's listing of the cards reads as the tool's: every
// text value printable without escapes, and every other value as long as
// what the renderer reads of it (the store shows a shorter one from what
// its slot held before).
bool lists_alike(const std::vector<Card> &cards)
{
    using apdesc::listing::value_kind;
    for (const Card &c : cards)
        for (const auto &t : c.tlvs) {
            const apdesc::listing::tlv_row *row = apdesc::listing::find_tlv_row(t.type);
            if (row == nullptr)
                continue;
            size_t read = row->kind == value_kind::mac         ? 6
                          : row->kind == value_kind::count     ? 2
                          : row->kind == value_kind::card_type ? 1
                                                               : 0;
            if (t.data.size() < read)
                return false;
            if (row->kind != value_kind::text)
                continue;
            for (uint8_t b : t.data) {
                if (b == 0)
                    break;
                if (b < 0x20 || b >= 0x7f || b == '\\')
                    return false;
            }
        }
    return true;
}

// The library's listings and the tool's of what the store loaded.
void check_listings(invent_handle h, const std::vector<Card> &cards)
{
    std::string tree = apdesc::fuzz::capture_stdout([h] { invent_mfginfo(h); });
    std::string flat = apdesc::fuzz::capture_stdout([h] { invent_dump(h); });
    std::string tool_tree = apdesc::tool::inventory_listing(cards, true);
    std::string tool_flat = apdesc::tool::inventory_listing(cards, false);
    if (lists_alike(cards)) {
        FUZZ_CHECK(tool_tree == tree);
        FUZZ_CHECK(tool_flat == flat);
    }
    // Whatever the values, the tool's listing is printable text.
    for (char ch : tool_tree + tool_flat)
        FUZZ_CHECK(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7f));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apdesc::fuzz::discard_stdout();
    return 0;
}

namespace {

// Judges `bytes` both ways and checks that the two agree.
void check_agreement(const std::vector<uint8_t> &bytes)
{
    apdesc::fuzz::reset_store();
    apdesc::tool::ImageReport report = apdesc::tool::check_image(bytes);
    FUZZ_CHECK(report.ok() == report.problem().empty());

    // An exact-size heap copy, so that any access past the image is caught.
    const size_t size = bytes.size();
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(size > 0 ? size : 1));
    if (size > 0)
        std::memcpy(buf, bytes.data(), size);
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(buf, static_cast<uint32_t>(size), apdesc::fuzz::keep_buffer,
                            apdesc::fuzz::keep_buffer, &h) == INVENT_OK);
    int32_t loaded = invent_init(h);
    FUZZ_CHECK(loaded == 0 || loaded == 1);

    // Sound exactly when accepted; and then the same cards and TLVs.
    FUZZ_CHECK(report.ok() == (loaded == 1));
    if (loaded == 1) {
        check_listings(h, report.cards);
        CardMap checked = by_number(report.cards);
        FUZZ_CHECK(same(checked, stored_cards(h, checked)));
    } else {
        FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    }
    std::free(buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t{2} * INVENT_MAX_IMAGE_SIZE)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    check_agreement(bytes);
    // The check reads; it never changes what it is given.
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), data));

    // The same bytes with a CRC that passes, so that the records are judged
    // too: over the length field, or the magic alone when the length field
    // exceeds the buffer, as the store computes it.
    if (size >= INVENT_HEADER_SIZE) {
        uint32_t length = apdesc::load_be16(data + apdesc::image::length_at);
        uint32_t covered = length <= size ? length : apdesc::image::magic_size;
        apdesc::store_be32(bytes.data() + apdesc::image::crc_at,
                           apdesc::image::image_crc(bytes, covered));
        check_agreement(bytes);
    }
    return 0;
}
