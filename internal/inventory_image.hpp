// The inventory image as the store reads it: its field offsets, its CRC, and
// one walk over its records that reports every finding to a callback. The
// store's decoder and the apdesc tool's check are both built on inspect(),
// so that they cannot judge an image differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "apdesc.h"
#include "internal/bytes.hpp"

namespace apdesc::image {

// Header fields by offset.
inline constexpr size_t magic_at = 0;
inline constexpr size_t magic_size = 4;
inline constexpr size_t length_at = 4;
inline constexpr size_t version_at = 6;
inline constexpr size_t reserved_at = 7;
inline constexpr size_t crc_at = 8;
inline constexpr size_t crc_size = 4;

// Records and TLVs alike begin with a 16-bit type and a 16-bit length.
inline constexpr size_t type_at = 0;
inline constexpr size_t record_length_at = 2;

// Card record fields by offset, after the record type and length.
inline constexpr size_t card_number_at = 4;
inline constexpr size_t card_parent_at = 6;

// A TLV length above this carries INVENT_MAX_TLV_DATA data bytes.
inline constexpr uint16_t tlv_max_length = INVENT_TLV_HEADER_SIZE + INVENT_MAX_TLV_DATA;

// The header and the end record: the image of an inventory without cards.
inline constexpr uint32_t smallest_image = INVENT_HEADER_SIZE + INVENT_REC_HEADER_SIZE;

static_assert(INVENT_MAX_IMAGE_SIZE ==
              INVENT_HEADER_SIZE +
                  INVENT_MAX_CARDS * (INVENT_CARD_HEADER_SIZE + INVENT_MAX_TLVS * tlv_max_length) +
                  INVENT_REC_HEADER_SIZE);
static_assert(INVENT_MAX_IMAGE_SIZE <= 0xFFFF, "lengths are 16-bit fields");

// What a look at an image can find. The kinds up to crc_mismatch and the
// record kinds up to too_many_tlvs make the store reject the image; the
// others it reads anyway, so they are worth a warning and no more.
enum class finding_kind : uint8_t {
    // Rejections, with the code the store returns.
    no_magic,         // INVENT_ERR_MAGIC: fewer than 4 bytes, or not "ANIV" (value)
    no_header,        // INVENT_ERR_FORMAT: fewer than 12 bytes (value)
    bad_version,      // INVENT_ERR_FORMAT: format version (value) not 1
    length_too_small, // INVENT_ERR_FORMAT: the CRC covers fewer bytes (value) than 16
    crc_mismatch,     // INVENT_ERR_CRC: stored CRC (value), computed (limit)
    no_end_record,    // INVENT_ERR_FORMAT: no record header fits at `offset`
    record_too_short, // INVENT_ERR_FORMAT: record length (value) below its header (limit)
    record_past_end,  // INVENT_ERR_FORMAT: record length (value), bytes left (limit)
    card_number,      // INVENT_ERR_FORMAT: card number (value) of 8 or more
    tlv_past_card,    // INVENT_ERR_FORMAT: a TLV (length: value) runs past its card (limit left)
    tlv_too_short,    // INVENT_ERR_FORMAT: TLV length (value) below 4
    too_many_tlvs,    // INVENT_ERR_FORMAT: a thirteenth TLV in `card`
    // Read anyway.
    length_beyond_buffer, // the length field (value) exceeds the buffer (limit): the CRC
                          // covers the magic alone, which rejects the image in the end
    unknown_record,       // a record of type (value) neither card nor end: stepped over
    card_repeated,        // a second record of `card`: its TLVs refill the slots from the first
    tlv_data_cut,         // TLV length (value) above 100: 96 data bytes are read
    end_record_length,    // the end record's length (value) is not 4
    end_not_at_length,    // the end record ends at `value`, the length field says `limit`
};

constexpr bool rejects(finding_kind k)
{
    return k < finding_kind::length_beyond_buffer;
}

struct finding {
    finding_kind kind;
    uint32_t offset = 0; // of the field, record or TLV concerned
    uint32_t value = 0;
    uint32_t limit = 0;
    uint16_t card = 0; // the card concerned, for the record kinds
};

// CRC-32 of the first `covered` bytes of `image` (at most its size) with the
// CRC field taken as zero, whatever it holds.
inline uint32_t image_crc(std::span<const uint8_t> image, uint32_t covered)
{
    static constexpr uint8_t zero[crc_size] = {};
    const uint8_t *p = image.data();
    if (covered <= crc_at)
        return crc32(0, p, covered);
    uint32_t crc = crc32(0, p, crc_at);
    if (covered <= crc_at + crc_size)
        return crc32(crc, zero, static_cast<uint32_t>(covered - crc_at));
    crc = crc32(crc, zero, crc_size);
    return crc32(crc, p + crc_at + crc_size, static_cast<uint32_t>(covered - crc_at - crc_size));
}

// Walks the records from the end of the header up to the end record, within
// the whole buffer (the header's length field plays no part in the walk; it
// is given only to compare with where the end record ends). Calls
// on_card(number, parent) for each card record and on_tlv(number, slot, type,
// data, data_length) for each of its TLVs, slots counted from 0 in each
// record; reports what it finds to on_finding. Returns INVENT_ERR_FORMAT at
// the first unsound record, before any callback for it, or INVENT_OK at the
// end record, whose offset goes to `end_record` when given. Every step
// advances by at least a record header, so the walk ends.
template <typename OnCard, typename OnTlv, typename OnFinding>
int32_t walk_records(std::span<const uint8_t> image, uint32_t length_field, OnCard &&on_card,
                     OnTlv &&on_tlv, OnFinding &&on_finding, uint32_t *end_record = nullptr)
{
    const uint8_t *base = image.data();
    const size_t size = image.size();
    uint32_t seen = 0;
    size_t pos = INVENT_HEADER_SIZE;
    auto at = [](size_t off) { return static_cast<uint32_t>(off); };
    auto reject = [&](finding f) {
        on_finding(f);
        return INVENT_ERR_FORMAT;
    };
    for (;;) {
        if (size < pos || size - pos < INVENT_REC_HEADER_SIZE)
            return reject({.kind = finding_kind::no_end_record, .offset = at(pos)});
        uint16_t type = load_be16(base + pos + type_at);
        uint16_t length = load_be16(base + pos + record_length_at);
        if (type == INVENT_REC_END) {
            if (end_record != nullptr)
                *end_record = at(pos);
            if (length != INVENT_REC_HEADER_SIZE)
                on_finding(finding{
                    .kind = finding_kind::end_record_length, .offset = at(pos), .value = length});
            uint32_t end = at(pos + INVENT_REC_HEADER_SIZE);
            if (end != length_field)
                on_finding(finding{.kind = finding_kind::end_not_at_length,
                                   .offset = at(pos),
                                   .value = end,
                                   .limit = length_field});
            return INVENT_OK;
        }
        if (length < INVENT_REC_HEADER_SIZE)
            return reject({.kind = finding_kind::record_too_short,
                           .offset = at(pos),
                           .value = length,
                           .limit = INVENT_REC_HEADER_SIZE});
        if (length > size - pos)
            return reject({.kind = finding_kind::record_past_end,
                           .offset = at(pos),
                           .value = length,
                           .limit = at(size - pos)});
        if (type != INVENT_REC_CARD) {
            on_finding(
                finding{.kind = finding_kind::unknown_record, .offset = at(pos), .value = type});
            pos += length;
            continue;
        }
        if (length < INVENT_CARD_HEADER_SIZE)
            return reject({.kind = finding_kind::record_too_short,
                           .offset = at(pos),
                           .value = length,
                           .limit = INVENT_CARD_HEADER_SIZE});
        uint16_t number = load_be16(base + pos + card_number_at);
        if (number >= INVENT_MAX_CARDS)
            return reject({.kind = finding_kind::card_number, .offset = at(pos), .value = number});
        if ((seen >> number & 1u) != 0)
            on_finding(
                finding{.kind = finding_kind::card_repeated, .offset = at(pos), .card = number});
        seen |= 1u << number;
        on_card(number, load_be16(base + pos + card_parent_at));
        const size_t end = pos + length;
        size_t tlv = pos + INVENT_CARD_HEADER_SIZE;
        for (size_t slot = 0; tlv != end; ++slot) {
            if (slot == INVENT_MAX_TLVS)
                return reject(
                    {.kind = finding_kind::too_many_tlvs, .offset = at(tlv), .card = number});
            if (end - tlv < INVENT_TLV_HEADER_SIZE)
                return reject({.kind = finding_kind::tlv_past_card,
                               .offset = at(tlv),
                               .value = INVENT_TLV_HEADER_SIZE,
                               .limit = at(end - tlv),
                               .card = number});
            uint16_t tlv_length = load_be16(base + tlv + record_length_at);
            if (tlv_length < INVENT_TLV_HEADER_SIZE)
                return reject({.kind = finding_kind::tlv_too_short,
                               .offset = at(tlv),
                               .value = tlv_length,
                               .card = number});
            if (tlv_length > end - tlv)
                return reject({.kind = finding_kind::tlv_past_card,
                               .offset = at(tlv),
                               .value = tlv_length,
                               .limit = at(end - tlv),
                               .card = number});
            uint16_t data_length = static_cast<uint16_t>(tlv_length - INVENT_TLV_HEADER_SIZE);
            if (tlv_length > tlv_max_length) {
                on_finding(finding{.kind = finding_kind::tlv_data_cut,
                                   .offset = at(tlv),
                                   .value = tlv_length,
                                   .card = number});
                data_length = INVENT_MAX_TLV_DATA;
            }
            on_tlv(number, slot, load_be16(base + tlv + type_at),
                   base + tlv + INVENT_TLV_HEADER_SIZE, data_length);
            tlv += tlv_length;
        }
        pos = end;
    }
}

// The header as inspect() found it.
struct header_info {
    bool header_ok = false; // magic and version pass: decoding zeroes the CRC field
    uint16_t length = 0;    // the length field
    uint32_t covered = 0;   // bytes under the CRC check
    uint32_t stored_crc = 0;
    uint32_t computed_crc = 0;
    uint32_t end_record = 0; // offset of the end record, once the walk reached it
};

// Judges an image as the store's decoder does, without changing it: returns
// INVENT_OK when the store accepts it, else the code the store rejects it
// with (INVENT_ERR_MAGIC, INVENT_ERR_FORMAT or INVENT_ERR_CRC). Reports every
// finding to on_finding; on_card and on_tlv see the records of an image
// whose header and CRC pass (see walk_records).
template <typename OnCard, typename OnTlv, typename OnFinding>
int32_t inspect(std::span<const uint8_t> image, header_info &hdr, OnCard &&on_card, OnTlv &&on_tlv,
                OnFinding &&on_finding)
{
    hdr = {};
    const uint8_t *p = image.data();
    const size_t size = image.size();
    if (size < magic_at + magic_size || load_be32(p + magic_at) != INVENT_MAGIC) {
        on_finding(
            finding{.kind = finding_kind::no_magic,
                    .value = size < magic_size ? static_cast<uint32_t>(size) : load_be32(p)});
        return INVENT_ERR_MAGIC;
    }
    if (size < INVENT_HEADER_SIZE) {
        on_finding(finding{.kind = finding_kind::no_header, .value = static_cast<uint32_t>(size)});
        return INVENT_ERR_FORMAT;
    }
    if (p[version_at] != INVENT_FORMAT_VERSION) {
        on_finding(finding{
            .kind = finding_kind::bad_version, .offset = version_at, .value = p[version_at]});
        return INVENT_ERR_FORMAT;
    }
    hdr.header_ok = true;
    hdr.length = load_be16(p + length_at);
    hdr.covered = hdr.length;
    if (hdr.covered > size) {
        on_finding(finding{.kind = finding_kind::length_beyond_buffer,
                           .offset = length_at,
                           .value = hdr.length,
                           .limit = static_cast<uint32_t>(size)});
        hdr.covered = magic_size;
    }
    hdr.stored_crc = load_be32(p + crc_at);
    hdr.computed_crc = image_crc(image, hdr.covered);
    if (hdr.stored_crc != hdr.computed_crc) {
        on_finding(finding{.kind = finding_kind::crc_mismatch,
                           .offset = crc_at,
                           .value = hdr.stored_crc,
                           .limit = hdr.computed_crc});
        return INVENT_ERR_CRC;
    }
    // A length below the smallest image leaves the check without the CRC
    // field (a length of 0 checks nothing: a zero CRC passes, and so would
    // every image whose CRC bytes an earlier check zeroed).
    if (hdr.covered < smallest_image) {
        on_finding(finding{
            .kind = finding_kind::length_too_small, .offset = length_at, .value = hdr.covered});
        return INVENT_ERR_FORMAT;
    }
    return walk_records(image, hdr.length, on_card, on_tlv, on_finding, &hdr.end_record);
}

// Callbacks that take no notice.
struct ignore {
    template <typename... Args> constexpr void operator()(Args &&...) const {}
};

} // namespace apdesc::image
