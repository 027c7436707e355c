/*
 * Translates inventory images between bytes and words: it parses command-line values into TLV
 * bytes, renders stored bytes as text or JSON, judges whole images and wraps the invent_* library
 * in Store. Labels, kinds and name parsing all rest on two tables of TLV and card types.
 * check_image runs the shared image walk, whose callbacks fill a card list and a list of findings,
 * and turns these into rows of named checks. Store::save receives the library's output through a
 * file-wide pointer that is set only during the call. Store::cards saves and then runs check_image
 * on the result, so live stores and image files are decoded by the same code.
 */
#include "image.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "cli.hpp"
#include "output.hpp"
#include "internal/bytes.hpp"
#include "internal/inventory_image.hpp"

namespace apdesc::tool {
namespace {

// Each line of the .def file expands to one entry, so a TLV type is added there and not here.
// Searches take the first match, which means a repeated code, key or label would hide the later
// entry.
constexpr TlvType tlv_table[] = {
#define APDESC_INVENT_TLV(code_, label_, kind_, key_)                                              \
    {.code = (code_), .label = (label_), .kind = Kind::kind_, .key = (key_)},
#include "apdesc_invent_tlvs.def"
#undef APDESC_INVENT_TLV
};

// Built the same way from its own .def file; the key and the label are both accepted as names by
// parse_card_type.
constexpr CardType card_table[] = {
#define APDESC_INVENT_CARD(code_, label_, key_) {.code = (code_), .label = (label_), .key = (key_)},
#include "apdesc_invent_cards.def"
#undef APDESC_INVENT_CARD
};

// A whole unsigned number in C notation (decimal, 0x hex); false otherwise.
bool parse_number(const std::string &text, unsigned long max, unsigned long &out)
{
    // strtoul would skip leading spaces and take a sign, turning "-1" into a huge value, so the
    // first character has to be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // would otherwise be taken for a new one.
    errno = 0;
    // Base 0 follows the C prefixes: "0x0103" gives 259, and a leading zero means octal, so "010"
    // gives 8.
    out = std::strtoul(text.c_str(), &end, 0);
    // Stopping before the terminator means trailing characters, as in "12ab", and fails. out has
    // been written even then, so callers may use it only after true.
    return errno == 0 && *end == '\0' && out <= max;
}

// Hex digit pairs, optionally separated by ':' or '-' between pairs.
bool parse_hex(const std::string &text, bool separators, std::vector<uint8_t> &out)
{
    // Empty text leaves out empty and returns true, so callers reject it themselves. After false,
    // out may hold the pairs read so far.
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        // A single character is left over: an odd digit or a trailing separator.
        if (i + 1 >= text.size())
            return false;
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "4e" gives 4 << 4 | 14, which is 78.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        i += 2;
        // A separator is skipped only if something follows it. In "02:" the colon therefore stays,
        // and the next round refuses it as half a pair. Separators may be absent between some
        // pairs and present between others.
        if (separators && i < text.size() && (text[i] == ':' || text[i] == '-') &&
            i + 1 < text.size())
            ++i;
    }
    return true;
}

// Used for hex and plain text values, whose length is up to the user; the other forms have a fixed
// size that is tested on its own.
void check_room(uint16_t type, size_t n)
{
    if (n > INVENT_MAX_TLV_DATA)
        throw UsageError("value for " + tlv_label(type) + ": " + std::to_string(n) +
                         " bytes, at most " + std::to_string(INVENT_MAX_TLV_DATA) + " fit a TLV");
}

// Identifiers are checked whichever form their bytes were given in.
void check_text_value(uint16_t type, std::span<const uint8_t> bytes)
{
    if (!is_identifier_type(type))
        return;
    std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // Serial numbers have their own limit; the other identifiers may fill the whole TLV.
    check_identifier("value for " + tlv_label(type), text,
                     type == INVENT_TLV_SERIAL ? max_serial_chars : INVENT_MAX_TLV_DATA);
}

// A row that is not ok counts as a fault; the first one in the list is what ImageReport::problem()
// returns.
void add_problem(ImageReport &r, const std::string &name, const std::string &detail)
{
    r.checks.push_back({name, false, detail});
}

using image::finding;
using image::finding_kind;

std::string at(uint32_t off)
{
    return "at offset " + std::to_string(off);
}

std::string card_name(const finding &f)
{
    return "card " + std::to_string(f.card);
}

// A finding of the shared image walk, in words. Findings the store reads
// through say what it makes of them.
std::string describe(const finding &f, size_t size)
{
    // What value and limit mean depends on the kind: for a CRC mismatch they are the stored and
    // the computed CRC, for a record past the end its length and the bytes left. A new kind needs
    // its wording matched to what the walk puts in them.
    const std::string v = std::to_string(f.value), l = std::to_string(f.limit);
    switch (f.kind) {
    case finding_kind::no_magic:
        return hex32(f.value) + ", not \"ANIV\" (0x414e4956)";
    case finding_kind::no_header:
        return v + " bytes, fewer than the " + std::to_string(INVENT_HEADER_SIZE) +
               " of the header";
    case finding_kind::bad_version:
        return v + ", not 1";
    case finding_kind::length_too_small:
        return "the CRC covers " + v + " bytes, fewer than the " +
               std::to_string(image::smallest_image) + " of the smallest image";
    case finding_kind::crc_mismatch:
        return "stored " + hex32(f.value) + ", computed " + hex32(f.limit);
    case finding_kind::no_end_record:
        return "no end record before the end of the " + std::to_string(size) + " bytes (" +
               at(f.offset) + ")";
    case finding_kind::record_too_short:
        // The minimum length tells which sort of record it was, as card records have a longer
        // header than plain ones.
        return (f.limit == INVENT_CARD_HEADER_SIZE ? "card record " : "record ") + at(f.offset) +
               " is " + v + " bytes, below " + l;
    case finding_kind::record_past_end:
        return "record " + at(f.offset) + " of length " + v + " runs past the end (" + l +
               " bytes left)";
    case finding_kind::card_number:
        return "card record " + at(f.offset) + " names card " + v + ", 8 or more";
    case finding_kind::tlv_past_card:
        return "TLVs of " + card_name(f) + " do not add up to its record length (TLV " +
               at(f.offset) + ")";
    case finding_kind::tlv_too_short:
        return card_name(f) + ": TLV " + at(f.offset) + " has length " + v + ", below 4";
    case finding_kind::too_many_tlvs:
        return card_name(f) + ": TLV " + at(f.offset) + " is one more than 12";
    case finding_kind::length_beyond_buffer:
        return v + " bytes, beyond the " + l + " there are: the CRC covers the magic alone";
    case finding_kind::unknown_record:
        return "record " + at(f.offset) + " of type " + hex16(f.value) + " stepped over";
    case finding_kind::card_repeated:
        return card_name(f) + " again " + at(f.offset) +
               ": its TLVs refill the slots from the first";
    case finding_kind::tlv_data_cut:
        return card_name(f) + ": TLV " + at(f.offset) + " of length " + v + " gives 96 data bytes";
    case finding_kind::end_record_length:
        // Erased flash where the image should go on: a write cut short.
        if (f.value == 0xFFFF)
            return "erased flash " + at(f.offset) +
                   " (a record of type and length 0xffff): the records stop there";
        return "end record " + at(f.offset) + " has length " + v + ", not 4: read as the end";
    case finding_kind::end_not_at_length:
        // The end record and the length field disagree in one of two directions. With a length
        // field of 100 and an end at 120, the last 20 bytes lie outside the CRC, which the message
        // points out; an end at 80 only leaves bytes unused.
        if (f.value > f.limit)
            return "records run to offset " + v + ", beyond the length field's " + l +
                   " (not CRC-checked)";
        return "end record ends at offset " + v + ", before the length field's " + l;
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its text; a value
    // outside the enumeration ends up here.
    return "unknown finding";
}

// Cards as the store decodes the records into an empty table: a card named
// again keeps its place, and its TLVs go into its slots from the first on.
struct CardCollector {
    // Refers to the report's own list, so cards appear in the report as the walk goes on.
    std::vector<Card> &cards;
    Card *current = nullptr;

    // Has to be called before the TLVs of a card, since tlv() writes through current without
    // testing it.
    void card(uint16_t number, uint16_t parent)
    {
        current = nullptr;
        for (auto &c : cards)
            if (c.number == number)
                current = &c;
        if (current == nullptr) {
            // emplace_back may move all the cards, so current is taken from its result and looked
            // up afresh for each card record, not kept across calls.
            current = &cards.emplace_back();
            current->number = number;
        }
        // Set for a repeated card too: the parent named last is the one that stays.
        current->parent = parent;
    }

    // A card first seen with three TLVs and then again with one gets slot 0 replaced, while slots
    // 1 and 2 keep their old contents.
    void tlv(size_t slot, uint16_t type, const uint8_t *data, uint16_t length)
    {
        // The bytes are copied, so the cards stay valid after the image buffer is gone.
        Tlv t{.type = type, .data = std::vector<uint8_t>(data, data + length)};
        if (slot < current->tlvs.size())
            current->tlvs[slot] = std::move(t);
        else
            current->tlvs.push_back(std::move(t));
    }
};

// The records' rows from the findings of a walk: its first fault, or a
// summary and a warning for each oddity the store reads through.
void record_rows(ImageReport &r, const std::vector<finding> &found, int32_t rc, uint32_t end_record,
                 size_t size)
{
    // Behind a CRC that does not match, the store reads no record: what
    // the walk finds there is a warning at best, never "ok".
    const std::string unread = r.crc_ok ? "" : "warning: not read by the store (CRC mismatch): ";
    uint32_t stepped = 0;
    std::vector<std::string> warnings;
    for (const finding &f : found) {
        // The first finding that makes the store reject the image is reported alone: the warnings
        // gathered before it are dropped and no summary is written.
        if (image::rejects(f.kind)) {
            add_problem(r, "records", describe(f, size));
            return;
        }
        // Unknown records are only counted, and the count goes into the summary; other oddities
        // get a row of their own.
        if (f.kind == finding_kind::unknown_record)
            ++stepped;
        else
            warnings.push_back(describe(f, size));
    }
    // Catches a walk that failed without leaving a rejecting finding, so that it does not end in
    // an ok summary.
    if (rc != INVENT_OK) {
        add_problem(r, "records", "not read");
        return;
    }
    size_t tlvs = 0;
    for (const auto &c : r.cards)
        tlvs += c.tlvs.size();
    std::string detail =
        std::to_string(r.cards.size()) + " cards, " + std::to_string(tlvs) + " TLVs";
    if (stepped)
        detail += ", " + std::to_string(stepped) + " unknown records stepped over";
    // The summary comes before its warnings. All these rows are marked ok, so warnings are shown
    // without making the report fail.
    r.checks.push_back({"records", true, unread + detail + ", end record " + at(end_record)});
    for (const auto &w : warnings)
        r.checks.push_back({"records", true, "warning: " + w});
}

// Callbacks of the tool's opening of the store. The buffer already holds
// the image when it is loaded; what the store saves goes to `saved`.
std::vector<uint8_t> *saved = nullptr;

int32_t store_read(uint8_t *, uint32_t)
{
    return 0;
}

int32_t store_write(uint8_t *buffer, uint32_t size)
{
    // A write is accepted only while Store::save has set the pointer. As the pointer is shared by
    // all stores, two saves must not overlap.
    if (saved == nullptr)
        return -1;
    // Copied at once, so the caller's result does not depend on what happens to the library's
    // buffer later.
    saved->assign(buffer, buffer + size);
    return 0;
}

// Adds the library's text for the code to the failing call's name. It is marked noreturn so that
// callers can go on as if the call had succeeded.
[[noreturn]] void store_failed(const char *call, int32_t rc)
{
    fail_call(call, rc, invent_error(rc));
}

} // namespace

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::mac:
        return "MAC address";
    case Kind::count:
        return "count";
    case Kind::text:
        return "text";
    case Kind::card_type:
        return "card type";
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case Kind::bytes:
        break;
    }
    return "bytes";
}

