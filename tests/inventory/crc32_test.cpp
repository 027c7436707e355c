// CRC-32 and the big-endian field readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "apdesc.h"

namespace {

uint32_t crc_of(std::string_view s, uint32_t crc = 0)
{
    return crc32(crc, s.data(), static_cast<uint32_t>(s.size()));
}

// The definition, one bit at a time.
uint32_t bitwise_crc32(uint32_t crc, const uint8_t *p, size_t len)
{
    uint32_t reg = ~crc;
    for (size_t i = 0; i < len; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return ~reg;
}

std::vector<uint8_t> pseudo_random(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678u;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

TEST(Crc32, KnownValues)
{
    static const struct {
        std::string_view text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crc_of(c.text), c.crc);
    }
}

TEST(Crc32, NoCompIsTheUpdateWithoutInversions)
{
    const char check[] = "123456789";
    EXPECT_EQ(crc32_no_comp(0xFFFFFFFFu, check, 9), 0x340BC6D9u);
    EXPECT_EQ(~crc32_no_comp(~0u, check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_no_comp(0x1234u, check, 0), 0x1234u);
}

TEST(Crc32, NullBufferAndEmptyInput)
{
    EXPECT_EQ(crc32(0xDEADBEEFu, "x", 0), 0xDEADBEEFu);
    EXPECT_EQ(crc32(0xDEADBEEFu, nullptr, 5), 0u);
    EXPECT_EQ(crc32_no_comp(0xDEADBEEFu, nullptr, 5), 0u);
}

// The word-at-a-time loop and the byte tail must agree with the definition
// at every length and alignment, and pieces must chain.
TEST(Crc32, EqualsBitwiseDefinitionAtEveryLengthAndAlignment)
{
    const std::vector<uint8_t> data = pseudo_random(160);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t len = 0; len + offset <= 80; ++len) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " len " << len);
            const uint8_t *p = data.data() + offset;
            ASSERT_EQ(crc32(0, p, static_cast<uint32_t>(len)), bitwise_crc32(0, p, len));
            ASSERT_EQ(crc32(0x5A5A5A5Au, p, static_cast<uint32_t>(len)),
                      bitwise_crc32(0x5A5A5A5Au, p, len));
        }
}

// Long inputs take the interleaved path in blocks of three lanes; lengths
// around and across block ends, at every alignment, against the definition.
TEST(Crc32, EqualsBitwiseDefinitionOverLongRandomLengths)
{
    const std::vector<uint8_t> data = pseudo_random(12000);
    std::vector<size_t> lengths = {767, 768, 769, 1535, 1536, 1537, 2304, 9680, 11000};
    uint32_t x = 0x9E3779B9u;
    for (int i = 0; i < 40; ++i) {
        x = x * 1664525u + 1013904223u;
        lengths.push_back((x >> 8) % 11000);
    }
    for (size_t len : lengths)
        for (size_t offset : {0u, 1u, 3u, 5u}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " len " << len);
            const uint8_t *p = data.data() + offset;
            uint32_t seed = x ^ static_cast<uint32_t>(len);
            ASSERT_EQ(crc32(0, p, static_cast<uint32_t>(len)), bitwise_crc32(0, p, len));
            ASSERT_EQ(crc32(seed, p, static_cast<uint32_t>(len)), bitwise_crc32(seed, p, len));
            ASSERT_EQ(crc32_no_comp(seed, p, static_cast<uint32_t>(len)),
                      ~bitwise_crc32(~seed, p, len));
        }
}

TEST(Crc32, PiecesChainToTheWhole)
{
    const std::vector<uint8_t> data = pseudo_random(1000);
    const uint32_t whole = crc32(0, data.data(), 1000);
    EXPECT_EQ(whole, bitwise_crc32(0, data.data(), 1000));
    for (uint32_t split : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
        SCOPED_TRACE(split);
        uint32_t crc = crc32(0, data.data(), split);
        EXPECT_EQ(crc32(crc, data.data() + split, 1000 - split), whole);
        uint32_t raw = crc32_no_comp(~0u, data.data(), split);
        EXPECT_EQ(~crc32_no_comp(raw, data.data() + split, 1000 - split), whole);
    }
}

TEST(InventFieldReaders, BigEndianAtAnyAlignment)
{
    const uint8_t ff_fe[] = {0xFF, 0xFE};
    EXPECT_EQ(invent_getshort(ff_fe), 65534);
    const uint8_t one[] = {0x00, 0x01};
    EXPECT_EQ(invent_getshort(one), 1);

    uint8_t buf[12] = {};
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        std::memset(buf, 0, sizeof buf);
        const uint8_t magic[] = {0x41, 0x4E, 0x49, 0x56};
        std::memcpy(buf + offset, magic, 4);
        EXPECT_EQ(invent_getlong(buf + offset), 0x414E4956u);
        EXPECT_EQ(invent_getshort(buf + offset + 2), 0x4956);
    }
}

} // namespace
