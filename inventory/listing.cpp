// The store's vocabularies, its two listings and its messages.
#include <cstddef>
#include <cstdio>
#include <iterator>

#include "internal/format.hpp"
#include "internal/scan.hpp"
#include "inventory/inventory.hpp"

namespace {

// Prints a slot's value, without a newline.
using print_fn = void (*)(const uint8_t *data, uint16_t length);

// The first six bytes, whatever the length.
void invent_print_mac(const uint8_t *d, uint16_t)
{
    printf("%02x:%02x:%02x:%02x:%02x:%02x", d[0], d[1], d[2], d[3], d[4], d[5]);
}

// The big-endian 16-bit number in the first two bytes, whatever the length.
void invent_print_count(const uint8_t *d, uint16_t)
{
    printf("%u", static_cast<unsigned>(invent_getshort(d)));
}

// At most `length` characters, ending early at a NUL.
void invent_print_text(const uint8_t *d, uint16_t length)
{
    printf("%.*s", static_cast<int>(length), reinterpret_cast<const char *>(d));
}

void invent_print_card_type(const uint8_t *d, uint16_t);

struct tlv_type_row {
    uint16_t type;
    const char *label;
    print_fn print;
};

// TLV types, in the list's order: looked up by first match.
constexpr tlv_type_row invent_tlv_types[] = {
#define APDESC_INVENT_TLV(code, label_, kind, key)                                                 \
    {.type = (code), .label = (label_), .print = invent_print_##kind},
#include "apdesc_invent_tlvs.def"
#undef APDESC_INVENT_TLV
};
static_assert(std::size(invent_tlv_types) == 23);

struct card_type_row {
    uint8_t code;
    const char *label;
};

// Card types, in the list's order: looked up by first match.
constexpr card_type_row invent_card_types[] = {
#define APDESC_INVENT_CARD(code_, label_, key) {.code = (code_), .label = (label_)},
#include "apdesc_invent_cards.def"
#undef APDESC_INVENT_CARD
};
static_assert(std::size(invent_card_types) == 20);

struct result_row {
    int32_t code;
    const char *message;
};

// Messages of the result codes, 0 down: the row of a code is its negation.
constexpr result_row invent_errors[] = {
#define APDESC_INVENT_RESULT(code_, message_) {.code = (code_), .message = (message_)},
#include "apdesc_invent_results.def"
#undef APDESC_INVENT_RESULT
};

constexpr bool rows_follow_codes()
{
    for (size_t i = 0; i < std::size(invent_errors); ++i)
        if (invent_errors[i].code != -static_cast<int32_t>(i))
            return false;
    return true;
}
static_assert(rows_follow_codes(), "result rows run from 0 down in steps of one");

// Label of a TLV type the table lacks; each such lookup overwrites it.
constinit char tlv_label_scratch[32];

// Message of a code outside the table; each such call overwrites it.
constinit char error_scratch[128];

// The first byte's card type; the length is not looked at.
void invent_print_card_type(const uint8_t *d, uint16_t)
{
    const card_type_row *row =
        apdesc::find_first(invent_card_types, std::size(invent_card_types),
                           [code = d[0]](const card_type_row &r) { return r.code == code; });
    if (row)
        printf("%s", row->label);
    else
        printf("Unknown card 0x%x", d[0]);
}

struct tlv_kind {
    const char *label;
    print_fn print; // nullptr for a type the table lacks: no value is shown
};

tlv_kind kind_of(uint16_t type)
{
    const tlv_type_row *row =
        apdesc::find_first(invent_tlv_types, std::size(invent_tlv_types),
                           [type](const tlv_type_row &r) { return r.type == type; });
    if (row)
        return {row->label, row->print};
    static_assert(sizeof tlv_label_scratch >= sizeof "Unknown TLV 0xffff");
    apdesc::format_text(tlv_label_scratch, sizeof tlv_label_scratch, "Unknown TLV 0x%x", type);
    return {tlv_label_scratch, nullptr};
}

void print_value(const tlv_kind &kind, const apdesc::invent_tlv &slot)
{
    if (kind.print)
        kind.print(slot.data, slot.length);
}

// The heading with the card type, then every other value on a line of its own.
void invent_print_card(const apdesc::invent_card &card, unsigned number)
{
    printf("Card %u: ", number);
    for (const apdesc::invent_tlv &slot : card.slots)
        if (slot.in_use && slot.type == INVENT_TLV_CARD_TYPE)
            invent_print_card_type(slot.data, slot.length);
    printf("\n");
    for (const apdesc::invent_tlv &slot : card.slots) {
        if (!slot.in_use || slot.type == INVENT_TLV_CARD_TYPE)
            continue;
        tlv_kind kind = kind_of(slot.type);
        printf("\t%-20.20s: ", kind.label);
        print_value(kind, slot);
        printf("\n");
    }
}

// Depth first below `parent`, siblings by ascending number. Only cards whose
// chain of parents reaches a root are reached; each is printed at most once
// and the depth is bounded by the number of cards, so cycles cannot loop.
void invent_print_tree(const apdesc::invent_inventory &inv, uint16_t parent, unsigned depth,
                       unsigned &printed)
{
    if (depth >= INVENT_MAX_CARDS)
        return;
    for (unsigned n = 0; n < INVENT_MAX_CARDS; ++n) {
        const apdesc::invent_card &card = inv.cards[n];
        if (!card.in_use || card.parent != parent || card.owner != inv.handle ||
            (printed & (1u << n)))
            continue;
        printed |= 1u << n;
        invent_print_card(card, n);
        invent_print_tree(inv, static_cast<uint16_t>(n), depth + 1, printed);
    }
}

} // namespace

extern "C" {

// Every card in use and every TLV it holds, flat. Prints nothing for a
// handle that is not the open inventory's.
APDESC_API void invent_dump(invent_handle h)
{
    const apdesc::invent_inventory *inv = apdesc::invent_checked(h);
    if (!inv)
        return;
    for (unsigned n = 0; n < INVENT_MAX_CARDS; ++n) {
        const apdesc::invent_card &card = inv->cards[n];
        if (!card.in_use)
            continue;
        printf("card %u, parent ", n);
        if (card.parent == INVENT_NO_PARENT)
            printf("none");
        else
            printf("%u", static_cast<unsigned>(card.parent));
        printf("\n");
        for (unsigned s = 0; s < INVENT_MAX_TLVS; ++s) {
            const apdesc::invent_tlv &slot = card.slots[s];
            if (!slot.in_use)
                continue;
            tlv_kind kind = kind_of(slot.type);
            printf("\tTLV[%u], type %s, len %u ", s, kind.label,
                   static_cast<unsigned>(slot.length));
            print_value(kind, slot);
            printf("\n");
        }
    }
}

// The card tree from the root cards down; changes nothing.
APDESC_API void invent_mfginfo(invent_handle h)
{
    const apdesc::invent_inventory *inv = apdesc::invent_checked(h);
    if (!inv)
        return;
    printf("Inventory:\n");
    unsigned printed = 0;
    invent_print_tree(*inv, INVENT_NO_PARENT, 0, printed);
}

// A code outside the table gives "Error %u\n" with the negated code, kept
// until the next such call.
APDESC_API const char *invent_error(int32_t code)
{
    uint32_t index = 0u - static_cast<uint32_t>(code);
    if (index < std::size(invent_errors))
        return invent_errors[index].message;
    static_assert(sizeof error_scratch >= sizeof "Error 4294967295\n");
    apdesc::format_text(error_scratch, sizeof error_scratch, "Error %u\n", index);
    return error_scratch;
}

} // extern "C"
