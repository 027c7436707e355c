#include "listing.hpp"
#include "output.hpp"

#include <algorithm>
#include <cstdio>

namespace apdesc::tool {
namespace {

// The value as the library's print function of its type shows it; nothing
// for a type the table does not hold.
std::string value_text(const Tlv &t)
{
    return find_tlv_type(t.type) ? format_value(t.type, t.data) : std::string();
}

void print_card(std::string &out, const Card &c)
{
    out += "Card " + std::to_string(c.number) + ": ";
    for (const auto &t : c.tlvs)
        if (t.type == INVENT_TLV_CARD_TYPE && !t.data.empty())
            out += card_label(t.data[0]);
    out += "\n";
    for (const auto &t : c.tlvs) {
        if (t.type == INVENT_TLV_CARD_TYPE)
            continue;
        out += printf_text("\t%-20.20s: ", tlv_label(t.type).c_str()) + value_text(t) + "\n";
    }
}

// Every card under `parent`, each before its children, siblings in
// ascending order; a card is printed once at most, the depth stays within
// the number of cards.
void print_tree(std::string &out, const std::vector<const Card *> &cards, uint16_t parent,
                std::vector<bool> &printed, size_t depth)
{
    if (depth > INVENT_MAX_CARDS)
        return;
    for (size_t i = 0; i < cards.size(); ++i) {
        if (cards[i]->parent != parent || printed[i])
            continue;
        printed[i] = true;
        print_card(out, *cards[i]);
        print_tree(out, cards, cards[i]->number, printed, depth + 1);
    }
}

} // namespace

std::string inventory_listing(const std::vector<Card> &cards, bool tree)
{
    std::vector<const Card *> sorted;
    sorted.reserve(cards.size());
    for (const auto &c : cards)
        sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Card *a, const Card *b) { return a->number < b->number; });
    std::string out;
    if (tree) {
        out = "Inventory:\n";
        std::vector<bool> printed(sorted.size(), false);
        print_tree(out, sorted, INVENT_NO_PARENT, printed, 0);
        return out;
    }
    for (const Card *c : sorted) {
        out += "card " + std::to_string(c->number) + ", parent " +
               (c->parent == INVENT_NO_PARENT ? std::string("none") : std::to_string(c->parent)) +
               "\n";
        for (size_t i = 0; i < c->tlvs.size(); ++i) {
            const Tlv &t = c->tlvs[i];
            out += "\tTLV[" + std::to_string(i) + "], type " + tlv_label(t.type) + ", len " +
                   std::to_string(t.data.size()) + " " + value_text(t) + "\n";
        }
    }
    return out;
}

} // namespace apdesc::tool