std::span<const TlvType> tlv_types()
{
    return tlv_table;
}

// The result points into the static table and stays valid for the whole run; nullptr means that
// the code is not listed, which is no error, as images may hold such types.
const TlvType *find_tlv_type(uint16_t code)
{
    for (const auto &t : tlv_table)
        if (t.code == code)
            return &t;
    return nullptr;
}

// Always gives something to print: code 0x0103, were it not in the table, would read "Unknown TLV
// 0x103".
std::string tlv_label(uint16_t code)
{
    const TlvType *t = find_tlv_type(code);
    if (t != nullptr)
        return t->label;
    return printf_text("Unknown TLV 0x%x", code);
}

// Types not in the table count as plain bytes, so they are shown in hex and accepted without rules
// on their content.
Kind tlv_kind(uint16_t code)
{
    const TlvType *t = find_tlv_type(code);
    return t ? t->kind : Kind::bytes;
}

uint16_t parse_tlv_type(const std::string &text)
{
    if (text.empty())
        throw UsageError("empty TLV type (a name such as serial or wired-mac, or a number)");
    // Names are tried before numbers, against both the short key and the full label, ignoring
    // letter case.
    for (const auto &t : tlv_table)
        if (strcasecmp(text.c_str(), t.key) == 0 || strcasecmp(text.c_str(), t.label) == 0)
            return t.code;
    unsigned long n = 0;
    // Any number that fits 16 bits is taken, whether or not the table lists it, so types without a
    // name can still be addressed.
    if (parse_number(text, 0xFFFF, n))
        return static_cast<uint16_t>(n);
    throw Failure("unknown TLV type " + in_quotes(text) +
                  " (see apdesc inventory types; a number such as 0x0103 names any type)");
}

