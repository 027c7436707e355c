// A fake MTD device for the Linux platform's flash services: NOR rules (a
// write only clears bits, so writing over bytes that were not erased leaves
// their AND; erase sets a whole block to 0xFF), lock ioctls (a locked block
// refuses erase and write), write-size alignment, and the faults a driver
// can give (short counts, EINTR, a failing or silently dropped write).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mtd_flash.hpp"

namespace apdesc::linux_platform::test {

struct FakeFlash {
    uint8_t type = 3; // MTD_NORFLASH
    bool writeable = true;
    bool read_only_node = false; // like /dev/mtdNro: opened for writing, EACCES
    bool lockable = true;        // MEMLOCK, MEMUNLOCK, MEMISLOCKED supported
    bool not_mtd = false;        // a plain file: MEMGETINFO gives ENOTTY
    uint32_t erasesize = 0;
    uint32_t writesize = 1;
    std::vector<uint8_t> bytes;
    std::vector<bool> locked; // per erase block
    // Counters and faults.
    uint32_t erases = 0;
    uint32_t writes = 0;
    uint32_t bits_set = 0;      // bytes written that asked for a 0 bit to become 1
    size_t max_transfer = 0;    // pread and pwrite move at most this much (0: all)
    bool interrupt = false;     // every other pread, pwrite and erase gives EINTR first
    uint32_t fail_write_at = 0; // the nth pwrite fails with EIO (0: none)
    uint32_t drop_write_at = 0; // the nth pwrite reports success and writes nothing

    FakeFlash(uint32_t size, uint32_t erase_block, uint32_t write_size = 1);
    // Sets bytes as a factory programmer would, without counting.
    void program(uint32_t at, const std::vector<uint8_t> &data);
};

// The devices by path, each call of the flash services served by the
// member function of its name.
class FakeMtd final : public MtdIo {
  public:
    FakeMtd();
    std::map<std::string, FakeFlash> devices;
    int open_fds() const { return static_cast<int>(fds_.size()); }

    int open(const char *path, int flags);
    int close(int fd);
    ssize_t pread(int fd, void *buffer, size_t length, off_t at);
    ssize_t pwrite(int fd, const void *buffer, size_t length, off_t at);
    int ioctl(int fd, unsigned long request, void *arg);

  private:
    struct Open {
        FakeFlash *flash;
        bool writing;
    };
    std::map<int, Open> fds_;
    int next_fd_ = 3;
    bool toggle_ = false;
    Open *find(int fd);
    bool interrupted(const FakeFlash &f);
};

} // namespace apdesc::linux_platform::test
