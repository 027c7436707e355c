// The Linux platform's MTD services against a fake NOR device that enforces
// what real flash does and RAM-backed MTD does not: erase before write, lock
// bits, write units.
#include <mtd/mtd-user.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "fake_mtd.hpp"
#include "mtd_flash.hpp"

namespace apdesc::linux_platform::test {
namespace {

// The device is 8 * 4096 = 32768 bytes, with 256 write units in a block.
constexpr uint32_t block = 4096;
constexpr uint32_t blocks = 8;
constexpr uint32_t unit = 16; // write size
// Iterator offset of erase block n.
constexpr std::ptrdiff_t block_at(std::ptrdiff_t n)
{
    return n * block;
}

// A step of 7 repeats after 256 bytes, so i >> 8 shifts each further 256 bytes by one. Seed 0x11
// gives 0x11 at offset 0 and 0x21 at 4096, so data written to the wrong block shows up in a
// comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// A device of `blocks` erase blocks holding factory bytes, plus the bytes it
// should hold after a write of `data` at `offset`.
class MtdWrite : public testing::Test {
  protected:
    FakeMtd mtd;
    // Must be declared after mtd, since add() uses it during construction. The reference survives
    // later add() calls, because std::map keeps its entries in place.
    FakeFlash &flash = add("/dev/mtd0");

    FakeFlash &add(const char *path, uint32_t write_size = unit)
    {
        auto [it, _] = mtd.devices.emplace(path, FakeFlash(block * blocks, block, write_size));
        it->second.program(0, pattern(size_t{block} * blocks, 0x11));
        return it->second;
    }

