// The inventory store: one process-wide inventory of cards and TLVs, moved
// to and from storage through the caller's buffer and callbacks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal/scan.hpp"
#include "inventory/inventory.hpp"

namespace apdesc {
namespace {

// The one inventory of the process: closed and without cards at load. The
// cards live as long as the process; openings come and go over them.
constinit invent_inventory store{};

// Every opening hands out the same value, the identity of the one record:
// its index plus one, so never 0.
constexpr invent_handle store_handle = 1;

invent_card *card_at(invent_inventory &inv, uint32_t card)
{
    return card < INVENT_MAX_CARDS ? &inv.cards[card] : nullptr;
}

// The first slot in use with this type.
invent_tlv *find_slot(invent_card &card, uint16_t type)
{
    return find_first(card.slots, INVENT_MAX_TLVS,
                      [type](const invent_tlv &s) { return s.in_use && s.type == type; });
}

void put_value(invent_tlv &slot, uint16_t type, const void *data, uint32_t length)
{
    uint32_t n = std::min<uint32_t>(length, INVENT_MAX_TLV_DATA);
    slot.type = type;
    slot.in_use = 1;
    slot.length = static_cast<uint16_t>(n);
    if (n > 0)
        std::memcpy(slot.data, data, n);
}

} // namespace

invent_inventory *invent_checked(invent_handle h)
{
    return store.open && h != 0 && h == store.handle ? &store : nullptr;
}

} // namespace apdesc

using apdesc::invent_card;
using apdesc::invent_checked;
using apdesc::invent_inventory;
using apdesc::invent_tlv;

