// ReadApFlash and WriteApFlash on the guest's /dev/mtd0 (mtdram sized like
// the model's flash): ranges, the default device, refusals. Run under a real
// kernel by ./run vm; the board file names /dev/mtd0 as the default device.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "apdesc.h"

namespace {

mtd_info_user geometry(const char *path)
{
    // A function that returns a value cannot use the fatal ASSERT macros, so a failed open or
    // ioctl marks the test failed and still returns.
    mtd_info_user info{};
    int fd = ::open(path, O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::ioctl(fd, MEMGETINFO, &info), 0);
    ::close(fd);
    return info;
}

// The step of 13 alone repeats every 256 bytes; i >> 9 adds one per 512, so data displaced by 512
// bytes shows. With seed 0x21, bytes 0 and 256 are 0x21 and byte 512 is 0x22.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return v;
}

std::vector<uint8_t> read(uint32_t offset, uint32_t length, const char *device = "/dev/mtd0")
{
    std::vector<uint8_t> v(length);
    EXPECT_EQ(ReadApFlash(offset, length, v.data(), device), 0);
    return v;
}

// Ranges are given in erase blocks because the block size is known only at run time.
// AcrossThreeBlocks starts 5 bytes before block 4 and is one block plus 10 bytes long, so it ends
// 5 bytes into block 5.
struct Range {
    const char *name;
    uint32_t blocks_in;  // offset: this many erase blocks in, plus
    int32_t offset_adj;  // this many bytes
    uint32_t blocks_len; // length: this many erase blocks, plus
    int32_t length_adj;  // this many bytes
};

void PrintTo(const Range &r, std::ostream *os)
{
    *os << r.name;
}

class RealMtdWrite : public testing::TestWithParam<Range> {};

TEST_P(RealMtdWrite, HoldsTheRangeAndKeepsTheNeighbours)
{
    const Range &r = GetParam();
    mtd_info_user info = geometry("/dev/mtd0");
    const uint32_t es = info.erasesize;
    // A negative adjustment wraps in the cast, and the unsigned sum wraps back: 4 * es - 5 comes
    // out right.
    uint32_t offset = r.blocks_in * es + static_cast<uint32_t>(r.offset_adj);
    uint32_t length = r.blocks_len * es + static_cast<uint32_t>(r.length_adj);
    // Known bytes around the range: two blocks either side.
    uint32_t around = 2 * es;
    // The window is whole erase blocks: offset rounded down, end rounded up, two more on each
    // side. For AcrossThreeBlocks it runs from block 1 up to the start of block 8, so the device
    // needs at least eight blocks.
    uint32_t from = offset - offset % es - around;
    uint32_t to = (offset + length + es - 1) / es * es + around;
    std::vector<uint8_t> before = pattern(to - from, 0x21);
    ASSERT_EQ(WriteApFlash(from, to - from, before.data(), "/dev/mtd0"), 0);
    std::vector<uint8_t> data = pattern(length, 0x9C);
    ASSERT_EQ(WriteApFlash(offset, length, data.data(), "/dev/mtd0"), 0);
    std::vector<uint8_t> want = before;
    std::copy(data.begin(), data.end(), want.begin() + (offset - from));
    EXPECT_EQ(read(from, to - from), want);
}

const Range ranges[] = {
    {"Aligned", 4, 0, 2, 0},
    {"UnalignedStart", 4, 17, 1, -17},
    {"UnalignedEnd", 4, 0, 1, 33},
    {"InsideOneBlock", 4, 100, 0, 200},
    {"AcrossThreeBlocks", 4, -5, 1, 10},
};
// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Ranges, RealMtdWrite, testing::ValuesIn(ranges),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(RealMtd, ABlockThatAlreadyHoldsTheBytesIsWrittenAgainAsIs)
{
    mtd_info_user info = geometry("/dev/mtd0");
    std::vector<uint8_t> data = pattern(info.erasesize, 0x44);
    ASSERT_EQ(WriteApFlash(3 * info.erasesize, info.erasesize, data.data(), "/dev/mtd0"), 0);
    ASSERT_EQ(WriteApFlash(3 * info.erasesize, info.erasesize, data.data(), "/dev/mtd0"), 0);
    EXPECT_EQ(read(3 * info.erasesize, info.erasesize), data);
}

TEST(RealMtd, TheDefaultDeviceIsTheBoardFiles)
{
    std::vector<uint8_t> data = pattern(300, 0x10);
    ASSERT_EQ(WriteApFlash(0x7FC000, 300, data.data(), nullptr), 0);
    EXPECT_EQ(read(0x7FC000, 300, nullptr), data);
    // Reading through the named node shows that the null device meant /dev/mtd0.
    EXPECT_EQ(read(0x7FC000, 300, "/dev/mtd0"), data);
}

TEST(RealMtd, TheReadOnlyNodeReadsAndRefusesWrites)
{
    std::vector<uint8_t> data = pattern(64, 0x30);
    ASSERT_EQ(WriteApFlash(0, 64, data.data(), "/dev/mtd0"), 0);
    EXPECT_EQ(read(0, 64, "/dev/mtd0ro"), data);
    // The seeds differ by one, so every byte differs and even a partial write would show.
    std::vector<uint8_t> other = pattern(64, 0x31);
    EXPECT_EQ(WriteApFlash(0, 64, other.data(), "/dev/mtd0ro"), -EACCES);
    EXPECT_EQ(read(0, 64), data);
}

TEST(RealMtd, RefusalsAreNegativeErrnos)
{
    mtd_info_user info = geometry("/dev/mtd0");
    std::vector<uint8_t> buf(64, 0);
    EXPECT_EQ(ReadApFlash(0, 64, buf.data(), "/dev/mtd7"), -ENOENT);
    EXPECT_EQ(WriteApFlash(0, 64, buf.data(), "/dev/mtd7"), -ENOENT);
    // One byte too far: size - 63 + 64 is size + 1.
    EXPECT_EQ(ReadApFlash(info.size - 63, 64, buf.data(), "/dev/mtd0"), -ERANGE);
    EXPECT_EQ(WriteApFlash(info.size - 63, 64, buf.data(), "/dev/mtd0"), -ERANGE);
    // In 32 bits this end wraps to 0x30, which would look in range.
    EXPECT_EQ(WriteApFlash(0xFFFFFFF0u, 64, buf.data(), "/dev/mtd0"), -ERANGE);
    // An empty range that starts exactly at the end is still accepted.
    EXPECT_EQ(ReadApFlash(info.size, 0, buf.data(), "/dev/mtd0"), 0);
    EXPECT_EQ(WriteApFlash(0, 64, buf.data(), "/etc/apdesc/board"), -ENOTTY);
}

} // namespace
