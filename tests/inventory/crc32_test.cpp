// CRC-32 on every path it has, and the big-endian field readers.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apdesc.h"
#include "inventory/crc32.hpp"

namespace apdesc {
// Case names and messages show a path by its name.
void PrintTo(crc32_path path, std::ostream *out)
{
    *out << crc32_path_name(path);
}
} // namespace apdesc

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

// ---- Every path against the definition -------------------------------------------

// Each case of the suite below runs in a process of its own and makes crc32
// and crc32_no_comp run one path; a path the processor lacks is skipped, so
// each machine tests what it can run.
class Crc32Path : public testing::TestWithParam<apdesc::crc32_path> {
  protected:
    void SetUp() override
    {
        if (!apdesc::crc32_select(GetParam()))
            GTEST_SKIP() << "this processor has no " << apdesc::crc32_path_name(GetParam())
                         << " path";
        ASSERT_EQ(apdesc::crc32_selected(), GetParam());
    }
};

// Every length from 0 to 2,100 bytes (each path's block, register and lane
// boundaries and their tails) at several alignments and start values, the
// expected value of each length taken from the bitwise definition run once
// along the buffer.
TEST_P(Crc32Path, EqualsBitwiseDefinitionAtEveryLength)
{
    constexpr size_t max_len = 2100;
    const std::vector<uint8_t> data = pseudo_random(max_len + 64);
    for (size_t offset : {0u, 1u, 3u, 8u, 13u, 32u}) {
        const uint8_t *p = data.data() + offset;
        for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " seed " << seed);
            uint32_t reg = ~seed; // the definition's register after each prefix
            for (size_t len = 0; len <= max_len; ++len) {
                const uint32_t expect = ~reg;
                ASSERT_EQ(crc32(seed, p, static_cast<uint32_t>(len)), expect) << "len " << len;
                ASSERT_EQ(crc32_no_comp(~seed, p, static_cast<uint32_t>(len)), reg)
                    << "len " << len;
                if (len < max_len)
                    reg = ~bitwise_crc32(~reg, p + len, 1);
            }
        }
    }
}

// Long inputs, whose bulk runs in each path's widest steps, at lengths
// around the step sizes and a 9,680-byte image.
TEST_P(Crc32Path, EqualsBitwiseDefinitionOverLongInputs)
{
    const std::vector<uint8_t> data = pseudo_random(70000);
    for (size_t len : {4095u, 4096u, 4097u, 9680u, 16383u, 65536u + 37u}) {
        for (size_t offset : {0u, 5u}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " len " << len);
            const uint8_t *p = data.data() + offset;
            ASSERT_EQ(crc32(0x12345678u, p, static_cast<uint32_t>(len)),
                      bitwise_crc32(0x12345678u, p, len));
        }
    }
}

// Pieces of every size chain to the whole, whichever steps each piece takes.
TEST_P(Crc32Path, PiecesChainToTheWhole)
{
    const std::vector<uint8_t> data = pseudo_random(3000);
    const uint32_t whole = bitwise_crc32(0, data.data(), data.size());
    const size_t cuts[][2] = {{0, 0},      {1, 2},       {7, 70},      {15, 16},
                              {63, 64},    {64, 65},     {100, 356},   {255, 513},
                              {511, 1024}, {1000, 2999}, {2048, 2048}, {3000, 3000}};
    for (const auto &cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cuts " << cut[0] << " " << cut[1]);
        const uint8_t *p = data.data();
        uint32_t crc = crc32(0, p, static_cast<uint32_t>(cut[0]));
        crc = crc32(crc, p + cut[0], static_cast<uint32_t>(cut[1] - cut[0]));
        EXPECT_EQ(crc32(crc, p + cut[1], static_cast<uint32_t>(data.size() - cut[1])), whole);
        uint32_t raw = crc32_no_comp(~0u, p, static_cast<uint32_t>(cut[0]));
        raw = crc32_no_comp(raw, p + cut[0], static_cast<uint32_t>(cut[1] - cut[0]));
        raw = crc32_no_comp(raw, p + cut[1], static_cast<uint32_t>(data.size() - cut[1]));
        EXPECT_EQ(~raw, whole);
    }
}

TEST_P(Crc32Path, KnownValuesAndArguments)
{
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_no_comp(0xFFFFFFFFu, "123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(crc32(0xDEADBEEFu, "x", 0), 0xDEADBEEFu);
    EXPECT_EQ(crc32(0xDEADBEEFu, nullptr, 5), 0u);
    // All zeros and all ones over a long run: no sign or carry slips in.
    const std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
    EXPECT_EQ(crc32(0, zeros.data(), 4096), bitwise_crc32(0, zeros.data(), 4096));
    EXPECT_EQ(crc32(0, ones.data(), 4096), bitwise_crc32(0, ones.data(), 4096));
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Path, testing::ValuesIn(apdesc::crc32_paths),
                         [](const testing::TestParamInfo<apdesc::crc32_path> &param) {
                             return std::string(apdesc::crc32_path_name(param.param));
                         });

// Without a selection the first call takes the fastest path the processor
// has, and the table path is there everywhere.
TEST(Crc32Choice, FirstCallTakesTheBestPath)
{
    EXPECT_NE(apdesc::crc32_path_update(apdesc::crc32_path::portable), nullptr);
    const apdesc::crc32_path best = apdesc::crc32_best_path();
    EXPECT_NE(apdesc::crc32_path_update(best), nullptr);
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(apdesc::crc32_selected(), best);
#if !defined(__x86_64__) && !defined(__i386__)
    EXPECT_EQ(best, apdesc::crc32_path::portable);
#endif
}

// A path wider than the build's widest is never there, whatever the
// processor has.
TEST(Crc32Choice, NoPathWiderThanTheBuildsWidest)
{
    for (apdesc::crc32_path path : apdesc::crc32_paths) {
        SCOPED_TRACE(apdesc::crc32_path_name(path));
        if (static_cast<int>(path) > APDESC_CRC32_WIDEST) {
            EXPECT_EQ(apdesc::crc32_path_update(path), nullptr);
            EXPECT_FALSE(apdesc::crc32_select(path));
        }
    }
    EXPECT_LE(static_cast<int>(apdesc::crc32_best_path()), APDESC_CRC32_WIDEST);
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
