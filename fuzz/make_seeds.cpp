// Writes the seed corpora of the fuzz targets, one directory per target,
// from images made by the library itself: the inventory store encodes the
// inventory images, the country code writer writes its records on a
// simulated AP, the regulatory records follow the record format.
//   make_seeds store|tlv|legacy OUTDIR
// The flash map keeps the running AP for the process, so each kind of AP
// is a run of its own (with its own $APDESC_ROOT).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apdesc.h"
#include "apdesc_sim.hpp"
#include "fuzz_support.hpp"
#include "internal/legacy_record.hpp"

namespace {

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
Bytes factory_image()
{
    const std::vector<Card> cards = {
        {.number = 0, .type = INVENT_CARD_BASE, .parent = INVENT_NO_PARENT},
        {.number = 1, .type = INVENT_CARD_CPU, .parent = 0},
    };
    const std::vector<Tlv> tlvs = {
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
    return inventory_image(cards, tlvs);
}

void inventory_seeds()
{
    put("inventory", "empty", inventory_image({}, {}));
    put("inventory", "factory", factory_image());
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

// The images of the inventory target, and the oddities the store reads
// through, for the target that holds the tool's check against the store.
void verify_seeds()
{
    for (const char *name : {"empty", "factory", "bare-card", "full"}) {
        std::ifstream in(out_dir + "/inventory/" + name, std::ios::binary);
        put("verify", name, Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    // An end record of length 8, its CRC made right.
    Bytes image = factory_image();
    size_t length = static_cast<size_t>(image[4] << 8 | image[5]);
    image[length - 1] = 8;
    std::fill(image.begin() + 8, image.begin() + 12, uint8_t{0});
    uint32_t crc = crc32(0, image.data(), static_cast<uint32_t>(length));
    for (int i = 0; i < 4; ++i)
        image[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    put("verify", "end-record-8", image);
}

// Edit scripts in the edit target's line language.
void edit_seeds()
{
    auto script = [](const char *text) { return Bytes(text, text + std::strlen(text)); };
    put("edit", "factory",
        script("+0 base none\n0:serial=VN0000001\n0:wired-mac=02:56:4e:00:00:01\n"
               "0:max-eirp=23:26\n+1 cpu 0\n1:major-rev=02\n1:0x0555=hex:00ff\n"));
    put("edit", "remove",
        script("+2 radio none\n2:radio-5g-sn=RS1\n2:radio-5g-sn-\n-2\n+2 power-supply 7\n"));
    put("edit", "counts", script("+3 0x13 none\n3:wired-mac-count=65535\n3:type=fan-tray\n"));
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

Bytes partition_bytes(const ap_flash_partition &p, size_t length)
{
    Bytes out(length);
    if (!apdesc::sim::get_flash(p.offset, out))
        std::exit(1);
    return out;
}

// The image at the start of "mfg", as long as its length field says.
Bytes stored_image(const ap_flash_partition &mfg)
{
    Bytes head = partition_bytes(mfg, INVENT_HEADER_SIZE);
    return partition_bytes(mfg, static_cast<size_t>(invent_getshort(head.data() + 4)));
}

int32_t quiet_write_ccode(const char *country)
{
    FUZZ_CHECK(std::fflush(stdout) == 0);
    FILE *saved = stdout;
    FILE *quiet = std::fopen("/dev/null", "w");
    FUZZ_CHECK(quiet != nullptr);
    stdout = quiet;
    int32_t rc = ap_write_ccode(country);
    stdout = saved;
    FUZZ_CHECK(std::fclose(quiet) == 0);
    return rc;
}

// VN-303: the factory image, then with a country code record written by
// ap_write_ccode; Max EIRP values for the list reader.
void tlv_seeds()
{
    const ap_flash_partition &mfg = apdesc::fuzz::install_ap("VN-303", false);
    Bytes image = factory_image();
    if (!apdesc::sim::put_flash(mfg.offset, image))
        std::exit(1);
    put("mfg_tlv", "factory", image);
    for (const char *country : {"US", "DE", ""}) {
        if (quiet_write_ccode(country) != 0)
            std::exit(1);
        put("mfg_tlv", std::string("country-") + (*country ? country : "empty"), stored_image(mfg));
    }
    put("mfg_tlv", "legacy-record", Bytes(apdesc::legacy::record_size, 0xFF));

    int n = 0;
    for (const char *value : {"23:26:30", "-5:+7: 12", "1:2:3:4:5:6:7:8:9:10:11:12", "", ":",
                              "30:", "2147483648:-2147483649:99999999999999999999", "x1:2"})
        put("eirp", "list-" + std::to_string(n++), Bytes(value, value + std::strlen(value)));
}

// REFBRD-A with a "cc" partition: the legacy record in "mfg" and records
// written by ap_write_ccode in "cc".
void legacy_seeds()
{
    const ap_flash_partition &mfg = apdesc::fuzz::install_ap("REFBRD-A", true);
    namespace legacy = apdesc::legacy;
    Bytes fields(legacy::record_size, 0xFF);
    std::memcpy(fields.data() + legacy::major_rev_at, "03", legacy::rev_size);
    std::memcpy(fields.data() + legacy::minor_rev_at, "07", legacy::rev_size);
    const uint8_t mac_bytes[legacy::mac_size] = {0x00, 0x1a, 0x1e, 0x00, 0x00, 0x40};
    std::memcpy(fields.data() + legacy::mac_at, mac_bytes, legacy::mac_size);
    std::memcpy(fields.data() + legacy::serial_at, "RFA000017", legacy::serial_size);
    if (!apdesc::sim::put_flash(mfg.offset, fields))
        std::exit(1);
    put("mfg_legacy", "record", fields);
    put("mfg_legacy", "inventory-image", factory_image());

    const ap_flash_partition &cc = apdesc::fuzz::partition("cc");
    for (const char *country : {"US", "ABCDEFGHIJ", ""}) {
        if (quiet_write_ccode(country) != 0)
            std::exit(1);
        Bytes record = partition_bytes(cc, 80);
        put("cc", std::string("record-") + (*country ? country : "empty"), record);
    }
    put("cc", "erased", Bytes(64, 0xFF));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds store|tlv|legacy OUTDIR\n");
        return 2;
    }
    std::string mode = argv[1];
    out_dir = argv[2];
    if (mode == "store") {
        inventory_seeds();
        verify_seeds();
        edit_seeds();
        encoder_seeds();
        regulatory_seeds();
    } else if (mode == "tlv") {
        tlv_seeds();
    } else if (mode == "legacy") {
        legacy_seeds();
    } else {
        return 2;
    }
    return 0;
}
