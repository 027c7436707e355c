#include "image.hpp"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "cli.hpp"

namespace apdesc::tool {
namespace {

constexpr TlvType tlv_table[] = {
    {INVENT_TLV_WIRED_MAC, "Wired MAC", Kind::mac, "wired-mac"},
    {INVENT_TLV_WIRED_MAC_COUNT, "Wired MAC Count", Kind::count, "wired-mac-count"},
    {INVENT_TLV_WIRELESS_MAC, "Wireless MAC", Kind::mac, "wireless-mac"},
    {INVENT_TLV_WIRELESS_COUNT, "Wireless MAC Count", Kind::count, "wireless-mac-count"},
    {INVENT_TLV_DATE_CODE, "Date Code", Kind::text, "date-code"},
    {INVENT_TLV_MAJOR_REV, "Major Rev", Kind::text, "major-rev"},
    {INVENT_TLV_MINOR_REV, "Minor Rev/Variant", Kind::text, "minor-rev"},
    {INVENT_TLV_ASSEMBLY, "Assembly", Kind::text, "assembly"},
    {INVENT_TLV_SERIAL, "Serial", Kind::text, "serial"},
    {INVENT_TLV_CARD_TYPE, "Type", Kind::card_type, "type"},
    {INVENT_TLV_COUNTRY, "Country", Kind::text, "country"},
    {INVENT_TLV_OEM, "OEM", Kind::text, "oem"},
    {INVENT_TLV_SERVICE_TAG, "Service Tag", Kind::text, "service-tag"},
    {INVENT_TLV_RADIO_5G_SN, "Radio 5G SN", Kind::text, "radio-5g-sn"},
    {INVENT_TLV_RADIO_2G_SN, "Radio 2G SN", Kind::text, "radio-2g-sn"},
    {INVENT_TLV_TEST_STATION, "Test Station ID", Kind::text, "test-station-id"},
    {INVENT_TLV_MODEL, "Model", Kind::text, "model"},
    {INVENT_TLV_MAC, "MAC", Kind::mac, "mac"},
    {INVENT_TLV_INTERNAL_MAC, "Internal MAC", Kind::mac, "internal-mac"},
    {INVENT_TLV_FIPS, "FIPS", Kind::text, "fips"},
    {INVENT_TLV_RADIO_5G_SN, "LIC Model", Kind::text, "lic-model"},
    {INVENT_TLV_KORVANTE_NO, "KORVANTE NO", Kind::text, "korvante-no"},
    {INVENT_TLV_MAX_EIRP, "Max EIRP", Kind::text, "max-eirp"},
};

constexpr CardType card_table[] = {
    {0x01, "Base"},        {0x02, "CPU"},       {0x03, "Radio"},        {0x04, "Chassis"},
    {0x05, "LC"},          {0x06, "Fabric"},    {0x07, "Antenna"},      {0x08, "System"},
    {0x09, "POE"},         {0x0A, "Fan Tray"},  {0x0B, "Power Supply"}, {0x0C, "Uplink"},
    {0x0D, "Transceiver"}, {0x0E, "Interface"}, {0x0F, "Console"},      {0x10, "DPI"},
    {0x11, "Supervisor"},  {0x12, "Backplane"}, {0x14, "Cable Modem"},  {0x13, "Power"},
};

uint32_t be16(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint32_t>(b[at] << 8 | b[at + 1]);
}

uint32_t be32(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// A whole unsigned number in C notation (decimal, 0x hex); false otherwise.
bool parse_number(const std::string &text, unsigned long max, unsigned long &out)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && out <= max;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Hex digit pairs, optionally separated by ':' or '-' between pairs.
bool parse_hex(const std::string &text, bool separators, std::vector<uint8_t> &out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (i + 1 >= text.size())
            return false;
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        i += 2;
        if (separators && i < text.size() && (text[i] == ':' || text[i] == '-') &&
            i + 1 < text.size())
            ++i;
    }
    return true;
}

void check_room(uint16_t type, size_t n)
{
    if (n > INVENT_MAX_TLV_DATA)
        throw UsageError("value for " + tlv_label(type) + ": " + std::to_string(n) +
                         " bytes, at most " + std::to_string(INVENT_MAX_TLV_DATA) + " fit a TLV");
}

void add_problem(ImageReport &r, const std::string &name, const std::string &detail)
{
    r.checks.push_back({name, false, detail});
}

std::string at(size_t off)
{
    return "at offset " + std::to_string(off);
}

// Walks the records of an image whose header checked out; false with a
// problem recorded at the first unsound record.
bool walk_records(std::span<const uint8_t> img, ImageReport &r)
{
    const size_t len = r.length;
    size_t off = INVENT_HEADER_SIZE;
    uint32_t seen = 0, tlvs = 0, stepped = 0;
    while (off + 4 <= len) {
        uint32_t rtype = be16(img, off), rlen = be16(img, off + 2);
        if (rtype == INVENT_REC_END) {
            if (rlen != 4) {
                add_problem(r, "records",
                            "end record " + at(off) + " has length " + std::to_string(rlen) +
                                ", not 4");
                return false;
            }
            if (off + 4 != len) {
                add_problem(r, "records",
                            "end record ends at offset " + std::to_string(off + 4) +
                                ", the length field says " + std::to_string(len));
                return false;
            }
            std::string detail =
                std::to_string(r.cards.size()) + " cards, " + std::to_string(tlvs) + " TLVs";
            if (stepped)
                detail += ", " + std::to_string(stepped) + " unknown records stepped over";
            r.checks.push_back({"records", true, detail + ", end record " + at(off)});
            return true;
        }
        if (rlen < 4 || off + rlen > len) {
            add_problem(r, "records",
                        "record " + at(off) + " of length " + std::to_string(rlen) +
                            " does not fit the image");
            return false;
        }
        if (rtype != INVENT_REC_CARD) {
            ++stepped;
            off += rlen;
            continue;
        }
        if (rlen < 8) {
            add_problem(r, "records",
                        "card record " + at(off) + " is " + std::to_string(rlen) +
                            " bytes, below 8");
            return false;
        }
        uint32_t number = be16(img, off + 4);
        if (number >= INVENT_MAX_CARDS || (seen >> number & 1u)) {
            add_problem(r, "records",
                        "card record " + at(off) + " names card " + std::to_string(number) +
                            (number >= INVENT_MAX_CARDS ? ", 8 or more" : " a second time"));
            return false;
        }
        seen |= 1u << number;
        Card card;
        card.number = static_cast<uint16_t>(number);
        card.parent = static_cast<uint16_t>(be16(img, off + 6));
        size_t p = off + 8, end = off + rlen;
        while (p < end) {
            if (p + 4 > end || be16(img, p + 2) < 4 || p + be16(img, p + 2) > end) {
                add_problem(r, "records",
                            "TLVs of card " + std::to_string(number) +
                                " do not add up to its record length (TLV " + at(p) + ")");
                return false;
            }
            uint32_t tlen = be16(img, p + 2);
            if (tlen - 4 > INVENT_MAX_TLV_DATA || card.tlvs.size() == INVENT_MAX_TLVS) {
                add_problem(r, "records",
                            "card " + std::to_string(number) + ": TLV " + at(p) +
                                (card.tlvs.size() == INVENT_MAX_TLVS
                                     ? " is one more than 12"
                                     : " holds more than 96 bytes"));
                return false;
            }
            Tlv t;
            t.type = static_cast<uint16_t>(be16(img, p));
            t.data.assign(img.begin() + static_cast<std::ptrdiff_t>(p + 4),
                          img.begin() + static_cast<std::ptrdiff_t>(p + tlen));
            card.tlvs.push_back(std::move(t));
            ++tlvs;
            p += tlen;
        }
        r.cards.push_back(std::move(card));
        off += rlen;
    }
    add_problem(r, "records", "no end record within the image's length");
    return false;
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
    if (saved == nullptr)
        return -1;
    saved->assign(buffer, buffer + size);
    return 0;
}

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
    case Kind::bytes:
        break;
    }
    return "bytes";
}