extern "C" {

APDESC_API int32_t inventory_init = 0;

// Opens the inventory over the caller's buffer and callbacks, neither of
// which is called here. -7 while open (`out` untouched); -8 for a null
// buffer, callback or `out`. Cards and the adopted link stay as they are.
APDESC_API int32_t invent_setup(uint8_t *buffer, uint32_t size, invent_read_fn read_fn,
                                invent_write_fn write_fn, invent_handle *out)
{
    invent_inventory &inv = apdesc::store;
    if (inv.open)
        return INVENT_ERR_TOO_MANY;
    if (!buffer || !read_fn || !write_fn || !out)
        return INVENT_ERR_NOT_FOUND;
    inv.buffer = buffer;
    inv.size = size;
    inv.read = read_fn;
    inv.write = write_fn;
    inv.handle = apdesc::store_handle;
    inv.open = 1;
    *out = inv.handle;
    return INVENT_OK;
}

// Reads the image and merges it over the cards: 1 when accepted. A rejected
// image prints why and returns 0, the cards unchanged. The read callback's
// result is not used: the image check decides.
APDESC_API int32_t invent_init(invent_handle h)
{
    invent_inventory *inv = invent_checked(h);
    if (!inv)
        return INVENT_ERR_NOT_FOUND;
    inv->read(inv->buffer, inv->size);
    int32_t rc = apdesc::invent_decode_image({inv->buffer, inv->size}, inv->cards, h);
    if (rc != INVENT_OK) {
        printf("Inventory uninitialized - setting up empty inventory: %s\n", invent_error(rc));
        return 0;
    }
    return 1;
}

// The write callback gets the whole buffer, not just the image, and its
// result is returned. -5, without calling it, when the image does not fit.
APDESC_API int32_t invent_save(invent_handle h)
{
    invent_inventory *inv = invent_checked(h);
    if (!inv)
        return INVENT_ERR_NOT_FOUND;
    int32_t rc = apdesc::invent_encode_image(inv->cards, {inv->buffer, inv->size});
    if (rc != INVENT_OK)
        return rc;
    return inv->write(inv->buffer, inv->size);
}

// Brings the card into use with its card-type TLV in the first slot; the
// other slots keep what they held. Neither the card's earlier state nor the
// parent is checked.
APDESC_API int32_t invent_set_card(invent_handle h, uint32_t card, uint8_t type, uint16_t parent)
{
    invent_inventory *inv = invent_checked(h);
    invent_card *c = inv ? apdesc::card_at(*inv, card) : nullptr;
    if (!c)
        return INVENT_ERR_NOT_FOUND;
    c->in_use = 1;
    c->number = static_cast<uint16_t>(card);
    c->parent = parent;
    c->owner = h;
    apdesc::put_value(c->slots[0], INVENT_TLV_CARD_TYPE, &type, 1);
    return INVENT_OK;
}

// Takes the card out of use; its slots stay for a later invent_set_card.
APDESC_API int32_t invent_del_card(invent_handle h, uint32_t card)
{
    invent_inventory *inv = invent_checked(h);
    invent_card *c = inv ? apdesc::card_at(*inv, card) : nullptr;
    if (!c)
        return INVENT_ERR_NOT_FOUND;
    c->in_use = 0;
    return INVENT_OK;
}

// Replaces the value of the first slot holding `type`, or fills the first
// free slot; -4 when there is neither. The card need not be in use.
APDESC_API int32_t invent_add_tlv(invent_handle h, uint32_t card, uint16_t type, const void *data,
                                  uint32_t length)
{
    invent_inventory *inv = invent_checked(h);
    invent_card *c = inv ? apdesc::card_at(*inv, card) : nullptr;
    if (!c || (!data && length > 0))
        return INVENT_ERR_NOT_FOUND;
    invent_tlv *slot = apdesc::find_slot(*c, type);
    if (!slot)
        slot = apdesc::find_first(c->slots, INVENT_MAX_TLVS,
                                  [](const invent_tlv &s) { return !s.in_use; });
    if (!slot)
        return INVENT_ERR_NO_FREE_TLV;
    apdesc::put_value(*slot, type, data, length);
    return INVENT_OK;
}

// -4 (not -8) when the card holds no TLV of this type.
APDESC_API int32_t invent_remove_tlv(invent_handle h, uint32_t card, uint16_t type)
{
    invent_inventory *inv = invent_checked(h);
    invent_card *c = inv ? apdesc::card_at(*inv, card) : nullptr;
    if (!c)
        return INVENT_ERR_NOT_FOUND;
    invent_tlv *slot = apdesc::find_slot(*c, type);
    if (!slot)
        return INVENT_ERR_NO_FREE_TLV;
    slot->in_use = 0;
    return INVENT_OK;
}

// Once the handle passes, the result is emptied (length 0, first byte 0)
// before the lookup; then at most the capacity is copied, unterminated.
APDESC_API int32_t invent_get_card_tlv(invent_handle h, uint32_t card, uint16_t type, void *buffer,
                                       uint32_t *length)
{
    invent_inventory *inv = invent_checked(h);
    if (!inv || !length || (!buffer && *length > 0))
        return INVENT_ERR_NOT_FOUND;
    uint32_t capacity = *length;
    *length = 0;
    if (capacity >= 1)
        static_cast<uint8_t *>(buffer)[0] = 0;
    invent_card *c = apdesc::card_at(*inv, card);
    invent_tlv *slot = c && c->in_use ? apdesc::find_slot(*c, type) : nullptr;
    if (!slot)
        return INVENT_ERR_NOT_FOUND;
    uint32_t n = std::min<uint32_t>(capacity, slot->length);
    if (n > 0)
        std::memcpy(buffer, slot->data, n);
    *length = n;
    return INVENT_OK;
}

// With one inventory in the store, only the open one can adopt itself: it
// becomes the adopted link and, if `card` is in use, that card's owner under
// `parent_card`. Refused with -8 before any change.
APDESC_API int32_t invent_adopt_inventory(invent_handle h, invent_handle child,
                                          uint16_t parent_card, uint16_t card)
{
    if (parent_card == INVENT_NO_PARENT || card == INVENT_NO_PARENT)
        return INVENT_ERR_NOT_FOUND;
    invent_inventory *inv = invent_checked(h);
    if (!inv || child != h)
        return INVENT_ERR_NOT_FOUND;
    invent_card *c = apdesc::card_at(*inv, card);
    if (!c)
        return INVENT_ERR_NOT_FOUND;
    inv->adopted = h;
    if (c->in_use) {
        c->owner = h;
        c->parent = parent_card;
    }
    return INVENT_OK;
}

// Cards owned by the adopted inventory, in use or not, return to `h`.
APDESC_API int32_t invent_orphan_inventory(invent_handle h)
{
    invent_inventory *inv = invent_checked(h);
    if (!inv)
        return INVENT_ERR_NOT_FOUND;
    for (invent_card &c : inv->cards)
        if (c.owner == inv->adopted)
            c.owner = h;
    inv->adopted = 0;
    return INVENT_OK;
}

// Closes the inventory. Cards, slots, the adopted link, buffer and
// callbacks stay.
APDESC_API int32_t invent_delete_inventory(invent_handle h)
{
    invent_inventory *inv = invent_checked(h);
    if (!inv)
        return INVENT_ERR_NOT_FOUND;
    inv->handle = 0;
    inv->open = 0;
    return INVENT_OK;
}

} // extern "C"
