// The inventory image: a 12-byte header, card records holding TLVs, an end
// record. Every field is big-endian and read or written byte by byte.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "internal/bytes.hpp"
#include "internal/inventory_image.hpp"
#include "inventory/inventory.hpp"

namespace apdesc {

using namespace image;

// Works in two passes: inspect judges the bytes, then walk_records fills the table through the
// callbacks. The input is modified: the CRC field is zeroed once the header passes, even when an
// error is then returned, so a caller who needs the original image must keep a copy.
int32_t invent_decode_image(std::span<uint8_t> bytes, invent_cards cards, invent_handle owner)
{
    // Judge every record before touching a card, so that a rejected image
    // leaves the table as it was.
    header_info hdr;
    int32_t rc = inspect(bytes, hdr, ignore{}, ignore{}, ignore{});
    // Once the magic and the version pass, the CRC bytes stay zero.
    if (hdr.header_ok)
        store_be32(bytes.data() + crc_at, 0);
    if (rc != INVENT_OK)
        return rc;

    // The callbacks return nothing and index the table directly, so the bounds on number, slot and
    // length must hold before this walk starts.
    walk_records(
        bytes, hdr.length,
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
        },
        ignore{});
    return INVENT_OK;
}

// Writes front to back in one pass, with pos as the next free byte. On INVENT_ERR_NO_ROOM the
// buffer may already hold part of an image; on success the total size is found only in the
// header's length field.
int32_t invent_encode_image(invent_const_cards cards, std::span<uint8_t> buffer)
{
    const size_t size = buffer.size();
    uint8_t *p = buffer.data();
    if (size < INVENT_HEADER_SIZE)
        return INVENT_ERR_NO_ROOM;
    store_be32(p + magic_at, INVENT_MAGIC);
    p[version_at] = INVENT_FORMAT_VERSION;
    p[reserved_at] = 0;

    size_t pos = INVENT_HEADER_SIZE;
    for (size_t number = 0; number < cards.size(); ++number) {
        const invent_card &card = cards[number];
        if (!card.in_use)
            continue;
        // pos never exceeds size here, so the unsigned subtraction cannot wrap.
        if (size - pos < INVENT_CARD_HEADER_SIZE)
            return INVENT_ERR_NO_ROOM;
        size_t record = pos;
        store_be16(p + record, INVENT_REC_CARD);
        // The number written is the card's index in the table, not card.number.
        store_be16(p + record + card_number_at, static_cast<uint16_t>(number));
        store_be16(p + record + card_parent_at, card.parent);
        pos += INVENT_CARD_HEADER_SIZE;
        for (const invent_tlv &tlv : card.slots) {
            if (!tlv.in_use)
                continue;
            uint16_t length = std::min<uint16_t>(tlv.length, INVENT_MAX_TLV_DATA);
            if (size - pos < size_t{INVENT_TLV_HEADER_SIZE} + length)
                return INVENT_ERR_NO_ROOM;
            store_be16(p + pos, tlv.type);
            store_be16(p + pos + record_length_at,
                       static_cast<uint16_t>(INVENT_TLV_HEADER_SIZE + length));
            std::memcpy(p + pos + INVENT_TLV_HEADER_SIZE, tlv.data, length);
            pos += INVENT_TLV_HEADER_SIZE + length;
            // A buffer filled to the last byte has no space for the end record, so give up now.
            if (pos >= size)
                return INVENT_ERR_NO_ROOM;
        }
        // Known only after the slots are written; a card with no used slot gets just
        // INVENT_CARD_HEADER_SIZE.
        store_be16(p + record + record_length_at, static_cast<uint16_t>(pos - record));
    }

    if (size - pos < INVENT_REC_HEADER_SIZE)
        return INVENT_ERR_NO_ROOM;
    store_be16(p + pos, INVENT_REC_END);
    store_be16(p + pos + record_length_at, INVENT_REC_HEADER_SIZE);
    pos += INVENT_REC_HEADER_SIZE;

    // The CRC covers the header too, so the length goes in first and the CRC field is zero while
    // the sum is taken.
    store_be16(p + length_at, static_cast<uint16_t>(pos));
    store_be32(p + crc_at, 0);
    store_be32(p + crc_at, crc32(0, p, static_cast<uint32_t>(pos)));
    return INVENT_OK;
}

} // namespace apdesc