std::span<const TlvType> tlv_types()
{
    return tlv_table;
}

const TlvType *find_tlv_type(uint16_t code)
{
    for (const auto &t : tlv_table)
        if (t.code == code)
            return &t;
    return nullptr;
}

std::string tlv_label(uint16_t code)
{
    const TlvType *t = find_tlv_type(code);
    if (t != nullptr)
        return t->label;
    char buf[32];
    std::snprintf(buf, sizeof buf, "Unknown TLV 0x%x", code);
    return buf;
}

Kind tlv_kind(uint16_t code)
{
    const TlvType *t = find_tlv_type(code);
    return t ? t->kind : Kind::bytes;
}

uint16_t parse_tlv_type(const std::string &text)
{
    for (const auto &t : tlv_table)
        if (strcasecmp(text.c_str(), t.key) == 0 || strcasecmp(text.c_str(), t.label) == 0)
            return t.code;
    unsigned long n = 0;
    if (parse_number(text, 0xFFFF, n))
        return static_cast<uint16_t>(n);
    throw UsageError("unknown TLV type \"" + text +
                     "\" (a name such as serial or wired-mac, or a number such as 0x0103)");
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
    char buf[32];
    std::snprintf(buf, sizeof buf, "Unknown card 0x%x", code);
    return buf;
}

