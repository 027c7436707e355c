// Writes the seed corpora of the fuzz targets, one directory per target,
// from images made by the library itself: the inventory store encodes the
// inventory images, the regulatory records follow the record format.
//   make_seeds OUTDIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "apdesc.h"

namespace
{

using Bytes = std::vector<uint8_t>;

std::string out_dir;

void put(const std::string &target, const std::string &name, const Bytes &bytes)
{
    std::string dir = out_dir + "/" + target;
    ::mkdir(out_dir.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
}

int32_t keep(uint8_t *, uint32_t)
{
    return 0;
}

struct Tlv {
    uint32_t card;
    uint16_t type;
    std::string value;
};

struct Card {
    uint32_t number;
    uint8_t type;
    uint16_t parent;
};

// The store's encoding of these cards and values. The cards of earlier
// calls are taken out of use first, so that each image holds only its own.
Bytes inventory_image(const std::vector<Card> &cards, const std::vector<Tlv> &tlvs)
{
    Bytes buf(INVENT_MAX_IMAGE_SIZE);
    invent_handle h = 0;
    if (invent_setup(buf.data(), static_cast<uint32_t>(buf.size()), keep, keep, &h) != 0)
        std::exit(1);
    for (uint32_t n = 0; n < INVENT_MAX_CARDS; ++n)
        invent_del_card(h, n);
    for (const Card &c : cards)
        invent_set_card(h, c.number, c.type, c.parent);
    for (const Tlv &t : tlvs) {
        invent_remove_tlv(h, t.card, t.type);
        invent_add_tlv(h, t.card, t.type, t.value.data(), static_cast<uint32_t>(t.value.size()));
    }
    if (invent_save(h) != 0)
        std::exit(1);
    invent_delete_inventory(h);
    buf.resize(static_cast<size_t>(invent_getshort(buf.data() + 4)));
    return buf;
}

std::string mac(const char *six)
{
    return std::string(six, 6);
}

// A factory inventory as the simulated AP carries it: base board and CPU.
const std::vector<Card> factory_cards = {
    {.number = 0, .type = INVENT_CARD_BASE, .parent = INVENT_NO_PARENT},
    {.number = 1, .type = INVENT_CARD_CPU, .parent = 0},
};
const std::vector<Tlv> factory_tlvs = {
    {.card = 0, .type = INVENT_TLV_SERIAL, .value = "VN4170123456"},
    {.card = 0, .type = INVENT_TLV_WIRED_MAC, .value = mac("\x00\x1a\x1e\x12\x34\x56")},
    {.card = 0, .type = INVENT_TLV_WIRED_MAC_COUNT, .value = std::string("\x00\x02", 2)},
    {.card = 0, .type = INVENT_TLV_MAX_EIRP, .value = "23:26:30"},
    {.card = 0, .type = INVENT_TLV_SERVICE_TAG, .value = "ST-88213"},
    {.card = 0, .type = INVENT_TLV_FIPS, .value = "yes"},
    {.card = 0, .type = INVENT_TLV_MODEL, .value = "VN-417"},
    {.card = 1, .type = INVENT_TLV_ASSEMBLY, .value = "2010417-01"},
    {.card = 1, .type = INVENT_TLV_MAJOR_REV, .value = "02"},
    {.card = 1, .type = INVENT_TLV_MINOR_REV, .value = "ab"},
};

void inventory_seeds()
{
    put("inventory", "empty", inventory_image({}, {}));
    put("inventory", "factory", inventory_image(factory_cards, factory_tlvs));
    put("inventory", "bare-card", inventory_image({{.number = 5, .type = 3, .parent = 2}}, {}));

    // Every card and every slot in use, each value the longest there is.
    std::vector<Card> cards;
    std::vector<Tlv> tlvs;
    for (uint32_t n = 0; n < INVENT_MAX_CARDS; ++n) {
        cards.push_back({.number = n,
                         .type = static_cast<uint8_t>(n + 1),
                         .parent = static_cast<uint16_t>(n == 0 ? INVENT_NO_PARENT : n - 1)});
        for (uint16_t t = 1; t < INVENT_MAX_TLVS; ++t)
            tlvs.push_back({.card = n,
                            .type = static_cast<uint16_t>(0x0100 + t),
                            .value = std::string(INVENT_MAX_TLV_DATA, static_cast<char>('a' + t))});
    }
    put("inventory", "full", inventory_image(cards, tlvs));
}

// Sequences of operations in the encoder target's own byte language: any
// bytes are a valid program, these just start from long ones.
void encoder_seeds()
{
    Bytes ops;
    for (int i = 0; i < 64; ++i)
        ops.push_back(static_cast<uint8_t>(i * 37 + 11));
    put("encoder", "mixed", ops);
    put("encoder", "short", Bytes{2, 0, 1, 0, 0});
    put("encoder", "long-values", Bytes(600, 0x43));
}

Bytes record(const char *domain)
{
    Bytes r(16, 0xFF);
    r[0] = 0xC0, r[1] = 0xFF, r[2] = 0xEE, r[3] = 0xEE, r[4] = 1, r[5] = 0;
    size_t n = std::min<size_t>(std::strlen(domain), 5);
    std::memcpy(r.data() + 6, domain, n);
    r[6 + n] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < 12; ++i)
        sum += r[i];
    for (size_t i = 0; i < 4; ++i)
        r[12 + i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
    return r;
}

void regulatory_seeds()
{
    put("regulatory", "empty", Bytes(16, 0xFF));
    put("regulatory", "corrupted", Bytes(16, 0xAD));
    put("regulatory", "zeros", Bytes(16, 0x00));
    put("regulatory", "unrestricted", record("UNRST"));
    put("regulatory", "country", record(country_code_mapping[0].code));
    for (int32_t i = 0; i < wifi_num_cc_mappings; ++i)
        if (country_code_mapping[i].restricted == 1) {
            put("regulatory", "restricted", record(country_code_mapping[i].code));
            break;
        }
    put("regulatory", "short", Bytes{0xC0, 0xFF, 0xEE});
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    out_dir = argv[1];
    inventory_seeds();
    encoder_seeds();
    regulatory_seeds();
    return 0;
}