    // Copies the flash as it stands at the call and lays data over it. The range must lie within
    // the device.
    std::vector<uint8_t> after(uint32_t offset, const std::vector<uint8_t> &data)
    {
        std::vector<uint8_t> want = flash.bytes;
        std::copy(data.begin(), data.end(), want.begin() + offset);
        return want;
    }
};

// erased_blocks is the number of blocks the range touches, as the two patterns differ in each of
// them.
struct Range {
    const char *name;
    uint32_t offset;
    uint32_t length;
    uint32_t erased_blocks;
};

void PrintTo(const Range &c, std::ostream *os)
{
    *os << c.name;
}

class MtdWriteRange : public MtdWrite, public testing::WithParamInterface<Range> {};

TEST_P(MtdWriteRange, HoldsTheRangeAndKeepsEveryOtherByte)
{
    const Range &r = GetParam();
    std::vector<uint8_t> data = pattern(r.length, 0x5A);
    std::vector<uint8_t> want = after(r.offset, data);
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", r.offset, r.length, data.data()), 0);
    EXPECT_EQ(flash.bytes, want);
    // The fake counts erase requests, so this also requires the service to erase one block per
    // request.
    EXPECT_EQ(flash.erases, r.erased_blocks);
    EXPECT_EQ(flash.bits_set, 0u) << "a piece was written over bytes that were not erased";
    EXPECT_EQ(mtd.open_fds(), 0);
}

// Ranges that start or end within a block make the service preserve neighbouring bytes.
// AcrossThreeBlocks runs from 4093 up to 8195: three bytes of block 0, all of block 1 and three
// bytes of block 2. An empty range exactly at the end succeeds without an erase.
const Range ranges[] = {
    {"OneWholeBlock", block, block, 1},
    {"TwoWholeBlocks", 2 * block, 2 * block, 2},
    {"WholeDevice", 0, block *blocks, blocks},
    {"InsideOneBlock", block + 100, 50, 1},
    {"UnalignedStart", block + 1, block - 1, 1},
    {"UnalignedEnd", block, block + 1, 2},
    {"AcrossThreeBlocks", block - 3, block + 6, 3},
    {"LastByte", block *blocks - 1, 1, 1},
    {"NothingAtTheEnd", block *blocks, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Ranges, MtdWriteRange, testing::ValuesIn(ranges),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(MtdWrite, LeavesBlocksThatAlreadyHoldTheirBytes)
{
    // The range covers three blocks; only the middle one changes.
    std::vector<uint8_t> data(flash.bytes.begin() + block_at(1), flash.bytes.begin() + block_at(4));
    // Index block + 10 of the data lands in block 2 of the device, and the XOR guarantees that the
    // byte differs from what the flash holds.
    data[block + 10] ^= 0xFF;
    std::vector<uint8_t> want = after(block, data);
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", block, 3 * block, data.data()), 0);
    EXPECT_EQ(flash.bytes, want);
    EXPECT_EQ(flash.erases, 1u);

    // The second call asks for bytes already there, so it must cost no wear at all.
    flash.erases = flash.writes = 0;
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", block, 3 * block, data.data()), 0);
    EXPECT_EQ(flash.erases, 0u);
    EXPECT_EQ(flash.writes, 0u);
}

TEST_F(MtdWrite, WritesInWriteUnitsAndSkipsErasedOnes)
{
    // Just the first and last of the 256 units hold something other than 0xFF. An erased unit
    // already reads as 0xFF, so the other 254 need no write.
    std::vector<uint8_t> data(block, 0xFF);
    data[0] = 0;
    data[block - 1] = 0;
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", 0, block, data.data()), 0);
    EXPECT_EQ(flash.writes, 2u); // the first and the last unit
    EXPECT_EQ(std::vector<uint8_t>(flash.bytes.begin(), flash.bytes.begin() + block), data);
}

TEST_F(MtdWrite, UnlocksLockedBlocksAndLocksThemAgain)
{
    flash.locked.assign(blocks, true);
    // Block 3 lies in the middle of the written range, blocks 2 to 4. It must stay unlocked while
    // its neighbours are locked again, so the service has to restore the earlier state rather than
    // lock everything it wrote.
    flash.locked[3] = false;
    std::vector<uint8_t> data = pattern(size_t{3} * block, 0x77);
    std::vector<uint8_t> want = after(2 * block, data);
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", 2 * block, 3 * block, data.data()), 0);
    EXPECT_EQ(flash.bytes, want);
    std::vector<bool> locks(blocks, true);
    locks[3] = false;
    EXPECT_EQ(flash.locked, locks);
}

TEST_F(MtdWrite, WritesADeviceWithoutLockSupport)
{
    // The is-locked query now fails with EOPNOTSUPP, which must not stop the write.
    flash.lockable = false;
    std::vector<uint8_t> data = pattern(block, 0x42);
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", block / 2, block, data.data()), 0);
    EXPECT_EQ(flash.bytes, after(block / 2, data));
}

TEST_F(MtdWrite, RamBackedDevicesAreWrittenLikeNor)
{
    flash.type = MTD_RAM;
    std::vector<uint8_t> data = pattern(100, 0x99);
    // The range ends at 4100, so it crosses from block 0 into block 1 by four bytes.
    ASSERT_EQ(mtd_write(mtd, "/dev/mtd0", 4000, 100, data.data()), 0);
    EXPECT_EQ(flash.bytes, after(4000, data));
}

TEST_F(MtdWrite, ShortCountsAndInterruptionsAreCarriedOn)
{
    // Less than a write unit: reads come back 5 bytes at a time, while the fake still takes one
    // whole unit of 16 per write.
    flash.max_transfer = 5;
    // Every other read, write and erase gives EINTR, so the service has to retry each kind,
    // including the reads of mtd_read below.
    flash.interrupt = true;
    std::vector<uint8_t> data = pattern(2 * block + 7, 0x3C);
    std::vector<uint8_t> want = after(block - 3, data);
    ASSERT_EQ(
        mtd_write(mtd, "/dev/mtd0", block - 3, static_cast<uint32_t>(data.size()), data.data()), 0);
    EXPECT_EQ(flash.bytes, want);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(
        mtd_read(mtd, "/dev/mtd0", block - 3, static_cast<uint32_t>(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);
}

// arrange may be null. It runs after the test has added its extra devices and before their
// contents are recorded.
struct Refusal {
    const char *name;
    void (*arrange)(FakeMtd &);
    const char *device;
    uint32_t offset;
    uint32_t length;
    int32_t result;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class MtdWriteRefused : public MtdWrite, public testing::WithParamInterface<Refusal> {};

TEST_P(MtdWriteRefused, TouchesNothing)
{
    const Refusal &r = GetParam();
    add("/dev/mtd1ro").read_only_node = true;
    add("/dev/mtd2").type = MTD_NANDFLASH;
    add("/dev/mtd3").writeable = false;
    add("/etc/passwd").not_mtd = true;
    if (r.arrange)
        r.arrange(mtd);
    // Every device is compared, not only the named one, so a write that went to the wrong device
    // would fail the test too.
    std::map<std::string, std::vector<uint8_t>> before;
    for (auto &[path, f] : mtd.devices)
        before[path] = f.bytes;
    std::vector<uint8_t> data = pattern(r.length, 0x01);
    EXPECT_EQ(mtd_write(mtd, r.device, r.offset, r.length, data.data()), r.result);
    for (auto &[path, f] : mtd.devices) {
        EXPECT_EQ(f.bytes, before[path]) << path;
        EXPECT_EQ(f.erases, 0u) << path;
    }
    EXPECT_EQ(mtd.open_fds(), 0);
}

// Each row must be turned down before the first erase. PastTheEnd stops one byte beyond the
// device, at 32769. RangeWrapsAround adds up to 0x10 in 32 bits, which would pass a bounds check
// made on the wrapped sum.
const Refusal refusals[] = {
    {"UnknownDevice", nullptr, "/dev/mtd9", 0, 16, -ENOENT},
    {"NoDevice", nullptr, nullptr, 0, 16, -EINVAL},
    {"ReadOnlyNode", nullptr, "/dev/mtd1ro", 0, 16, -EACCES},
    {"Nand", nullptr, "/dev/mtd2", 0, 16, -EOPNOTSUPP},
    {"NotWriteable", nullptr, "/dev/mtd3", 0, 16, -EROFS},
    {"NoMtdDevice", nullptr, "/etc/passwd", 0, 16, -ENOTTY},
    {"PastTheEnd", nullptr, "/dev/mtd0", block *blocks - 15, 16, -ERANGE},
    {"OffsetPastTheEnd", nullptr, "/dev/mtd0", block *blocks, 1, -ERANGE},
    {"RangeWrapsAround", nullptr, "/dev/mtd0", 0xFFFFFFF0u, 0x20, -ERANGE},
    {"LockedAndUnlockRefused",
     [](FakeMtd &m) {
         FakeFlash &f = m.devices.at("/dev/mtd0");
         f.locked[0] = true;
         f.lockable = false; // is-locked unknown, unlock unsupported: the erase is refused
     },
     "/dev/mtd0", 0, 16, -EROFS},
};
INSTANTIATE_TEST_SUITE_P(Refusals, MtdWriteRefused, testing::ValuesIn(refusals),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(MtdWrite, AFailedPieceIsReportedAndTheBlockGetsItsBytesBack)
{
    // The range starts inside block 4: its first bytes are not the
    // caller's, and block 5 is never reached.
    flash.fail_write_at = 2;
    // The first write has already landed when the second fails, so block 4 is half new at that
    // point. The fault hits that one count only, which lets the writes that restore the block go
    // through.
    std::vector<uint8_t> before = flash.bytes;
    std::vector<uint8_t> data = pattern(size_t{2} * block - 100, 0x66);
    EXPECT_EQ(mtd_write(mtd, "/dev/mtd0", 4 * block + 100, static_cast<uint32_t>(data.size()),
                        data.data()),
              -EIO);
    EXPECT_EQ(flash.bytes, before);
    EXPECT_EQ(flash.erases, 2u); // the block's rewrite and its restoration
    // Zero shows that the restoration erased the block first instead of writing over the new
    // bytes.
    EXPECT_EQ(flash.bits_set, 0u);
    EXPECT_EQ(mtd.open_fds(), 0);
}

TEST_F(MtdWrite, ALockedBlockIsLockedAgainAfterAFailure)
{
    flash.locked[2] = true;
    // The block is unlocked and erased when the first write fails, so both its bytes and its lock
    // have to be put back.
    flash.fail_write_at = 1;
    std::vector<uint8_t> before = flash.bytes;
    std::vector<uint8_t> data = pattern(block, 0x67);
    EXPECT_EQ(mtd_write(mtd, "/dev/mtd0", 2 * block, block, data.data()), -EIO);
    EXPECT_EQ(flash.bytes, before);
    EXPECT_TRUE(flash.locked[2]);
}

TEST_F(MtdWrite, AWriteTheDeviceDroppedFailsTheReadBack)
{
    // The third write reports success but leaves its cells at 0xFF. No call returns an error, so
    // only comparing the flash with the data can reveal it.
    flash.drop_write_at = 3;
    std::vector<uint8_t> data = pattern(block, 0x24);
    EXPECT_EQ(mtd_write(mtd, "/dev/mtd0", 0, block, data.data()), -EIO);
}

TEST_F(MtdWrite, TheFakeCatchesAWriteWithoutErase)
{
    // What the service's erase step guards against: programming over
    // programmed bytes gives their AND, not the new bytes.
    int fd = mtd.open("/dev/mtd0", 2);
    // The first factory byte is 0x11. Writing 0xF0 over it asks for the cleared bits 0xE0 and
    // leaves 0x10.
    std::vector<uint8_t> data(unit, 0xF0);
    ASSERT_EQ(mtd.pwrite(fd, data.data(), unit, 0), static_cast<ssize_t>(unit));
    mtd.close(fd);
    EXPECT_GT(flash.bits_set, 0u);
    EXPECT_NE(std::vector<uint8_t>(flash.bytes.begin(), flash.bytes.begin() + unit), data);
}

struct ReadCase {
    const char *name;
    const char *device;
    uint32_t offset;
    uint32_t length;
    int32_t result;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class MtdRead : public MtdWrite, public testing::WithParamInterface<ReadCase> {};

TEST_P(MtdRead, CopiesTheRangeOrFails)
{
    const ReadCase &r = GetParam();
    // Holds the same factory bytes as /dev/mtd0, which is why the comparison with flash below
    // works for this device as well. Reading it succeeds only if the service opens the node
    // without write access.
    add("/dev/mtd1ro").read_only_node = true;
    add("/etc/passwd").not_mtd = true;
    std::vector<uint8_t> back(r.length, 0xEE);
    EXPECT_EQ(mtd_read(mtd, r.device, r.offset, r.length, back.data()), r.result);
    if (r.result == 0) {
        EXPECT_TRUE(std::equal(back.begin(), back.end(), flash.bytes.begin() + r.offset));
    }
    EXPECT_EQ(mtd.open_fds(), 0);
}

// The two rows near the end mark the limit: three bytes from 32765 reach it exactly, and a fourth
// must give -ERANGE, not a short read.
const ReadCase reads[] = {
    {"Aligned", "/dev/mtd0", block, block, 0},
    {"Unaligned", "/dev/mtd0", 3, 3 * block, 0},
    {"ReadOnlyNode", "/dev/mtd1ro", 0, 64, 0},
    {"ToTheEnd", "/dev/mtd0", block *blocks - 3, 3, 0},
    {"PastTheEnd", "/dev/mtd0", block *blocks - 3, 4, -ERANGE},
    {"UnknownDevice", "/dev/mtd7", 0, 4, -ENOENT},
    {"NoMtdDevice", "/etc/passwd", 0, 4, -ENOTTY},
};
INSTANTIATE_TEST_SUITE_P(Reads, MtdRead, testing::ValuesIn(reads),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace apdesc::linux_platform::test