uint8_t parse_card_type(const std::string &text)
{
    for (const auto &c : card_table)
        if (strcasecmp(text.c_str(), c.label) == 0)
            return c.code;
    unsigned long n = 0;
    if (parse_number(text, 0xFF, n))
        return static_cast<uint8_t>(n);
    throw UsageError("unknown card type \"" + text + "\" (base, cpu, radio, ... or a number)");
}

std::vector<uint8_t> parse_value(uint16_t type, const std::string &text)
{
    std::vector<uint8_t> out;
    const std::string label = tlv_label(type);
    if (text.rfind("hex:", 0) == 0) {
        if (!parse_hex(text.substr(4), false, out))
            throw UsageError("value for " + label + ": \"" + text +
                             "\" is not an even number of hex digits");
        check_room(type, out.size());
        return out;
    }
    switch (tlv_kind(type)) {
    case Kind::mac:
        if (!parse_hex(text, true, out) || out.size() != 6)
            throw UsageError("value for " + label + ": \"" + text +
                             "\" is not a MAC address of six bytes (02:56:4e:00:00:01)");
        return out;
    case Kind::count: {
        unsigned long n = 0;
        if (!parse_number(text, 0xFFFF, n))
            throw UsageError("value for " + label + ": \"" + text +
                             "\" is not a count from 0 to 65535");
        return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    }
    case Kind::card_type:
        return {parse_card_type(text)};
    case Kind::text:
    case Kind::bytes:
        break;
    }
    out.assign(text.begin(), text.end());
    check_room(type, out.size());
    return out;
}

