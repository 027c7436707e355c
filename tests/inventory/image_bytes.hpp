// Inventory images assembled piece by piece, big-endian fields spelled out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "apdesc.h"

namespace apdesc::test {

using bytes = std::vector<uint8_t>;

// Appends byte by byte (GCC 12 at -O3 misjudges vector::insert here).
inline void append(bytes &b, const bytes &more)
{
    for (uint8_t x : more)
        b.push_back(x);
}

inline void put16(bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// The 12-byte header with length and CRC still zero.
inline bytes header(uint8_t version = 0x01, uint8_t reserved = 0x00)
{
    return {0x41, 0x4E, 0x49, 0x56, 0x00, 0x00, version, reserved, 0x00, 0x00, 0x00, 0x00};
}

// A TLV of `data`; `length` overrides the length field (else 4 + data).
inline bytes tlv(uint16_t type, const bytes &data, int length = -1)
{
    bytes b;
    put16(b, type);
    put16(b, static_cast<uint16_t>(length < 0 ? 4 + data.size() : size_t(length)));
    append(b, data);
    return b;
}

inline bytes text(std::string_view s)
{
    return bytes(s.begin(), s.end());
}

// A record of any type around `body`; `length` overrides the length field.
inline bytes record(uint16_t type, const bytes &body, int length = -1)
{
    bytes b;
    put16(b, type);
    put16(b, static_cast<uint16_t>(length < 0 ? 4 + body.size() : size_t(length)));
    append(b, body);
    return b;
}

inline bytes card(uint16_t number, uint16_t parent, std::initializer_list<bytes> tlvs = {},
                  int length = -1)
{
    bytes body;
    put16(body, number);
    put16(body, parent);
    for (const bytes &t : tlvs)
        append(body, t);
    return record(INVENT_REC_CARD, body, length);
}

inline const bytes end_record = {0xFF, 0xFF, 0x00, 0x04};

// Header, records, then length field and CRC filled in over the whole.
inline bytes sealed(std::initializer_list<bytes> records, bytes head = header())
{
    bytes b = head;
    for (const bytes &r : records)
        append(b, r);
    b[4] = static_cast<uint8_t>(b.size() >> 8);
    b[5] = static_cast<uint8_t>(b.size());
    uint32_t crc = crc32(0, b.data(), static_cast<uint32_t>(b.size()));
    for (int i = 0; i < 4; ++i)
        b[8 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return b;
}

// The header's length field.
inline uint32_t load_length(const bytes &b)
{
    return uint32_t{b[4]} << 8 | b[5];
}

// The inventory with no card, as the encoder writes it.
inline const bytes empty_image = {
    0x41, 0x4E, 0x49, 0x56, // "ANIV"
    0x00, 0x10,             // length 16
    0x01, 0x00,             // version 1, reserved
    0x2B, 0x61, 0xF6, 0xDB, // CRC
    0xFF, 0xFF, 0x00, 0x04, // end record
};

// Card 0 (root) of type Base with the serial number "XY1".
inline const bytes base_card_image = {
    0x41, 0x4E, 0x49, 0x56, 0x00, 0x24, 0x01, 0x00, 0xE7, 0x8C, 0xF5, 0x72, // header, length 36
    0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0xFF, 0xFF, // card record, length 20: card 0, no parent
    0x01, 0x01, 0x00, 0x05, 0x01,                   // Type: Base
    0x01, 0x03, 0x00, 0x07, 0x58, 0x59, 0x31,       // Serial: "XY1"
    0xFF, 0xFF, 0x00, 0x04,                         // end record
};

} // namespace apdesc::test