// Returns an empty string for an unlisted type, which tlv_json turns into null.
std::string tlv_key(uint16_t code)
{
    const TlvType *t = find_tlv_type(code);
    return t ? t->key : "";
}

// The types listed here are held to the rules of check_identifier; adding one makes parse_value
// refuse spaces, commas and non-ASCII characters for it.
bool is_identifier_type(uint16_t type)
{
    switch (type) {
    case INVENT_TLV_SERIAL:
    case INVENT_TLV_SERVICE_TAG:
    case INVENT_TLV_ASSEMBLY:
    case INVENT_TLV_RADIO_5G_SN:
    case INVENT_TLV_RADIO_2G_SN:
        return true;
    default:
        return false;
    }
}

// Tests emptiness, then length, then characters, and throws at the first rule broken, so the
// message names a single cause.
void check_identifier(const std::string &what, std::string_view value, size_t max)
{
    if (value.empty())
        throw UsageError(what + ": empty value");
    if (value.size() > max)
        throw UsageError(what + " " + in_quotes(value) + ": " + std::to_string(value.size()) +
                         " characters, at most " + std::to_string(max) + " fit");
    for (char ch : value) {
        auto b = static_cast<uint8_t>(ch);
        // Leaves 0x21 to 0x7e without the comma: 0x20 is the space and 0x7f is DEL. Bytes of 0x80
        // and up are refused too, so no UTF-8 character outside ASCII passes.
        if (b <= 0x20 || b >= 0x7f || ch == ',')
            throw UsageError(what + " " + in_quotes(value) +
                             ": printable ASCII without spaces or commas expected");
    }
}

