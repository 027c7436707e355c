// Target: the apdesc tool's edit path (tools/apdesc/image.cpp) driven by
// arbitrary text, one edit a line, as `inventory set` and its kin pass them
// on: "+N TYPE PARENT" adds card N (PARENT a number or "none"), "-N" removes
// it, "N:FIELD=VALUE" sets a TLV and "N:FIELD-" removes one, FIELD and VALUE
// going through the tool's parsers. A refused line changes nothing. After
// every edit the value reads back as parsed; at the end the saved image
// passes the tool's check and the library's load with the same cards, and
// every value survives the tool's formatting.
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"
#include "fuzz_support.hpp"
#include "image.hpp"

namespace {

using namespace apdesc::tool;

// A card number 0 to 7, written as one digit.
bool card_number(const std::string &text, uint32_t &out)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '7')
        return false;
    out = static_cast<uint32_t>(text[0] - '0');
    return true;
}

struct Editor {
    Store &store;
    bool in_use[INVENT_MAX_CARDS] = {};

    void add_card(const std::string &args)
    {
        size_t sp1 = args.find(' '), sp2 = sp1 == std::string::npos ? sp1 : args.find(' ', sp1 + 1);
        uint32_t card = 0, parent_card = 0;
        if (sp2 == std::string::npos || !card_number(args.substr(0, sp1), card))
            return;
        uint8_t type = parse_card_type(args.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string parent = args.substr(sp2 + 1);
        uint16_t p = INVENT_NO_PARENT;
        if (parent != "none") {
            if (!card_number(parent, parent_card))
                return;
            p = static_cast<uint16_t>(parent_card);
        }
        store.set_card(card, type, p);
        in_use[card] = true;
        std::vector<uint8_t> value;
        FUZZ_CHECK(store.get_tlv(card, INVENT_TLV_CARD_TYPE, value));
        FUZZ_CHECK(value == std::vector<uint8_t>{type});
    }

    void field(uint32_t card, const std::string &field_text)
    {
        size_t eq = field_text.find('=');
        if (eq == std::string::npos) {
            if (field_text.empty() || field_text.back() != '-')
                return;
            uint16_t type = parse_tlv_type(field_text.substr(0, field_text.size() - 1));
            store.remove_tlv(card, type);
            return;
        }
        uint16_t type = parse_tlv_type(field_text.substr(0, eq));
        // As with --force: every value the editor can store, special MACs too.
        std::vector<uint8_t> value = parse_value(type, field_text.substr(eq + 1), true);
        FUZZ_CHECK(value.size() <= INVENT_MAX_TLV_DATA);
        store.add_tlv(card, type, value);
        std::vector<uint8_t> back;
        FUZZ_CHECK(store.get_tlv(card, type, back) == in_use[card]);
        if (in_use[card])
            FUZZ_CHECK(back == value);
    }

    void line(const std::string &text)
    {
        uint32_t card = 0;
        if (text.size() > 1 && text[0] == '+') {
            add_card(text.substr(1));
        } else if (text.size() > 1 && text[0] == '-') {
            if (card_number(text.substr(1), card)) {
                store.del_card(card);
                in_use[card] = false;
            }
        } else if (text.size() > 2 && text[1] == ':' && card_number(text.substr(0, 1), card)) {
            field(card, text.substr(2));
        }
    }
};

// A value's text form parses back to the same bytes where the form is
// exact: MAC addresses and counts of their own size, and raw bytes.
void check_formatting(const Card &card)
{
    for (const Tlv &t : card.tlvs) {
        std::string text = format_value(t.type, t.data);
        (void)value_json(t.type, t.data);
        Kind kind = tlv_kind(t.type);
        bool exact = (kind == Kind::mac && t.data.size() == 6) ||
                     (kind == Kind::count && t.data.size() == 2) || kind == Kind::bytes;
        if (exact)
            FUZZ_CHECK(parse_value(t.type, text, true) == t.data);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    apdesc::fuzz::reset_store();
    std::vector<uint8_t> buffer(INVENT_MAX_IMAGE_SIZE, 0xFF);
    {
        Store store(buffer);
        Editor edit{store};
        const std::string text(reinterpret_cast<const char *>(data), size);
        for (size_t at = 0, lines = 0; at <= text.size() && lines < 256; ++lines) {
            size_t nl = text.find('\n', at);
            std::string one = text.substr(at, nl == std::string::npos ? nl : nl - at);
            try {
                edit.line(one);
            } catch (const UsageError &) {
            } catch (const Failure &) {
            }
            if (nl == std::string::npos)
                break;
            at = nl + 1;
        }

        // The whole table fits the largest image, and the tool's check and
        // the library read the saved image back alike.
        std::vector<uint8_t> saved = store.save();
        ImageReport report = check_image(saved);
        FUZZ_CHECK(report.ok());
        std::vector<Card> cards = store.cards();
        FUZZ_CHECK(cards.size() == report.cards.size());
        for (size_t i = 0; i < cards.size(); ++i) {
            FUZZ_CHECK(cards[i].number == report.cards[i].number);
            FUZZ_CHECK(cards[i].tlvs.size() == report.cards[i].tlvs.size());
            check_formatting(cards[i]);
        }
        (void)inventory_json(cards);
    }
    return 0;
}
