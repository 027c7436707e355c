/*
 * Plays a NOR flash chip in memory, so that the flash services run unchanged without a device. A
 * call comes in through a table of plain functions, is cast back to the FakeMtd it belongs to, and
 * reaches the member function, which looks up the descriptor and works on the FakeFlash behind it.
 * Failures come back as the system calls give them, -1 with errno set. Tests steer it by setting
 * the public fields of a FakeFlash before a call and reading its bytes, locks and counters
 * afterwards.
 */
#include "fake_mtd.hpp"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace apdesc::linux_platform::test {

// A new flash is fully erased and unlocked. The size should be a multiple of erase_block, since a
// partial last block would get no lock entry.
FakeFlash::FakeFlash(uint32_t size, uint32_t erase_block, uint32_t write_size)
    : erasesize(erase_block), writesize(write_size), bytes(size, 0xFF),
      locked(size / erase_block, false)
{
}

// Replaces bytes whatever they held and ignores locks. The data must fit behind the offset,
// because the copy does not grow the vector.
void FakeFlash::program(uint32_t at, const std::vector<uint8_t> &data)
{
    std::copy(data.begin(), data.end(), bytes.begin() + at);
}

namespace {

// The downcast holds because only FakeMtd's constructor hands out the table below.
FakeMtd &fake(MtdIo &io)
{
    return static_cast<FakeMtd &>(io);
}

constexpr MtdIo::Calls fake_calls = {
    .open = [](MtdIo &io, const char *path, int flags) { return fake(io).open(path, flags); },
    .close = [](MtdIo &io, int fd) { return fake(io).close(fd); },
    .pread = [](MtdIo &io, int fd, void *buffer, size_t length,
                off_t at) { return fake(io).pread(fd, buffer, length, at); },
    .pwrite = [](MtdIo &io, int fd, const void *buffer, size_t length,
                 off_t at) { return fake(io).pwrite(fd, buffer, length, at); },
    .ioctl = [](MtdIo &io, int fd, unsigned long request,
                void *arg) { return fake(io).ioctl(fd, request, arg); },
};

} // namespace

FakeMtd::FakeMtd() : MtdIo(fake_calls)
{
}

// The pointer stays good until that descriptor is closed, since std::map does not move its
// entries.
FakeMtd::Open *FakeMtd::find(int fd)
{
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : &it->second;
}

bool FakeMtd::interrupted(const FakeFlash &f)
{
    if (!f.interrupt)
        return false;
    // The first call is interrupted and the next goes through, so a caller that simply retries
    // gets on. The toggle is shared by the devices of one FakeMtd.
    toggle_ = !toggle_;
    return toggle_;
}

int FakeMtd::open(const char *path, int flags)
{
    auto it = devices.find(path);
    if (it == devices.end()) {
        errno = ENOENT;
        return -1;
    }
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (writing && it->second.read_only_node) {
        errno = EACCES;
        return -1;
    }
    // Keeps a pointer into devices, so an entry must not be removed while open. Numbers are not
    // reused: a closed descriptor gives EBADF.
    fds_[next_fd_] = {&it->second, writing};
    return next_fd_++;
}