std::span<const CardType> card_types()
{
    return card_table;
}

std::string card_label(uint8_t code)
{
    for (const auto &c : card_table)
        if (c.code == code)
            return c.label;
    return printf_text("Unknown card 0x%x", code);
}

uint8_t parse_card_type(const std::string &text)
{
    for (const auto &c : card_table)
        if (strcasecmp(text.c_str(), c.key) == 0 || strcasecmp(text.c_str(), c.label) == 0)
            return c.code;
    unsigned long n = 0;
    // Card types are a single byte, hence the limit of 0xFF. Empty text is no number either and
    // gets its own message below.
    if (parse_number(text, 0xFF, n))
        return static_cast<uint8_t>(n);
    if (text.empty())
        throw UsageError("empty card type (base, cpu, radio, ... or a number)");
    throw Failure("unknown card type " + in_quotes(text) + " (base, cpu, radio, ... or a number)");
}

void check_mac_use(const std::string &what, std::span<const uint8_t> mac, bool force)
{
    // A value of another size is let through, because its length is the concern of the callers,
    // which test it before they come here.
    if (force || mac.size() != mac_size)
        return;
    const char *which = nullptr;
    // The order matters: the broadcast address also has the multicast bit set, so it has to be
    // recognised first to get its own name.
    if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; }))
        which = "the all-zero address";
    else if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0xFF; }))
        which = "the broadcast address";
    else if ((mac[0] & 0x01) != 0)
        which = "a multicast address";
    if (which != nullptr)
        throw UsageError(what + " " + mac_text(mac) + ": " + which +
                         ", which no unit has as its own (--force takes it)");
}

