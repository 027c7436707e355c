// The inventory image: a 12-byte header, card records holding TLVs, an end
// record. Every field is big-endian and read or written byte by byte.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "internal/bytes.hpp"
#include "inventory/inventory.hpp"

namespace apdesc {
namespace {

// Header fields by offset.
constexpr size_t hdr_magic = 0;
constexpr size_t magic_size = 4;
constexpr size_t hdr_length = 4;
constexpr size_t hdr_version = 6;
constexpr size_t hdr_reserved = 7;
constexpr size_t hdr_crc = 8;

// Records and TLVs alike begin with a 16-bit type and a 16-bit length.
constexpr size_t field_length = 2;

// Card record fields by offset, after the record type and length.
constexpr size_t card_number = 4;
constexpr size_t card_parent = 6;

// A TLV length above this carries INVENT_MAX_TLV_DATA data bytes.
constexpr uint16_t tlv_max_length = INVENT_TLV_HEADER_SIZE + INVENT_MAX_TLV_DATA;

static_assert(INVENT_MAX_IMAGE_SIZE ==
              INVENT_HEADER_SIZE +
                  INVENT_MAX_CARDS * (INVENT_CARD_HEADER_SIZE + INVENT_MAX_TLVS * tlv_max_length) +
                  INVENT_REC_HEADER_SIZE);
static_assert(INVENT_MAX_IMAGE_SIZE <= 0xFFFF, "lengths are 16-bit fields");

// Walks the records from the end of the header up to the end record, calling
// on_card(number, parent) for each card record and on_tlv(slot, type, data,
// data_length) for each of its TLVs. Returns INVENT_ERR_FORMAT, before any
// callback for the unsound record, when a record or TLV runs past its
// container, is shorter than its header, when a card number or the count of
// TLVs exceeds the table, when TLVs do not fill their card exactly, or when
// no end record comes before the end of the buffer. Every step advances by
// at least a record header, so the walk ends.
template <typename OnCard, typename OnTlv>
int32_t walk_records(std::span<const uint8_t> image, OnCard on_card, OnTlv on_tlv)
{
    const uint8_t *base = image.data();
    size_t pos = INVENT_HEADER_SIZE;
    for (;;) {
        if (image.size() - pos < INVENT_REC_HEADER_SIZE)
            return INVENT_ERR_FORMAT;
        uint16_t type = load_be16(base + pos);
        uint16_t length = load_be16(base + pos + field_length);
        if (type == INVENT_REC_END)
            return INVENT_OK;
        if (length < INVENT_REC_HEADER_SIZE || length > image.size() - pos)
            return INVENT_ERR_FORMAT;
        if (type == INVENT_REC_CARD) {
            if (length < INVENT_CARD_HEADER_SIZE)
                return INVENT_ERR_FORMAT;
            uint16_t number = load_be16(base + pos + card_number);
            if (number >= INVENT_MAX_CARDS)
                return INVENT_ERR_FORMAT;
            on_card(number, load_be16(base + pos + card_parent));
            size_t end = pos + length;
            size_t tlv = pos + INVENT_CARD_HEADER_SIZE;
            for (size_t slot = 0; tlv != end; ++slot) {
                if (end - tlv < INVENT_TLV_HEADER_SIZE || slot == INVENT_MAX_TLVS)
                    return INVENT_ERR_FORMAT;
                uint16_t tlv_length = load_be16(base + tlv + field_length);
                if (tlv_length < INVENT_TLV_HEADER_SIZE || tlv_length > end - tlv)
                    return INVENT_ERR_FORMAT;
                uint16_t data_length =
                    tlv_length > tlv_max_length
                        ? uint16_t{INVENT_MAX_TLV_DATA}
                        : static_cast<uint16_t>(tlv_length - INVENT_TLV_HEADER_SIZE);
                on_tlv(number, slot, load_be16(base + tlv), base + tlv + INVENT_TLV_HEADER_SIZE,
                       data_length);
                tlv += tlv_length;
            }
        }
        pos += length;
    }
}

} // namespace

int32_t invent_decode_image(std::span<uint8_t> image, invent_cards cards, invent_handle owner)
{
    uint8_t *p = image.data();
    if (image.size() < hdr_magic + magic_size || load_be32(p + hdr_magic) != INVENT_MAGIC)
        return INVENT_ERR_MAGIC;
    if (image.size() < INVENT_HEADER_SIZE || p[hdr_version] != INVENT_FORMAT_VERSION)
        return INVENT_ERR_FORMAT;

    // A length beyond the buffer leaves the magic alone under the check.
    uint32_t covered = load_be16(p + hdr_length);
    if (covered > image.size())
        covered = magic_size;
    uint32_t stored = load_be32(p + hdr_crc);
    store_be32(p + hdr_crc, 0);
    if (crc32(0, p, covered) != stored)
        return INVENT_ERR_CRC;
    // A length below the smallest image leaves the check without the CRC
    // field (a length of 0 checks nothing: a zero CRC passes, and so would
    // every image whose CRC bytes an earlier check zeroed).
    if (covered < INVENT_HEADER_SIZE + INVENT_REC_HEADER_SIZE)
        return INVENT_ERR_FORMAT;

    // Check every record before touching a card, so that a rejected image
    // leaves the table as it was.
    auto no_card = [](uint16_t, uint16_t) {};
    auto no_tlv = [](uint16_t, size_t, uint16_t, const uint8_t *, uint16_t) {};
    if (int32_t rc = walk_records(image, no_card, no_tlv); rc != INVENT_OK)
        return rc;

    walk_records(
        image,
        [&](uint16_t number, uint16_t parent) {
            invent_card &card = cards[number];
            card.in_use = 1;
            card.number = number;
            card.parent = parent;
            card.owner = owner;
        },
        [&](uint16_t number, size_t slot, uint16_t type, const uint8_t *data, uint16_t length) {
            invent_tlv &tlv = cards[number].slots[slot];
            tlv.type = type;
            tlv.in_use = 1;
            tlv.length = length;
            std::memcpy(tlv.data, data, length);
        });
    return INVENT_OK;
}

int32_t invent_encode_image(invent_const_cards cards, std::span<uint8_t> buffer)
{
    const size_t size = buffer.size();
    uint8_t *p = buffer.data();
    if (size < INVENT_HEADER_SIZE)
        return INVENT_ERR_NO_ROOM;
    store_be32(p + hdr_magic, INVENT_MAGIC);
    p[hdr_version] = INVENT_FORMAT_VERSION;
    p[hdr_reserved] = 0;

    size_t pos = INVENT_HEADER_SIZE;
    for (size_t number = 0; number < cards.size(); ++number) {
        const invent_card &card = cards[number];
        if (!card.in_use)
            continue;
        if (size - pos < INVENT_CARD_HEADER_SIZE)
            return INVENT_ERR_NO_ROOM;
        size_t record = pos;
        store_be16(p + record, INVENT_REC_CARD);
        store_be16(p + record + card_number, static_cast<uint16_t>(number));
        store_be16(p + record + card_parent, card.parent);
        pos += INVENT_CARD_HEADER_SIZE;
        for (const invent_tlv &tlv : card.slots) {
            if (!tlv.in_use)
                continue;
            uint16_t length = std::min<uint16_t>(tlv.length, INVENT_MAX_TLV_DATA);
            if (size - pos < size_t{INVENT_TLV_HEADER_SIZE} + length)
                return INVENT_ERR_NO_ROOM;
            store_be16(p + pos, tlv.type);
            store_be16(p + pos + field_length,
                       static_cast<uint16_t>(INVENT_TLV_HEADER_SIZE + length));
            std::memcpy(p + pos + INVENT_TLV_HEADER_SIZE, tlv.data, length);
            pos += INVENT_TLV_HEADER_SIZE + length;
            if (pos >= size)
                return INVENT_ERR_NO_ROOM;
        }
        store_be16(p + record + field_length, static_cast<uint16_t>(pos - record));
    }

    if (size - pos < INVENT_REC_HEADER_SIZE)
        return INVENT_ERR_NO_ROOM;
    store_be16(p + pos, INVENT_REC_END);
    store_be16(p + pos + field_length, INVENT_REC_HEADER_SIZE);
    pos += INVENT_REC_HEADER_SIZE;

    store_be16(p + hdr_length, static_cast<uint16_t>(pos));
    store_be32(p + hdr_crc, 0);
    store_be32(p + hdr_crc, crc32(0, p, static_cast<uint32_t>(pos)));
    return INVENT_OK;
}

} // namespace apdesc
