// apdesc: inventory images as the tool sees them: the TLV and card
// vocabulary with the kind of each value, the tool's own check of an image,
// and the library's store opened over a buffer of the tool's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apdesc.h"
#include "output.hpp"

namespace apdesc::tool {

// How a TLV's value is read and written.
enum class Kind { mac, count, text, card_type, bytes };
const char *kind_name(Kind k);

struct TlvType {
    uint16_t code;
    const char *label; // as the store's listings print it
    Kind kind;
    const char *key; // the command-line name
};

// The store's TLV types in its order; a lookup takes the first match, so
// 0x0108 is "Radio 5G SN".
std::span<const TlvType> tlv_types();
const TlvType *find_tlv_type(uint16_t code);
std::string tlv_label(uint16_t code);
Kind tlv_kind(uint16_t code);
// A type given on the command line: a key ("serial"), a label ("Wired MAC",
// case ignored) or a number ("0x0103", "259"). Failure for a name the table
// lacks, UsageError for an empty one.
uint16_t parse_tlv_type(const std::string &text);
// The short key of a type ("serial"), or "" for a type the table lacks.
std::string tlv_key(uint16_t code);

struct CardType {
    uint8_t code;
    const char *label; // as the store's listings print it
    const char *key;   // the command-line name
};
std::span<const CardType> card_types();
std::string card_label(uint8_t code);
// A key ("power-supply"), a label ("Power Supply"), case ignored, or a
// number 0 to 255.
uint8_t parse_card_type(const std::string &text);

// Longest serial number the country code binding reads back (32 bytes).
constexpr size_t max_serial_chars = 31;

// Serial numbers, service tags and assembly numbers: identifiers that are
// printable ASCII without spaces, commas or control characters.
bool is_identifier_type(uint16_t type);
// UsageError naming `what` unless `value` is 1 to `max` identifier
// characters; the message shows offending bytes escaped.
void check_identifier(const std::string &what, std::string_view value, size_t max);

// Bytes of a MAC address.
constexpr size_t mac_size = 6;
// UsageError unless `force` for a MAC address no unit has as its own: all
// zero, broadcast or multicast.
void check_mac_use(const std::string &what, std::span<const uint8_t> mac, bool force);

// A value from its command-line form, checked against the type's kind, in
// the one form it is stored and compared in: a MAC address is six bytes
// (hex digits in either case, ':' or '-' between them), a count fits 16
// bits, a card type is one code, text and "hex:..." bytes are 1 to
// INVENT_MAX_TLV_DATA bytes (an empty value is an error). "hex:..." bytes
// keep their kind's size, and text no NUL byte. Unless `force`: identifiers
// as check_identifier says (a serial number at most max_serial_chars), in
// either form; MAC addresses as check_mac_use says.
std::vector<uint8_t> parse_value(uint16_t type, const std::string &text, bool force);
// A value in its kind's form, for people and scripts.
std::string format_value(uint16_t type, std::span<const uint8_t> data);
// A value in JSON: a count as a number, raw bytes as "0x..." hex text,
// the others as format_value gives them.
json value_json(uint16_t type, std::span<const uint8_t> data);

// An inventory as cards and TLVs.
struct Tlv {
    uint16_t type = 0;
    std::vector<uint8_t> data;
};
struct Card {
    uint16_t number = 0;
    uint16_t parent = INVENT_NO_PARENT;
    std::vector<Tlv> tlvs;
    const Tlv *find(uint16_t type) const;
};
const Card *find_card(const std::vector<Card> &cards, uint16_t number);

// The check of an image, by the store's own rules (the shared image walk):
// magic, version, length, CRC, then the records. An image is ok() exactly
// when invent_init accepts it over a buffer of these bytes, and then `cards`
// holds what the store loads into an empty table; what the store reads
// through (an end record of another length, a TLV cut to 96 bytes, ...)
// adds a "records" row that is ok with a detail starting "warning: ", as do
// the records walked behind a CRC that does not match.
struct Check {
    std::string name;
    bool ok = true;
    std::string detail;
    bool warning() const { return ok && detail.rfind("warning: ", 0) == 0; }
};
struct ImageReport {
    bool decodable = false; // magic, version and length allow decoding
    bool crc_ok = false;
    bool sound = false; // the store accepts the records
    uint32_t length = 0;
    uint32_t stored_crc = 0;
    uint32_t computed_crc = 0;
    std::vector<Check> checks;
    std::vector<Card> cards; // what the walk found
    bool ok() const { return decodable && crc_ok && sound; }
    std::string problem() const; // the first failed check, or ""
};
ImageReport check_image(std::span<const uint8_t> bytes);
// Stores a CRC that matches the image's contents (bytes 8 to 11).
void fix_crc(std::span<uint8_t> bytes, uint32_t length);

// The library's one inventory, opened over `buffer` for the object's life.
// The read callback leaves the buffer as it is (it already holds the image);
// the write callback hands what the store saved back to save().
class Store {
  public:
    explicit Store(std::vector<uint8_t> &buffer);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // invent_init; Failure with the store's message unless it accepted the
    // image.
    void load();
    // invent_save; the whole buffer as the store wrote it.
    std::vector<uint8_t> save();
    // The cards in use as the store holds them, from its own encoding.
    std::vector<Card> cards();

    void set_card(uint32_t card, uint8_t type, uint16_t parent);
    void del_card(uint32_t card);
    void add_tlv(uint32_t card, uint16_t type, std::span<const uint8_t> data);
    void remove_tlv(uint32_t card, uint16_t type);
    // The value of a TLV, or false when the card or the TLV is absent.
    bool get_tlv(uint32_t card, uint16_t type, std::vector<uint8_t> &out) const;

  private:
    std::vector<uint8_t> &buffer_;
    invent_handle handle_ = 0;
};

// JSON of one TLV: type, key, label, kind, length, value and hex.
json tlv_json(const Tlv &t);
// JSON of an inventory's cards: card, parent, card_type, card_type_label, tlvs.
json inventory_json(const std::vector<Card> &cards);

} // namespace apdesc::tool