// Raw bytes of a known type keep its kind's rules: a MAC address, a count
// and a card type their exact size; text no NUL byte, at which the library's
// readers stop; identifiers their characters, unless `force`.
void check_raw_value(uint16_t type, const std::string &text, std::span<const uint8_t> bytes,
                     bool force)
{
    const std::string what = "value for " + tlv_label(type) + ": " + in_quotes(text);
    // Throws unless the size is exactly n; returning normally means that the value passed.
    auto exactly = [&](size_t n, const char *kind) {
        if (bytes.size() != n)
            throw UsageError(what + " is " + std::to_string(bytes.size()) + " bytes, not the " +
                             std::to_string(n) + " of " + kind);
    };
    switch (tlv_kind(type)) {
    case Kind::mac:
        return exactly(mac_size, "a MAC address");
    case Kind::count:
        return exactly(2, "a count");
    case Kind::card_type:
        return exactly(1, "a card type");
    case Kind::text:
        // Tested even with force, which lifts only the identifier rules that follow.
        if (std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end())
            throw UsageError(what + " holds a NUL byte, where the library's readers stop");
        if (!force)
            check_text_value(type, bytes);
        return;
    case Kind::bytes:
        return;
    }
}

// Turns a typed value into the bytes to store. The prefix "hex:" gives the bytes directly for any
// type; without it the type's kind decides how the text is read.
std::vector<uint8_t> parse_value(uint16_t type, const std::string &text, bool force)
{
    std::vector<uint8_t> out;
    const std::string label = tlv_label(type);
    // "hex:" alone is refused as well, since parse_hex would accept the nothing after it as zero
    // bytes.
    if (text.empty() || text == "hex:")
        throw UsageError("value for " + label + ": empty value");
    if (text.rfind("hex:", 0) == 0) {
        // Separators are not allowed in this form, even for a MAC address: the digits have to
        // follow each other without a break.
        if (!parse_hex(text.substr(4), false, out))
            throw UsageError("value for " + label + ": " + in_quotes(text) +
                             " is not an even number of hex digits");
        check_room(type, out.size());
        check_raw_value(type, text, out, force);
        // check_raw_value has established the size by now, so the address rules really apply and
        // are not skipped for an odd length.
        if (tlv_kind(type) == Kind::mac)
            check_mac_use("value for " + label + ":", out, force);
        return out;
    }
    switch (tlv_kind(type)) {
    case Kind::mac:
        // The pairs may be joined by ':' or '-' or written without separators; only the number of
        // bytes is fixed.
        if (!parse_hex(text, true, out) || out.size() != mac_size)
            throw UsageError("value for " + label + ": " + in_quotes(text) +
                             " is not a MAC address of six bytes (02:56:4e:00:00:01)");
        check_mac_use("value for " + label + ":", out, force);
        return out;
    case Kind::count: {
        unsigned long n = 0;
        if (!parse_number(text, 0xFFFF, n))
            throw UsageError("value for " + label + ": " + in_quotes(text) +
                             " is not a count from 0 to 65535");
        // High byte first, as load_be16 reads it back in format_value: 300 is stored as 0x01,
        // 0x2c.
        return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    }
    case Kind::card_type:
        return {parse_card_type(text)};
    case Kind::text:
    case Kind::bytes:
        break;
    }
    // The characters are stored as typed, without a terminating NUL. Types of kind bytes come here
    // too, so text without the prefix is not taken for hex.
    out.assign(text.begin(), text.end());
    check_room(type, out.size());
    // force is not consulted here: an identifier that breaks the rules can be given only in the
    // "hex:" form.
    check_text_value(type, out);
    return out;
}