std::string format_value(uint16_t type, std::span<const uint8_t> data)
{
    switch (tlv_kind(type)) {
    case Kind::mac:
        if (data.size() >= 6)
            return mac_text(data.first(6));
        break;
    case Kind::count:
        if (data.size() >= 2)
            return std::to_string(be16(data, 0));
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
    return "hex:" + hex_bytes(data);
}

json value_json(uint16_t type, std::span<const uint8_t> data)
{
    if (tlv_kind(type) == Kind::count && data.size() >= 2)
        return be16(data, 0);
    // Text exactly as stored, when a JSON string can carry it.
    if (tlv_kind(type) == Kind::text && valid_utf8(data))
        return std::string(data.begin(), data.end());
    return format_value(type, data);
}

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
    if (img.size() < INVENT_HEADER_SIZE + 4) {
        add_problem(r, "size",
                    std::to_string(img.size()) + " bytes, fewer than the 16 of the smallest image");
        return r;
    }
    uint32_t magic = be32(img, 0);
    if (magic != INVENT_MAGIC) {
        add_problem(r, "magic", hex32(magic) + ", not \"ANIV\" (0x414e4956)");
        return r;
    }
    r.checks.push_back({"magic", true, "\"ANIV\""});
    if (img[6] != INVENT_FORMAT_VERSION) {
        add_problem(r, "version", std::to_string(img[6]) + ", not 1");
        return r;
    }
    r.checks.push_back({"version", true, "1"});
    r.length = be16(img, 4);
    if (r.length < INVENT_HEADER_SIZE + 4 || r.length > img.size()) {
        add_problem(r, "length",
                    std::to_string(r.length) + " bytes, outside 16 to " +
                        std::to_string(img.size()));
        return r;
    }
    r.checks.push_back({"length", true,
                        std::to_string(r.length) + " of " + std::to_string(img.size()) + " bytes"});
    r.decodable = true;

    std::vector<uint8_t> copy(img.begin(), img.begin() + r.length);
    std::fill(copy.begin() + 8, copy.begin() + 12, uint8_t{0});
    r.stored_crc = be32(img, 8);
    r.computed_crc = crc32(0, copy.data(), r.length);
    r.crc_ok = r.stored_crc == r.computed_crc;
    r.checks.push_back(
        {"crc", r.crc_ok,
         r.crc_ok ? hex32(r.stored_crc)
                  : "stored " + hex32(r.stored_crc) + ", computed " + hex32(r.computed_crc)});
    r.sound = walk_records(img, r);
    return r;
}

void fix_crc(std::span<uint8_t> img, uint32_t length)
{
    std::fill(img.begin() + 8, img.begin() + 12, uint8_t{0});
    uint32_t crc = crc32(0, img.data(), length);
    for (int i = 0; i < 4; ++i)
        img[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

Store::Store(std::vector<uint8_t> &buffer) : buffer_(buffer)
{
    int32_t rc = invent_setup(buffer_.data(), static_cast<uint32_t>(buffer_.size()), store_read,
                              store_write, &handle_);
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
    std::string printed = capture_stdout([&] { rc = invent_init(handle_); });
    if (rc == 1)
        return;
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
    saved = nullptr;
    if (rc != 0)
        store_failed("invent_save", rc);
    return out;
}

std::vector<Card> Store::cards()
{
    std::vector<uint8_t> img = save();
    ImageReport r = check_image(img);
    if (!r.ok())
        throw Failure("the store's own image does not verify: " + r.problem());
    return r.cards;
}

std::string Store::listing(bool tree) const
{
    return capture_stdout([&] { tree ? invent_mfginfo(handle_) : invent_dump(handle_); });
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

bool Store::get_tlv(uint32_t card, uint16_t type, std::vector<uint8_t> &out) const
{
    uint8_t buf[INVENT_MAX_TLV_DATA];
    uint32_t len = sizeof buf;
    int32_t rc = invent_get_card_tlv(handle_, card, type, buf, &len);
    if (rc == INVENT_ERR_NOT_FOUND)
        return false;
    if (rc != 0)
        store_failed("invent_get_card_tlv", rc);
    out.assign(buf, buf + len);
    return true;
}

json inventory_json(const std::vector<Card> &cards)
{
    json list = json::array();
    for (const auto &c : cards) {
        json card = {{"card", c.number},
                     {"parent", c.parent == INVENT_NO_PARENT ? json(nullptr) : json(c.parent)}};
        const Tlv *type = c.find(INVENT_TLV_CARD_TYPE);
        card["type"] = type && !type->data.empty() ? json(card_label(type->data[0])) : json();
        json tlvs = json::array();
        for (const auto &t : c.tlvs)
            tlvs.push_back({{"type", hex16(t.type)},
                            {"label", tlv_label(t.type)},
                            {"kind", kind_name(tlv_kind(t.type))},
                            {"length", t.data.size()},
                            {"value", value_json(t.type, t.data)},
                            {"hex", hex_bytes(t.data)}});
        card["tlvs"] = std::move(tlvs);
        list.push_back(std::move(card));
    }
    return list;
}

} // namespace apdesc::tool
