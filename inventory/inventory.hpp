// Private declarations of the inventory store: the decoded form of an image,
// the image codec, and the store's one inventory record.
#pragma once

#include <cstdint>
#include <span>

#include "apdesc.h"

namespace apdesc {

// One TLV slot of a card. A slot not in use keeps its other fields.
struct invent_tlv {
    uint16_t type;
    uint16_t length; // data bytes held, 0 to INVENT_MAX_TLV_DATA
    uint8_t in_use;
    uint8_t data[INVENT_MAX_TLV_DATA];
};

// One card, indexed by its number. A card not in use keeps its other fields.
struct invent_card {
    uint16_t number;
    uint16_t parent; // INVENT_NO_PARENT for a root card
    uint8_t in_use;
    invent_handle owner;
    invent_tlv slots[INVENT_MAX_TLVS];
};

using invent_cards = std::span<invent_card, INVENT_MAX_CARDS>;
using invent_const_cards = std::span<const invent_card, INVENT_MAX_CARDS>;

// The store's inventory: the cards outlive every opening of it.
struct invent_inventory {
    invent_card cards[INVENT_MAX_CARDS];
    invent_handle handle; // 0 while closed
    invent_handle adopted;
    uint8_t *buffer;
    uint32_t size;
    invent_read_fn read;
    invent_write_fn write;
    uint8_t open;
};

// Checks and loads an image over the cards, owned by `owner`: 0, or
// INVENT_ERR_MAGIC / INVENT_ERR_FORMAT (buffer untouched) or INVENT_ERR_CRC.
// Once the magic and version pass, the CRC bytes of `image` are zeroed. An
// image whose length field is below the smallest image, or whose records
// break the format, is rejected whole with INVENT_ERR_FORMAT and leaves the
// cards as they were.
int32_t invent_decode_image(std::span<uint8_t> image, invent_cards cards, invent_handle owner);

// Writes the cards in use as an image into `buffer`: 0, or INVENT_ERR_NO_ROOM
// with a partial image and nothing written past the end.
int32_t invent_encode_image(invent_const_cards cards, std::span<uint8_t> buffer);

// The store's inventory when `h` names it while open, else nullptr.
invent_inventory *invent_checked(invent_handle h);

} // namespace apdesc