// Falls back to hex when the data is too short for its kind, such as a count of one byte, so
// damaged values are still shown. For a MAC address or a count, bytes beyond the expected size are
// left out of the text.
std::string format_value(uint16_t type, std::span<const uint8_t> data)
{
    switch (tlv_kind(type)) {
    case Kind::mac:
        if (data.size() >= 6)
            return mac_text(data.first(6));
        break;
    case Kind::count:
        if (data.size() >= 2)
            return std::to_string(load_be16(data.data()));
        break;
    case Kind::card_type:
        if (!data.empty())
            return card_label(data[0]);
        break;
    case Kind::text:
        return printable(data);
    case Kind::bytes:
        break;
    }
    // The same prefix that parse_value accepts, so a value shown this way can be typed back in.
    return "hex:" + hex_bytes(data);
}

json value_json(uint16_t type, std::span<const uint8_t> data)
{
    // A count becomes a JSON number, so 0x01, 0x2c is given as 300 and not as "300".
    if (tlv_kind(type) == Kind::count && data.size() >= 2)
        return load_be16(data.data());
    // Text exactly as stored, when a JSON string can carry it.
    if (tlv_kind(type) == Kind::text && valid_utf8(data))
        return std::string(data.begin(), data.end());
    std::string text = format_value(type, data);
    // The prefix marks the fallback of format_value; such data goes out in the JSON form for bytes
    // and not as display text.
    if (text.rfind("hex:", 0) == 0)
        return hex_json(data);
    return text;
}

// Gives the first TLV of the type, even if the card holds several. The pointer is valid only until
// the card's list changes.
const Tlv *Card::find(uint16_t type) const
{
    for (const auto &t : tlvs)
        if (t.type == type)
            return &t;
    return nullptr;
}

const Card *find_card(const std::vector<Card> &cards, uint16_t number)
{
    for (const auto &c : cards)
        if (c.number == number)
            return &c;
    return nullptr;
}

// The rows are in the order in which they were tested, so this names the earliest fault. The
// result is empty when no row failed.
std::string ImageReport::problem() const
{
    for (const auto &c : checks)
        if (!c.ok)
            return c.name + ": " + c.detail;
    return {};
}