int FakeMtd::close(int fd)
{
    if (fds_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

ssize_t FakeMtd::pread(int fd, void *buffer, size_t length, off_t at)
{
    Open *o = find(fd);
    if (o == nullptr) {
        errno = EBADF;
        return -1;
    }
    FakeFlash &f = *o->flash;
    if (interrupted(f)) {
        errno = EINTR;
        return -1;
    }
    if (at < 0 || static_cast<size_t>(at) >= f.bytes.size())
        return 0;
    // The check above keeps this subtraction from wrapping.
    size_t n = std::min(length, f.bytes.size() - static_cast<size_t>(at));
    if (f.max_transfer > 0)
        n = std::min(n, f.max_transfer);
    std::memcpy(buffer, f.bytes.data() + at, n);
    return static_cast<ssize_t>(n);
}

ssize_t FakeMtd::pwrite(int fd, const void *buffer, size_t length, off_t at)
{
    Open *o = find(fd);
    if (o == nullptr || !o->writing) {
        errno = EBADF;
        return -1;
    }
    FakeFlash &f = *o->flash;
    if (interrupted(f)) {
        errno = EINTR;
        return -1;
    }
    // NOR takes whole write units only.
    if (at < 0 || at % f.writesize != 0 || length % f.writesize != 0 ||
        static_cast<size_t>(at) + length > f.bytes.size()) {
        errno = EINVAL;
        return -1;
    }
    size_t n = length;
    // Rounds the limit down to whole write units but never below one: with units of 16, a limit of
    // 40 moves 32 bytes and a limit of 5 moves 16.
    if (f.max_transfer > 0)
        n = std::min(n, std::max<size_t>(f.writesize, f.max_transfer / f.writesize * f.writesize));
    // Interrupted and rejected calls are not counted, so the nth write means the nth that got this
    // far.
    ++f.writes;
    if (f.writes == f.fail_write_at) {
        errno = EIO;
        return -1;
    }
    if (f.writes == f.drop_write_at)
        return static_cast<ssize_t>(n);
    // The whole piece is checked before a cell changes, so a refused write leaves no partial data.
    for (size_t i = 0; i < n; ++i)
        if (f.locked[(static_cast<size_t>(at) + i) / f.erasesize]) {
            errno = EROFS;
            return -1;
        }
    const auto *p = static_cast<const uint8_t *>(buffer);
    for (size_t i = 0; i < n; ++i) {
        uint8_t &cell = f.bytes[static_cast<size_t>(at) + i];
        // Finds bits wanted as 1 where the cell has 0: writing 0x3C over 0x0F gives 0x30, counts
        // one byte and leaves 0x0C.
        if ((p[i] & ~cell) != 0)
            ++f.bits_set;
        cell &= p[i]; // programming only clears bits
    }
    return static_cast<ssize_t>(n);
}

int FakeMtd::ioctl(int fd, unsigned long request, void *arg)
{
    Open *o = find(fd);
    if (o == nullptr) {
        errno = EBADF;
        return -1;
    }
    FakeFlash &f = *o->flash;
    if (request == MEMGETINFO && f.not_mtd) {
        errno = ENOTTY;
        return -1;
    }
    if (request == MEMGETINFO) {
        mtd_info_user info{};
        info.type = f.type;
        info.flags = f.writeable ? MTD_CAP_NORFLASH : 0;
        info.size = static_cast<uint32_t>(f.bytes.size());
        info.erasesize = f.erasesize;
        info.writesize = f.writesize;
        std::memcpy(arg, &info, sizeof info);
        return 0;
    }
    erase_info_user range{};
    std::memcpy(&range, arg, sizeof range);
    // The sum is taken in 64 bits, since a start of 0xFFFFF000 plus 0x1000 would wrap to 0 in 32.
    if (range.start % f.erasesize != 0 || range.length % f.erasesize != 0 || range.length == 0 ||
        uint64_t{range.start} + range.length > f.bytes.size()) {
        errno = EINVAL;
        return -1;
    }
    // The blocks run from first up to but not including last: with 4096-byte blocks, start 8192
    // and length 8192 give 2 and 4.
    size_t first = range.start / f.erasesize, last = first + range.length / f.erasesize;
    switch (request) {
    case MEMERASE:
        if (!o->writing) {
            errno = EBADF;
            return -1;
        }
        if (interrupted(f)) {
            errno = EINTR;
            return -1;
        }
        for (size_t b = first; b < last; ++b)
            if (f.locked[b]) {
                errno = EROFS;
                return -1;
            }
        std::fill(f.bytes.begin() + range.start, f.bytes.begin() + range.start + range.length,
                  0xFF);
        // Counts requests, not blocks.
        ++f.erases;
        return 0;
    case MEMLOCK:
    case MEMUNLOCK:
    case MEMISLOCKED: {
        // Even the query fails here, yet locks already set still refuse erase and write.
        if (!f.lockable) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (request == MEMISLOCKED)
            return f.locked[first] ? 1 : 0;
        for (size_t b = first; b < last; ++b)
            f.locked[b] = request == MEMLOCK;
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace apdesc::linux_platform::test
