// The inventory's two listings, the card tree of invent_mfginfo and the flat
// list of invent_dump, drawn once over a sink: the library's prints straight
// to stdout, the apdesc tool's escapes each value from flash on its way to a
// terminal, so the two layouts cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "apdesc.h"
#include "internal/bytes.hpp"
#include "internal/format.hpp"
#include "internal/scan.hpp"

namespace apdesc::listing {

// How a value is shown (the kinds of apdesc_invent_tlvs.def).
enum class value_kind : uint8_t { mac, count, text, card_type };

struct tlv_row {
    uint16_t type;
    const char *label;
    value_kind kind;
};

// TLV types, in the list's order: looked up by first match.
inline constexpr tlv_row tlv_rows[] = {
#define APDESC_INVENT_TLV(code, label_, kind_, key)                                                \
    {.type = (code), .label = (label_), .kind = value_kind::kind_},
#include "apdesc_invent_tlvs.def"
#undef APDESC_INVENT_TLV
};

struct card_row {
    uint8_t code;
    const char *label;
};

// Card types, in the list's order: looked up by first match.
inline constexpr card_row card_rows[] = {
#define APDESC_INVENT_CARD(code_, label_, key) {.code = (code_), .label = (label_)},
#include "apdesc_invent_cards.def"
#undef APDESC_INVENT_CARD
};

// A TLV as a listing reads it. `data` holds at least `length` bytes and at
// least min_data: an address is shown from its first six bytes, a count from
// its first two and a card type from its first one, whatever the length.
struct tlv_view {
    uint16_t type;
    uint16_t length;
    const uint8_t *data;
};
inline constexpr size_t min_data = 6;

// What the renderer asks of an inventory, for card numbers below
// INVENT_MAX_CARDS:
//   bool in_use(unsigned n)      the card is listed flat
//   bool in_tree(unsigned n)     the card may be listed in the tree
//   uint16_t parent(unsigned n)
//   void each_tlv(unsigned n, F f)   f(unsigned slot, const tlv_view &) in slot order
// and of a sink:
//   void layout(const char *format, ...)  the listing's own text, printf-style
//   void text(const uint8_t *data, uint16_t length)  a text value: at most
//                                    `length` characters, ending early at a NUL

inline const tlv_row *find_tlv_row(uint16_t type)
{
    return find_first(tlv_rows, std::size(tlv_rows),
                      [type](const tlv_row &r) { return r.type == type; });
}

template <typename Sink> void card_type(Sink &out, uint8_t code)
{
    const card_row *row = find_first(card_rows, std::size(card_rows),
                                     [code](const card_row &r) { return r.code == code; });
    if (row)
        out.layout("%s", row->label);
    else
        out.layout("Unknown card 0x%x", code);
}

// The value in its kind's form; nothing for a type the table lacks.
template <typename Sink> void value(Sink &out, const tlv_row *row, const tlv_view &t)
{
    if (!row)
        return;
    const uint8_t *d = t.data;
    switch (row->kind) {
    case value_kind::mac:
        out.layout("%02x:%02x:%02x:%02x:%02x:%02x", d[0], d[1], d[2], d[3], d[4], d[5]);
        break;
    case value_kind::count:
        out.layout("%u", static_cast<unsigned>(load_be16(d)));
        break;
    case value_kind::text:
        out.text(d, t.length);
        break;
    case value_kind::card_type:
        card_type(out, d[0]);
        break;
    }
}

// The type's label, or "Unknown TLV 0x..." in `scratch` for a type the table
// lacks.
inline const char *label_of(const tlv_row *row, uint16_t type, char (&scratch)[32])
{
    if (row)
        return row->label;
    static_assert(sizeof scratch >= sizeof "Unknown TLV 0xffff");
    format_text(scratch, sizeof scratch, "Unknown TLV 0x%x", type);
    return scratch;
}

// The heading with the card type, then every other value on a line of its own.
template <typename Inventory, typename Sink>
void tree_card(const Inventory &inv, Sink &out, unsigned number)
{
    out.layout("Card %u: ", number);
    inv.each_tlv(number, [&out](unsigned, const tlv_view &t) {
        if (t.type == INVENT_TLV_CARD_TYPE)
            card_type(out, t.data[0]);
    });
    out.layout("\n");
    inv.each_tlv(number, [&out](unsigned, const tlv_view &t) {
        if (t.type == INVENT_TLV_CARD_TYPE)
            return;
        const tlv_row *row = find_tlv_row(t.type);
        char scratch[32];
        out.layout("\t%-20.20s: ", label_of(row, t.type, scratch));
        value(out, row, t);
        out.layout("\n");
    });
}

// Depth first below `parent`, siblings by ascending number. Only cards whose
// chain of parents reaches a root are reached; each is printed at most once
// and the depth is bounded by the number of cards, so cycles cannot loop.
template <typename Inventory, typename Sink>
void tree_below(const Inventory &inv, Sink &out, uint16_t parent, unsigned depth, unsigned &printed)
{
    if (depth >= INVENT_MAX_CARDS)
        return;
    for (unsigned n = 0; n < INVENT_MAX_CARDS; ++n) {
        if (!inv.in_tree(n) || inv.parent(n) != parent || (printed & (1u << n)))
            continue;
        printed |= 1u << n;
        tree_card(inv, out, n);
        tree_below(inv, out, static_cast<uint16_t>(n), depth + 1, printed);
    }
}

// invent_mfginfo's listing: the card tree from the root cards down.
template <typename Inventory, typename Sink> void tree(const Inventory &inv, Sink &out)
{
    out.layout("Inventory:\n");
    unsigned printed = 0;
    tree_below(inv, out, INVENT_NO_PARENT, 0, printed);
}

// invent_dump's listing: every card in use and every TLV it holds, flat.
template <typename Inventory, typename Sink> void flat(const Inventory &inv, Sink &out)
{
    for (unsigned n = 0; n < INVENT_MAX_CARDS; ++n) {
        if (!inv.in_use(n))
            continue;
        out.layout("card %u, parent ", n);
        if (inv.parent(n) == INVENT_NO_PARENT)
            out.layout("none");
        else
            out.layout("%u", static_cast<unsigned>(inv.parent(n)));
        out.layout("\n");
        inv.each_tlv(n, [&out](unsigned slot, const tlv_view &t) {
            const tlv_row *row = find_tlv_row(t.type);
            char scratch[32];
            out.layout("\tTLV[%u], type %s, len %u ", slot, label_of(row, t.type, scratch),
                       static_cast<unsigned>(t.length));
            value(out, row, t);
            out.layout("\n");
        });
    }
}

} // namespace apdesc::listing