ImageReport check_image(std::span<const uint8_t> img)
{
    ImageReport r;
    image::header_info hdr;
    std::vector<finding> found;
    CardCollector collect{r.cards};
    auto on_card = [&](uint16_t number, uint16_t parent) { collect.card(number, parent); };
    auto on_tlv = [&](uint16_t, size_t slot, uint16_t type, const uint8_t *data, uint16_t length) {
        collect.tlv(slot, type, data, length);
    };
    auto on_finding = [&](const finding &f) { found.push_back(f); };
    // The store's own judgement: sound exactly when invent_init accepts it.
    int32_t rc = image::inspect(img, hdr, on_card, on_tlv, on_finding);
    r.sound = rc == INVENT_OK;
    r.length = hdr.length;
    r.stored_crc = hdr.stored_crc;
    r.computed_crc = hdr.computed_crc;
    // Looks up a finding by kind, so the rows below follow the layout of the image and not the
    // order in which the walk reported things.
    auto first = [&](finding_kind k) -> const finding * {
        for (const auto &f : found)
            if (f.kind == k)
                return &f;
        return nullptr;
    };

    if (const finding *f = first(finding_kind::no_magic)) {
        // An image too short to hold the magic gives the same finding as a wrong magic, so the
        // size decides which of the two is reported.
        if (img.size() < image::magic_size)
            add_problem(r, "size",
                        std::to_string(img.size()) + " bytes, fewer than the " +
                            std::to_string(image::magic_size) + " of the magic");
        else
            add_problem(r, "magic", describe(*f, img.size()));
        // From here on, each early return leaves decodable unset and writes no row for the parts
        // behind the fault.
        return r;
    }
    r.checks.push_back({"magic", true, "\"ANIV\""});
    if (const finding *f = first(finding_kind::no_header)) {
        add_problem(r, "size", describe(*f, img.size()));
        return r;
    }
    if (const finding *f = first(finding_kind::bad_version)) {
        add_problem(r, "version", describe(*f, img.size()));
        return r;
    }
    r.checks.push_back({"version", true, "1"});
    // A length outside the buffer or below the smallest image makes the
    // store reject the image whatever the CRC says.
    if (const finding *f = first(finding_kind::length_beyond_buffer)) {
        add_problem(r, "length", describe(*f, img.size()));
        return r;
    }
    if (r.length < image::smallest_image) {
        add_problem(r, "length",
                    std::to_string(r.length) + " bytes, fewer than the " +
                        std::to_string(image::smallest_image) + " of the smallest image");
        return r;
    }
    r.checks.push_back({"length", true,
                        std::to_string(r.length) + " of " + std::to_string(img.size()) + " bytes"});
    // Says only that the length is usable, so that the records can be walked; a CRC mismatch does
    // not change it.
    r.decodable = true;

    r.crc_ok = r.stored_crc == r.computed_crc;
    r.checks.push_back(
        {"crc", r.crc_ok,
         r.crc_ok ? hex32(r.stored_crc)
                  : "stored " + hex32(r.stored_crc) + ", computed " + hex32(r.computed_crc)});
    if (!r.crc_ok) {
        // The store stops at the CRC; the records are walked all the same
        // to show what else there is.
        found.clear();
        // The findings are cleared first so that record_rows judges the records alone and does not
        // stop at the CRC finding. The same callbacks fill the cards, so a damaged image still
        // shows its contents. rc is replaced, but r.sound was set from the first result and keeps
        // it.
        rc = image::walk_records(img, r.length, on_card, on_tlv, on_finding, &hdr.end_record);
    }
    record_rows(r, found, rc, hdr.end_record, img.size());
    return r;
}

// Has to come after all other changes to the covered bytes, as any later one makes the stored CRC
// stale. The CRC is computed over the given length before the field is written.
void fix_crc(std::span<uint8_t> img, uint32_t length)
{
    store_be32(img.data() + image::crc_at, image::image_crc(img, length));
}

Store::Store(std::vector<uint8_t> &buffer) : buffer_(buffer)
{
    // The library gets the address and size of the buffer only here, so the vector must not be
    // resized while the Store is in use.
    int32_t rc = invent_setup(buffer_.data(), static_cast<uint32_t>(buffer_.size()), store_read,
                              store_write, &handle_);
    // A constructor that throws has no destructor run for its object, so the handle is not deleted
    // after a failed setup.
    if (rc != 0)
        store_failed("invent_setup", rc);
}

Store::~Store()
{
    invent_delete_inventory(handle_);
}

