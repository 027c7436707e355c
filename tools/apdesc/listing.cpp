#include "listing.hpp"
#include "output.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "internal/listing.hpp"

namespace apdesc::tool {
namespace {

// The decoded cards as the listings read them, by number. A value shorter
// than the renderer reads is shown from a zero-padded copy, as the store
// shows it from a slot it loaded into an empty table.
class DecodedCards {
  public:
    explicit DecodedCards(const std::vector<Card> &cards)
    {
        for (const Card &c : cards)
            if (c.number < INVENT_MAX_CARDS)
                by_number_[c.number] = &c;
    }
    bool in_use(unsigned n) const { return by_number_[n] != nullptr; }
    bool in_tree(unsigned n) const { return in_use(n); }
    uint16_t parent(unsigned n) const { return by_number_[n]->parent; }
    template <typename F> void each_tlv(unsigned n, F &&f) const
    {
        const std::vector<Tlv> &tlvs = by_number_[n]->tlvs;
        for (size_t i = 0; i < tlvs.size(); ++i) {
            const std::vector<uint8_t> &d = tlvs[i].data;
            std::array<uint8_t, listing::min_data> padded{};
            const uint8_t *data = d.data();
            if (d.size() < padded.size()) {
                std::copy(d.begin(), d.end(), padded.begin());
                data = padded.data();
            }
            f(static_cast<unsigned>(i),
              listing::tlv_view{tlvs[i].type, static_cast<uint16_t>(d.size()), data});
        }
    }

  private:
    std::array<const Card *, INVENT_MAX_CARDS> by_number_{};
};

// Into a string, each text value escaped.
struct EscapingSink {
    std::string out;

    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the format attribute checks every call
    [[gnu::format(printf, 2, 3)]] void layout(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        char line[128];
        const int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // The layout's pieces are short: a label cut to 20 characters, numbers.
        if (n > 0)
            out.append(line, std::min(static_cast<size_t>(n), sizeof line - 1));
    }
    void text(const uint8_t *data, uint16_t length) { out += printable(std::span(data, length)); }
};

} // namespace

std::string inventory_listing(const std::vector<Card> &cards, bool tree)
{
    DecodedCards view(cards);
    EscapingSink sink;
    if (tree)
        listing::tree(view, sink);
    else
        listing::flat(view, sink);
    return sink.out;
}

} // namespace apdesc::tool
