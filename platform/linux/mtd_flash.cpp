#include "mtd_flash.hpp"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace apdesc::linux_platform {
namespace {

// The system's calls.
constexpr MtdIo::Calls system_calls = {
    .open = [](MtdIo &, const char *path, int flags) { return ::open(path, flags); },
    .close = [](MtdIo &, int fd) { return ::close(fd); },
    .pread = [](MtdIo &, int fd, void *buffer, size_t length,
                off_t at) { return ::pread(fd, buffer, length, at); },
    .pwrite = [](MtdIo &, int fd, const void *buffer, size_t length,
                 off_t at) { return ::pwrite(fd, buffer, length, at); },
    .ioctl = [](MtdIo &, int fd, unsigned long request,
                void *arg) { return ::ioctl(fd, request, arg); },
};
constinit MtdIo system_device{system_calls};

constexpr uint8_t erased = 0xFF;

// An open device, closed when it goes out of scope unless closed before.
class Device {
  public:
    Device(MtdIo &io, const char *path, int flags) : io_(io)
    {
        do
            fd_ = io_.open(path, flags | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    ~Device()
    {
        if (fd_ >= 0)
            io_.close(fd_);
    }
    int fd() const { return fd_; }
    // Closes the device: the driver finishes what it holds. 0 or -errno.
    int32_t close()
    {
        int fd = fd_;
        fd_ = -1;
        return io_.close(fd) == 0 ? 0 : -errno;
    }

  private:
    MtdIo &io_;
    int fd_ = -1;
};

// The buffers of one write, freed when they go out of scope.
struct Blocks {
    explicit Blocks(size_t size) : bytes(static_cast<uint8_t *>(std::malloc(size))) {}
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    ~Blocks() { std::free(bytes); }
    uint8_t *const bytes;
};

int32_t failure()
{
    return errno > 0 ? -errno : -EIO;
}

// All `length` bytes at `at`, over short counts and interruptions.
int32_t transfer(MtdIo &io, int fd, uint8_t *buffer, size_t length, off_t at, bool write)
{
    while (length > 0) {
        ssize_t n = write ? io.pwrite(fd, buffer, length, at) : io.pread(fd, buffer, length, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure();
        if (n == 0)
            return -EIO;
        buffer += n;
        length -= static_cast<size_t>(n);
        at += n;
    }
    return 0;
}

// The erase, lock and unlock requests over one range, retried when
// interrupted.
int request(MtdIo &io, int fd, unsigned long what, erase_info_user &range)
{
    int rc = 0;
    do
        rc = io.ioctl(fd, what, &range);
    while (rc < 0 && errno == EINTR);
    return rc;
}

bool unsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOTTY;
}

// The device's geometry, checked against the range [offset, offset + length).
int32_t geometry(MtdIo &io, int fd, uint32_t offset, uint32_t length, mtd_info_user &info)
{
    std::memset(&info, 0, sizeof info);
    if (io.ioctl(fd, MEMGETINFO, &info) != 0)
        return failure();
    if (uint64_t{offset} + length > info.size)
        return -ERANGE;
    return 0;
}

// Erases the block at `start`, writes `bytes` over it in write units
// (erased ones skipped), reads it back into `scratch` and compares.
int32_t replace(MtdIo &io, int fd, const mtd_info_user &info, uint32_t start, const uint8_t *bytes,
                uint8_t *scratch)
{
    erase_info_user range{.start = start, .length = info.erasesize};
    if (request(io, fd, MEMERASE, range) != 0)
        return failure();
    uint32_t piece = info.writesize > 0 ? info.writesize : 1;
    for (uint32_t at = 0; at < info.erasesize; at += piece) {
        const uint8_t *p = bytes + at;
        if (p[0] == erased && std::memcmp(p, p + 1, piece - 1) == 0)
            continue;
        if (int32_t rc = transfer(io, fd, const_cast<uint8_t *>(p), piece, start + at, true))
            return rc;
    }
    if (int32_t rc = transfer(io, fd, scratch, info.erasesize, start, false))
        return rc;
    return std::memcmp(scratch, bytes, info.erasesize) == 0 ? 0 : -EIO;
}

// Makes the block at `start` hold `want` instead of `old`, unlocked for the
// time of it and locked again if it was locked. A block that cannot be
// rewritten is given its old bytes back where the device allows: the bytes
// outside the caller's range are not the caller's to lose.
int32_t rewrite_block(MtdIo &io, int fd, const mtd_info_user &info, uint32_t start,
                      const uint8_t *old, const uint8_t *want, uint8_t *scratch)
{
    erase_info_user range{.start = start, .length = info.erasesize};
    int locked = request(io, fd, MEMISLOCKED, range);
    if (locked < 0 && !unsupported(errno))
        return failure();
    if (request(io, fd, MEMUNLOCK, range) != 0 && (locked > 0 || !unsupported(errno)))
        return failure();
    int32_t rc = replace(io, fd, info, start, want, scratch);
    if (rc != 0)
        (void)replace(io, fd, info, start, old, scratch);
    if (locked > 0 && request(io, fd, MEMLOCK, range) != 0 && rc == 0)
        rc = failure();
    return rc;
}

} // namespace

MtdIo &system_io()
{
    return system_device;
}

int32_t mtd_read(MtdIo &io, const char *path, uint32_t offset, uint32_t length, void *buffer)
{
    if (path == nullptr || (buffer == nullptr && length > 0))
        return -EINVAL;
    Device dev(io, path, O_RDONLY);
    if (dev.fd() < 0)
        return failure();
    mtd_info_user info{};
    if (int32_t rc = geometry(io, dev.fd(), offset, length, info))
        return rc;
    if (int32_t rc = transfer(io, dev.fd(), static_cast<uint8_t *>(buffer), length, offset, false))
        return rc;
    return dev.close();
}

int32_t mtd_write(MtdIo &io, const char *path, uint32_t offset, uint32_t length, const void *buffer)
{
    if (path == nullptr || (buffer == nullptr && length > 0))
        return -EINVAL;
    Device dev(io, path, O_RDWR);
    if (dev.fd() < 0)
        return failure();
    mtd_info_user info{};
    if (int32_t rc = geometry(io, dev.fd(), offset, length, info))
        return rc;
    // NOR flash, and RAM that behaves like it; NAND needs bad-block
    // handling and ECC that these services do not do.
    if (info.type != MTD_NORFLASH && info.type != MTD_RAM)
        return -EOPNOTSUPP;
    if ((info.flags & MTD_WRITEABLE) == 0)
        return -EROFS;
    uint32_t piece = info.writesize > 0 ? info.writesize : 1;
    if (info.erasesize == 0 || info.erasesize % piece != 0 || info.size % info.erasesize != 0)
        return -EINVAL;
    if (length == 0)
        return dev.close();

    Blocks blocks(3 * size_t{info.erasesize});
    if (blocks.bytes == nullptr)
        return -ENOMEM;
    uint8_t *old = blocks.bytes;
    uint8_t *want = old + info.erasesize;
    uint8_t *scratch = want + info.erasesize;
    const auto *source = static_cast<const uint8_t *>(buffer);
    const uint64_t end = uint64_t{offset} + length;
    for (uint64_t start = offset - offset % info.erasesize; start < end; start += info.erasesize) {
        // The block as it is, and with the range's bytes put in.
        if (int32_t rc =
                transfer(io, dev.fd(), old, info.erasesize, static_cast<off_t>(start), false))
            return rc;
        // The part of the range in this block: `count` bytes from `in_block`
        // on, taken from `in_range` of the caller's buffer.
        uint64_t from = start > offset ? start : offset;
        uint64_t to = start + info.erasesize < end ? start + info.erasesize : end;
        auto in_block = static_cast<size_t>(from - start);
        auto in_range = static_cast<size_t>(from - offset);
        auto count = static_cast<size_t>(to - from);
        if (std::memcmp(old + in_block, source + in_range, count) == 0)
            continue;
        std::memcpy(want, old, info.erasesize);
        std::memcpy(want + in_block, source + in_range, count);
        if (int32_t rc =
                rewrite_block(io, dev.fd(), info, static_cast<uint32_t>(start), old, want, scratch))
            return rc;
    }
    return dev.close();
}

} // namespace apdesc::linux_platform