void Store::load()
{
    int32_t rc = 0;
    // What the library prints while it reads the image is caught and put into the error message,
    // which keeps it out of the tool's own output.
    std::string printed = capture_stdout([&] { rc = invent_init(handle_); });
    // invent_init reports success with 1, unlike the other calls here, which return 0.
    if (rc == 1)
        return;
    // Trailing newlines are removed so that the text fits between the parentheses of the message.
    while (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    throw Failure("invent_init rejected the image with " + std::to_string(rc) +
                  (printed.empty() ? std::string() : " (" + printed + ")"));
}

std::vector<uint8_t> Store::save()
{
    std::vector<uint8_t> out;
    saved = &out;
    int32_t rc = invent_save(handle_);
    // Reset before the result is looked at: store_failed throws, and the pointer would otherwise
    // be left aimed at a local that no longer exists.
    saved = nullptr;
    if (rc != 0)
        store_failed("invent_save", rc);
    return out;
}

std::vector<Card> Store::cards()
{
    // The cards are not read from the handle but from a fresh save, decoded by check_image. Each
    // call therefore costs a full save and walk, and the list returned is a copy that later
    // changes to the store do not touch.
    std::vector<uint8_t> img = save();
    ImageReport r = check_image(img);
    if (!r.ok())
        throw Failure("the store's own image does not verify: " + r.problem());
    return r.cards;
}

void Store::set_card(uint32_t card, uint8_t type, uint16_t parent)
{
    if (int32_t rc = invent_set_card(handle_, card, type, parent); rc != 0)
        store_failed("invent_set_card", rc);
}

void Store::del_card(uint32_t card)
{
    if (int32_t rc = invent_del_card(handle_, card); rc != 0)
        store_failed("invent_del_card", rc);
}

// The bytes are passed on as they are; parsing and the rules for each kind belong to parse_value,
// which callers use beforehand for typed values.
void Store::add_tlv(uint32_t card, uint16_t type, std::span<const uint8_t> data)
{
    int32_t rc =
        invent_add_tlv(handle_, card, type, data.data(), static_cast<uint32_t>(data.size()));
    if (rc != 0)
        store_failed("invent_add_tlv", rc);
}

void Store::remove_tlv(uint32_t card, uint16_t type)
{
    if (int32_t rc = invent_remove_tlv(handle_, card, type); rc != 0)
        store_failed("invent_remove_tlv", rc);
}

// A missing TLV is an ordinary answer: false, with out left as it was. Any other error throws, so
// false cannot hide a failed call.
bool Store::get_tlv(uint32_t card, uint16_t type, std::vector<uint8_t> &out) const
{
    uint8_t buf[INVENT_MAX_TLV_DATA];
    // Works in both directions: it tells the library the room in buf and comes back as the length
    // of the data.
    uint32_t len = sizeof buf;
    int32_t rc = invent_get_card_tlv(handle_, card, type, buf, &len);
    if (rc == INVENT_ERR_NOT_FOUND)
        return false;
    if (rc != 0)
        store_failed("invent_get_card_tlv", rc);
    out.assign(buf, buf + len);
    return true;
}

// Gives the value twice: "value" is meant for reading and may be shortened or escaped, "hex" holds
// the exact bytes.
json tlv_json(const Tlv &t)
{
    std::string key = tlv_key(t.type);
    return {{"type", t.type},
            {"key", key.empty() ? json() : json(key)},
            {"label", tlv_label(t.type)},
            {"kind", kind_name(tlv_kind(t.type))},
            {"length", t.data.size()},
            {"value", value_json(t.type, t.data)},
            {"hex", hex_json(t.data)}};
}

json inventory_json(const std::vector<Card> &cards)
{
    json list = json::array();
    for (const auto &c : cards) {
        // INVENT_NO_PARENT is a marker and not a card number, so it goes out as null.
        json card = {{"card", c.number},
                     {"parent", c.parent == INVENT_NO_PARENT ? json(nullptr) : json(c.parent)}};
        const Tlv *type = c.find(INVENT_TLV_CARD_TYPE);
        // A card's type is itself a TLV and may be absent or empty; both fields are null then, and
        // the first byte is read only when there is one.
        bool typed = type && !type->data.empty();
        card["card_type"] = typed ? json(type->data[0]) : json();
        card["card_type_label"] = typed ? json(card_label(type->data[0])) : json();
        json tlvs = json::array();
        for (const auto &t : c.tlvs)
            tlvs.push_back(tlv_json(t));
        card["tlvs"] = std::move(tlvs);
        list.push_back(std::move(card));
    }
    return list;
}

} // namespace apdesc::tool
