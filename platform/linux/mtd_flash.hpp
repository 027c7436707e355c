// Reading and rewriting ranges of a Linux MTD character device (/dev/mtdN)
// through a small device interface: the system's calls on a board, a fake
// device in the host tests.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace apdesc::linux_platform {

// The calls the flash services make on a device, with the system's
// conventions: -1 and errno on failure. A device is a table of plain
// functions, each given the device it was called on, rather than a class of
// virtual functions, which would need the C++ runtime.
class MtdIo {
  public:
    struct Calls {
        int (*open)(MtdIo &io, const char *path, int flags);
        int (*close)(MtdIo &io, int fd);
        ssize_t (*pread)(MtdIo &io, int fd, void *buffer, size_t length, off_t at);
        ssize_t (*pwrite)(MtdIo &io, int fd, const void *buffer, size_t length, off_t at);
        // MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK and MEMISLOCKED (whose
        // result is 1 for a locked range, 0 for an unlocked one).
        int (*ioctl)(MtdIo &io, int fd, unsigned long request, void *arg);
    };

    explicit constexpr MtdIo(const Calls &calls) : calls_(&calls) {}

    int open(const char *path, int flags) { return calls_->open(*this, path, flags); }
    int close(int fd) { return calls_->close(*this, fd); }
    ssize_t pread(int fd, void *buffer, size_t length, off_t at)
    {
        return calls_->pread(*this, fd, buffer, length, at);
    }
    ssize_t pwrite(int fd, const void *buffer, size_t length, off_t at)
    {
        return calls_->pwrite(*this, fd, buffer, length, at);
    }
    int ioctl(int fd, unsigned long request, void *arg)
    {
        return calls_->ioctl(*this, fd, request, arg);
    }

  private:
    const Calls *calls_;
};

// The system's calls.
MtdIo &system_io();

// Copies `length` bytes from `offset` of the device at `path` into `buffer`.
// 0, or a negative errno: -ERANGE for a range past the device's end,
// -ENOTTY for a file that is no MTD device.
int32_t mtd_read(MtdIo &io, const char *path, uint32_t offset, uint32_t length, void *buffer);

// Makes the device at `path` hold `length` bytes of `buffer` from `offset`
// on. The erase blocks the range touches are rewritten whole, the bytes
// outside the range as they were; a block that already holds its bytes is
// left alone. Each rewritten block is unlocked, erased, written in pieces of
// the device's write size, read back and compared, and locked again when it
// was locked; one that cannot be rewritten is given its old bytes back where
// the device allows. NOR flash and RAM-backed devices only. 0 after the device was
// closed, or a negative errno: -ERANGE for a range past the end, -EROFS for
// a device that is not writeable, -EOPNOTSUPP for NAND or another kind of
// flash, -EIO when the read-back differs.
int32_t mtd_write(MtdIo &io, const char *path, uint32_t offset, uint32_t length,
                  const void *buffer);

} // namespace apdesc::linux_platform
