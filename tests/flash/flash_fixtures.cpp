/*
 * Builds the byte images and simulated access points that flash tests start from, and reads them
 * back to check results. Card specs become a big-endian inventory image, which the parsing helpers
 * walk with the same layout. A SimAp sizes its flash from the partition table, then writes and
 * reads partitions by name at their table offsets. Write failures are armed through file-level
 * state that the simulator's write interceptor counts down. Problems are reported as test
 * failures.
 */
#include "flash_fixtures.hpp"

#include <algorithm>

#include "internal/legacy_record.hpp"
#include "apdesc_ap_type_counts.h"

namespace apdesc::test {
namespace {

void put_be16(Bytes &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Needs at + 1 to be inside the span; callers check bounds first.
uint16_t get_be16(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The flash size is fixed when a SimAp is constructed, so later partitions must fit in this slack
// or in what min_flash leaves.
constexpr uint32_t reserve_behind = 256 * 1024; // room for the partitions tests add

// The bad write armed by bad_write_after: its countdown and kind.
uint32_t bad_write_countdown = 0;
BadWrite bad_write_kind = BadWrite::dropped;

// Returning false leaves the write to the simulator; returning true claims it, so whatever should
// reach the flash has to be put there here.
bool take_over_write(uint32_t offset, uint32_t length, const void *buffer, const char *)
{
    // With a countdown of 3, two writes pass and the third is hit. The countdown then rests at 0,
    // so later writes pass again without the interceptor being removed.
    if (bad_write_countdown == 0 || --bad_write_countdown != 0)
        return false;
    BadWrite how = bad_write_kind;
    const auto *p = static_cast<const uint8_t *>(buffer);
    Bytes kept(p, p + length);
    switch (how) {
    case BadWrite::dropped:
        return true;
    case BadWrite::corrupted:
        // Flips one bit and keeps the length. In a write that starts at an inventory image's
        // header, byte 20 is the first byte after the first card's 8-byte record header. Writes of
        // 20 bytes or fewer go through unchanged.
        if (kept.size() > 20)
            kept[20] ^= 0x01;
        break;
    case BadWrite::shortened:
        // Ten bytes end inside an inventory image's checksum field at bytes 8 to 11, so the length
        // gets written but only half of the checksum.
        kept.resize(std::min<size_t>(kept.size(), 10));
        break;
    }
    EXPECT_TRUE(sim::put_flash(offset, kept));
    return true;
}

} // namespace

const char *bad_write_name(BadWrite how)
{
    switch (how) {
    case BadWrite::dropped:
        return "dropped";
    case BadWrite::corrupted:
        return "corrupted";
    case BadWrite::shortened:
        return "shortened";
    }
    return "?";
}

// Counts writes from 1, and 0 disarms. The state is shared by the whole program, so a new call
// replaces the one before.
void bad_write_after(uint32_t nth, BadWrite how)
{
    bad_write_countdown = nth;
    bad_write_kind = how;
    sim::set_write_interceptor(nth == 0 ? nullptr : take_over_write);
}

TlvSpec text_tlv(uint16_t type, std::string_view text)
{
    return {type, Bytes(text.begin(), text.end())};
}

// Lays out a 12-byte header, one record per card and a closing record. Lengths and checksum are
// patched in afterwards, because they depend on what follows them.
Bytes inventory_image(const std::vector<CardSpec> &cards)
{
    Bytes img = {0x41, 0x4E, 0x49, 0x56, 0, 0, 0x01, 0x00, 0, 0, 0, 0};
    for (const CardSpec &card : cards) {
        size_t start = img.size();
        put_be16(img, 0x0001);
        put_be16(img, 0); // record length, filled in below
        put_be16(img, card.number);
        put_be16(img, card.parent);
        for (const TlvSpec &tlv : card.tlvs) {
            put_be16(img, tlv.type);
            // The length includes the TLV's own 4-byte header, so one byte of data gives 5.
            put_be16(img, static_cast<uint16_t>(tlv.data.size() + 4));
            img.insert(img.end(), tlv.data.begin(), tlv.data.end());
        }
        // Counts from the record's type field: 8 header bytes plus a 5-byte TLV give 13, stored as
        // 0x00 0x0D.
        uint16_t len = static_cast<uint16_t>(img.size() - start);
        img[start + 2] = static_cast<uint8_t>(len >> 8);
        img[start + 3] = static_cast<uint8_t>(len);
    }
    // The end record has type 0xFFFF and length 4, just its own header. An image without cards is
    // therefore 16 bytes long.
    img.insert(img.end(), {0xFF, 0xFF, 0x00, 0x04});
    img[4] = static_cast<uint8_t>(img.size() >> 8);
    img[5] = static_cast<uint8_t>(img.size());
    // Must come after the length is filled in and while bytes 8 to 11 are still zero, since
    // image_crc_ok zeroes them before recomputing.
    uint32_t crc = crc32(0, img.data(), static_cast<uint32_t>(img.size()));
    for (int i = 0; i < 4; ++i)
        img[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return img;
}

// Card 0 is the base and card 1 the CPU, with card 0 as parent. An unset optional field leaves its
// TLV out altogether, which differs from a TLV with empty text.
std::vector<CardSpec> factory_cards(const FactoryData &f)
{
    CardSpec base{0, INVENT_NO_PARENT, {{INVENT_TLV_CARD_TYPE, {INVENT_CARD_BASE}}}};
    base.tlvs.push_back({INVENT_TLV_WIRED_MAC, f.mac});
    base.tlvs.push_back(text_tlv(INVENT_TLV_SERIAL, f.serial));
    base.tlvs.push_back(text_tlv(INVENT_TLV_SERVICE_TAG, f.service_tag));
    if (f.max_eirp)
        base.tlvs.push_back(text_tlv(INVENT_TLV_MAX_EIRP, *f.max_eirp));
    if (f.fips)
        base.tlvs.push_back(text_tlv(INVENT_TLV_FIPS, *f.fips));
    if (f.country)
        base.tlvs.push_back(text_tlv(INVENT_TLV_COUNTRY, *f.country));
    CardSpec cpu{1, 0, {{INVENT_TLV_CARD_TYPE, {INVENT_CARD_CPU}}}};
    cpu.tlvs.push_back(text_tlv(INVENT_TLV_ASSEMBLY, f.assembly));
    cpu.tlvs.push_back(text_tlv(INVENT_TLV_MAJOR_REV, f.major_rev));
    if (f.minor_rev)
        cpu.tlvs.push_back(text_tlv(INVENT_TLV_MINOR_REV, *f.minor_rev));
    return {base, cpu};
}

Bytes legacy_record(std::string_view major, std::string_view minor, const Bytes &mac,
                    std::string_view serial9)
{
    namespace legacy = apdesc::legacy;
    // The offsets as the format fixes them.
    static_assert(legacy::major_rev_at == 9 && legacy::minor_rev_at == 11 && legacy::mac_at == 28 &&
                  legacy::serial_at == 36 && legacy::serial_size == 9 && legacy::record_size == 45);
    // Bytes no field covers stay 0xFF, the value of erased flash.
    Bytes rec(legacy::record_size, 0xFF);
    std::copy(major.begin(), major.end(), rec.begin() + legacy::major_rev_at);
    // Starts two bytes after the major revision, so a major longer than two characters would be
    // partly overwritten here.
    std::copy(minor.begin(), minor.end(), rec.begin() + legacy::minor_rev_at);
    std::copy(mac.begin(), mac.end(), rec.begin() + legacy::mac_at);
    std::copy(serial9.begin(), serial9.end(), rec.begin() + legacy::serial_at);
    return rec;
}

// Returns the first match. A TLV with no data gives an empty string, while a missing card or type
// gives nullopt.
std::optional<std::string> image_tlv(std::span<const uint8_t> image, uint16_t card, uint16_t type)
{
    size_t at = 12;
    while (at + 4 <= image.size()) {
        uint16_t rec_type = get_be16(image, at), rec_len = get_be16(image, at + 2);
        // A length below 4 cannot cover the record's own header, and a length of 0 would keep the
        // loop on the same record forever.
        if (rec_type == 0xFFFF || rec_len < 4 || at + rec_len > image.size())
            break;
        // The card number and parent take bytes 4 to 7 of the record, so TLVs start at byte 8.
        if (rec_type == 1 && rec_len >= 8 && get_be16(image, at + 4) == card) {
            for (size_t t = at + 8; t + 4 <= at + rec_len;) {
                uint16_t tlv_len = get_be16(image, t + 2);
                if (tlv_len < 4)
                    break;
                if (get_be16(image, t) == type)
                    return std::string(image.begin() + static_cast<long>(t) + 4,
                                       image.begin() + static_cast<long>(t + tlv_len));
                t += tlv_len;
            }
        }
        at += rec_len;
    }
    return std::nullopt;
}

// Bytes after the stored length are ignored, so a whole partition can be passed in.
bool image_crc_ok(std::span<const uint8_t> image)
{
    if (image.size() < 16)
        return false;
    uint16_t len = get_be16(image, 4);
    if (len > image.size())
        return false;
    Bytes copy(image.begin(), image.begin() + len);
    uint32_t stored =
        uint32_t{copy[8]} << 24 | uint32_t{copy[9]} << 16 | uint32_t{copy[10]} << 8 | copy[11];
    // Works on a copy so the caller's image keeps its checksum.
    std::fill(copy.begin() + 8, copy.begin() + 12, 0);
    return crc32(0, copy.data(), len) == stored;
}

std::string ccode_record(std::string_view country, std::string_view digest)
{
    return "CCODE-" + std::string(country) + "-" + std::string(digest);
}

// The reference points into the shared table, so changes made through it are seen by everything
// that uses the table. Entry 0 is returned after a failure only because a reference needs a
// target.
ap_hw_info &hw_record(int32_t type)
{
    for (int i = 0; i < AP_HW_INFO_COUNT; ++i)
        if (__ap_hw_def[i].ap_type == type)
            return __ap_hw_def[i];
    ADD_FAILURE() << "no hardware record for type " << type;
    return __ap_hw_def[0];
}

ap_flash_partition *find_partition(ap_flash_variant &variant, const char *name)
{
    // Entries without a name are skipped, as building a string_view from null is undefined.
    for (uint32_t i = 0; i < variant.num_partitions && i < AP_MAX_PARTITIONS; ++i)
        if (variant.partitions[i].name && std::string_view(variant.partitions[i].name) == name)
            return &variant.partitions[i];
    return nullptr;
}

SimAp::SimAp(const char *model_name, int32_t variant, uint32_t min_flash)
    : type_(getApTypeFromString(model_name)), variant_(variant)
{
    uint32_t end = 0;
    // The constructor's parameter hides the member function of the same name, hence this->.
    const ap_flash_variant &v = this->variant();
    // Takes the furthest end of any partition, so the table need not be sorted by offset.
    for (uint32_t i = 0; i < v.num_partitions; ++i)
        end = std::max(end, v.partitions[i].offset + v.partitions[i].size);
    flash_size_ = std::max(end + reserve_behind, min_flash);
    if (!sim::create_root(root.path(), model_name, variant, flash_size_))
        ADD_FAILURE() << "cannot lay out the simulated AP";
}

const ap_flash_partition &SimAp::part(const char *name)
{
    ap_flash_partition *p = find_partition(variant(), name);
    if (p == nullptr) {
        ADD_FAILURE() << "no partition " << name;
        return variant().partitions[0];
    }
    return *p;
}

// Appends behind the furthest partition. The table keeps the name pointer itself, so the string
// must outlive the entry.
ap_flash_partition &SimAp::add_partition(const char *name, uint32_t size)
{
    ap_flash_variant &v = variant();
    uint32_t end = 0;
    for (uint32_t i = 0; i < v.num_partitions; ++i)
        end = std::max(end, v.partitions[i].offset + v.partitions[i].size);
    // Rounds up to the 0x1000 block size used below: 0x12345 becomes 0x13000, and an aligned end
    // stays put.
    end = (end + 0xFFF) & ~0xFFFu;
    if (end + size > flash_size_ || v.num_partitions >= AP_MAX_PARTITIONS)
        ADD_FAILURE() << "no room for partition " << name;
    ap_flash_partition &p = v.partitions[v.num_partitions++];
    p = {.name = name,
         .map_addr = 0,
         .offset = end,
         .size = size,
         .cache_type = -1,
         .block_size = 0x1000,
         .device = "/dev/mtd0"};
    return p;
}

void SimAp::put(const char *name, std::span<const uint8_t> bytes)
{
    const ap_flash_partition &p = part(name);
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_LE(bytes.size(), p.size);
    ASSERT_TRUE(sim::put_flash(p.offset, bytes));
}

void SimAp::put(const char *name, std::string_view text)
{
    // Writes just the characters, with no terminating zero.
    put(name, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

// Returns the partition at its full size, including whatever lies behind the data a test put
// there.
Bytes SimAp::read(const char *name)
{
    const ap_flash_partition &p = part(name);
    Bytes out(p.size);
    EXPECT_TRUE(sim::get_flash(p.offset, out));
    return out;
}

Bytes SimAp::flash()
{
    Bytes out(flash_size_);
    EXPECT_TRUE(sim::get_flash(0, out));
    return out;
}

int32_t hold_store_elsewhere(invent_handle &h)
{
    // Static so the buffer stays valid after the return, in case the handle keeps pointing at it.
    static uint8_t other[16];
    return invent_setup(
        other, sizeof other, [](uint8_t *, uint32_t) { return 0; },
        [](uint8_t *, uint32_t) { return 0; }, &h);
}

} // namespace apdesc::test
