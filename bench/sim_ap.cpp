/*
 * Builds inventory images in memory and lays out a directory that stands in for an AP's flash.
 * Images are described as cards holding TLVs and turned into bytes by one serializer, which fills
 * in sizes and the CRC once the bytes they depend on exist. The set-up takes the flash layout from
 * the model's hardware record, creates the root, then writes the factory image at the "mfg"
 * offset.
 */
#include "bench/sim_ap.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "apdesc.h"
#include "apdesc_sim.hpp"

namespace apdesc::bench {

namespace {

struct Tlv {
    uint16_t type;
    std::string value;
};

struct Card {
    uint16_t number;
    uint16_t parent;
    std::vector<Tlv> tlvs;
};

void put16(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    // High byte first: 0x1234 is stored as 0x12, 0x34. Both bytes must already exist in `out`.
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

void append16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

std::vector<uint8_t> image_of(const std::vector<Card> &cards)
{
    // Bytes 4-5 receive the total size and bytes 8-11 the CRC; both stay zero until the records
    // are in.
    std::vector<uint8_t> out = {0x41, 0x4E, 0x49, 0x56, 0, 0, INVENT_FORMAT_VERSION, 0, 0, 0, 0, 0};
    for (const Card &c : cards) {
        size_t start = out.size();
        append16(out, INVENT_REC_CARD);
        // Holds the place of the card's length, patched below to count from the card's own header;
        // a card without TLVs gets 8.
        append16(out, 0);
        append16(out, c.number);
        append16(out, c.parent);
        for (const Tlv &t : c.tlvs) {
            append16(out, t.type);
            append16(out, static_cast<uint32_t>(INVENT_TLV_HEADER_SIZE + t.value.size()));
            out.insert(out.end(), t.value.begin(), t.value.end());
        }
        put16(out, start + 2, static_cast<uint32_t>(out.size() - start));
    }
    append16(out, INVENT_REC_END);
    append16(out, INVENT_REC_HEADER_SIZE);
    // The size goes in before the CRC is taken, because the CRC covers it; the CRC's own field
    // counts as zeros.
    put16(out, 4, static_cast<uint32_t>(out.size()));
    uint32_t crc = crc32(0, out.data(), static_cast<uint32_t>(out.size()));
    for (int i = 0; i < 4; ++i)
        out[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return out;
}

} // namespace

// For 8, 12, 96: a TLV is 4 + 96 = 100 bytes, a card 8 + 1,200 = 1,208, and the image 12 + 9,664 +
// 4 = 9,680.
std::vector<uint8_t> filled_image(uint32_t cards, uint32_t tlvs, uint32_t data)
{
    std::vector<Card> list;
    for (uint32_t c = 0; c < cards; ++c) {
        Card card{
            static_cast<uint16_t>(c), static_cast<uint16_t>(c == 0 ? INVENT_NO_PARENT : 0), {}};
        for (uint32_t t = 0; t < tlvs; ++t)
            card.tlvs.push_back({static_cast<uint16_t>(0x0200 + t),
                                 std::string(data, static_cast<char>('a' + t % 26))});
        list.push_back(card);
    }
    return image_of(list);
}

std::vector<uint8_t> factory_image()
{
    // The MAC is given an explicit length because its first byte is zero, which would end a plain
    // C string.
    return image_of({
        {0,
         INVENT_NO_PARENT,
         {{INVENT_TLV_CARD_TYPE, std::string(1, INVENT_CARD_BASE)},
          {INVENT_TLV_WIRED_MAC, std::string("\x00\x1a\x1e\x0c\x4d\x70", 6)},
          {INVENT_TLV_SERIAL, "VRB1000042"},
          {INVENT_TLV_SERVICE_TAG, "ST-88213"},
          {INVENT_TLV_MAX_EIRP, "23:20:17"},
          {INVENT_TLV_FIPS, "no"}}},
        {1,
         0,
         {{INVENT_TLV_CARD_TYPE, std::string(1, INVENT_CARD_CPU)},
          {INVENT_TLV_ASSEMBLY, "2010417-03"},
          {INVENT_TLV_MAJOR_REV, "02"},
          {INVENT_TLV_MINOR_REV, "01"}}},
    });
}

bool make_sim_ap(const std::string &dir)
{
    ::mkdir(dir.c_str(), 0755);
    const ap_hw_info *rec = getApHwInfoPtr(getApTypeFromString(sim_model));
    if (rec == nullptr) {
        std::fprintf(stderr, "no hardware record for %s\n", sim_model);
        return false;
    }
    const ap_flash_variant &v = rec->flash_variants[0];
    uint32_t end = 0, mfg = 0;
    // A separate flag, since 0 is a possible offset for the partition.
    bool have_mfg = false;
    for (uint32_t i = 0; i < v.num_partitions && i < AP_MAX_PARTITIONS; ++i) {
        // The flash must reach the furthest partition end, whatever order the partitions are
        // listed in.
        end = std::max(end, v.partitions[i].offset + v.partitions[i].size);
        if (std::strcmp(v.partitions[i].name, "mfg") == 0) {
            mfg = v.partitions[i].offset;
            have_mfg = true;
        }
    }
    setenv("APDESC_ROOT", dir.c_str(), 1);
    std::vector<uint8_t> image = factory_image();
    if (!have_mfg || !sim::create_root(dir, sim_model, 0, end) || !sim::put_flash(mfg, image)) {
        std::fprintf(stderr, "cannot lay out a simulated AP under %s\n", dir.c_str());
        return false;
    }
    return true;
}

} // namespace apdesc::bench
