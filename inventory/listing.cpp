// The store's two listings, over the shared renderer, and its messages.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <iterator>

#include "internal/format.hpp"
#include "internal/listing.hpp"
#include "inventory/inventory.hpp"

namespace {

static_assert(std::size(apdesc::listing::tlv_rows) == 23);
static_assert(std::size(apdesc::listing::card_rows) == 20);

// The store's cards as the listings read them. The tree shows only the
// cards of the open inventory.
struct store_cards {
    const apdesc::invent_inventory &inv;

    bool in_use(unsigned n) const { return inv.cards[n].in_use != 0; }
    bool in_tree(unsigned n) const { return in_use(n) && inv.cards[n].owner == inv.handle; }
    uint16_t parent(unsigned n) const { return inv.cards[n].parent; }
    template <typename F> void each_tlv(unsigned n, F &&f) const
    {
        for (unsigned s = 0; s < INVENT_MAX_TLVS; ++s) {
            const apdesc::invent_tlv &slot = inv.cards[n].slots[s];
            if (slot.in_use)
                f(s, apdesc::listing::tlv_view{slot.type, slot.length, slot.data});
        }
    }
};
static_assert(sizeof apdesc::invent_tlv{}.data >= apdesc::listing::min_data);

// Straight to stdout.
struct stdout_sink {
    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the format attribute checks every call
    [[gnu::format(printf, 2, 3)]] void layout(const char *format, ...) const
    {
        va_list args;
        va_start(args, format);
        vprintf(format, args);
        va_end(args);
    }
    void text(const uint8_t *data, uint16_t length) const
    {
        printf("%.*s", static_cast<int>(length), reinterpret_cast<const char *>(data));
    }
};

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

// Message of a code outside the table; each such call overwrites it.
constinit char error_scratch[128];

} // namespace

extern "C" {

// Every card in use and every TLV it holds, flat. Prints nothing for a
// handle that is not the open inventory's.
APDESC_API void invent_dump(invent_handle h)
{
    stdout_sink out;
    if (const apdesc::invent_inventory *inv = apdesc::invent_checked(h))
        apdesc::listing::flat(store_cards{*inv}, out);
}

// The card tree from the root cards down; changes nothing.
APDESC_API void invent_mfginfo(invent_handle h)
{
    stdout_sink out;
    if (const apdesc::invent_inventory *inv = apdesc::invent_checked(h))
        apdesc::listing::tree(store_cards{*inv}, out);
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
