// libapdesc_sim: a simulated AP for workstations.
//
// A directory stands for the AP's root file system ($APDESC_ROOT):
//   proc/vorna_info          "model=NAME" and "flash_variant=N" lines
//   dev/mtd0                 the flash device as a file
//   proc/mtd                 the flash driver's command file; writes are
//                            refused unless it holds "disable flash locking"
//   proc/sys/kernel/printk   console log level
//   tmp/, flash/config/      the library's own files
//
// The functions below let tests and the apdesc tool lay out such a tree and
// steer the simulation in-process: force the AP type or variant, inject
// failing flash accesses, and count them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace apdesc::sim {

// The library needs no C++ runtime, as libapdesc needs none: what takes or
// gives a std::string is an inline function here, over an exported one with
// views and buffers, so the string is built by the caller's own runtime.

// The simulated root ($APDESC_ROOT), or "" when unset.
const char *root_dir();
inline std::string root()
{
    return root_dir();
}

// Lays out a simulated AP under `dir`, made with its missing parents: the
// directories, proc/vorna_info for `model` and `variant`, an erased (0xFF)
// dev/mtd0 of `flash_size` bytes, a locked flash driver and console level
// "7". No symbolic link below `dir` is followed. dev/mtd0 is a sparse file
// where the file system keeps holes: a hole reads as erased flash through
// ReadApFlash and get_flash, and a write makes the 64 KiB erase blocks it
// touches real. False when a directory or file cannot be made, with what
// failed and why in `error` (lay_out_root: cut to the buffer, NUL-terminated,
// nothing written when it is empty).
bool lay_out_root(std::string_view dir, std::string_view model, int32_t variant,
                  uint32_t flash_size, std::span<char> error);
inline bool create_root(const std::string &dir, const std::string &model, int32_t variant,
                        uint32_t flash_size, std::string *error = nullptr)
{
    // Room for `dir`, the longest path below it and the reason.
    std::string why(error != nullptr ? dir.size() + 256 : 0, '\0');
    if (lay_out_root(dir, model, variant, flash_size, why))
        return true;
    if (error != nullptr)
        *error = why.c_str();
    return false;
}

// Forces the answers of getApType() and getApFlashVariant(), whatever
// proc/vorna_info says; reset_overrides() returns to the file.
void set_ap_type(int32_t type);
void set_flash_variant(int32_t variant);
void reset_overrides();

// Flash contents through the back door: no counting, no fault injection, no
// lock check. False when the range lies outside the device.
bool put_flash(uint32_t offset, std::span<const uint8_t> bytes);
bool get_flash(uint32_t offset, std::span<uint8_t> bytes);

// Counts of ReadApFlash and WriteApFlash calls since the last reset.
struct Counters {
    uint32_t reads = 0;
    uint32_t writes = 0;
};
Counters counters();
void reset_counters();

// Makes the nth following ReadApFlash / WriteApFlash call fail (1: the next
// one); 0 turns the injection off. A failing call touches nothing.
void fail_read_after(uint32_t nth);
void fail_write_after(uint32_t nth);

// Makes the nth following ReadApFlash a short read: only its first
// `delivered` bytes (at most the length) reach the buffer, then it fails
// with err_io. 0 turns it off.
void short_read_after(uint32_t nth, uint32_t delivered);

// Makes the nth following ReadApFlash deliver corrupt data and still
// succeed: byte `at` of what it read (modulo the length) is xor-ed with
// `mask`. The device itself is not changed. 0 turns it off.
void corrupt_read_after(uint32_t nth, uint32_t at, uint8_t mask);

// Makes the nth following WriteApFlash a torn write: only its first
// `written` bytes (at most the length) reach the device, then it fails with
// err_io. 0 turns it off.
void short_write_after(uint32_t nth, uint32_t written);

// Turns every injection above off.
void reset_faults();

// Called after every ReadApFlash that succeeded, with its arguments and the
// filled buffer; nullptr removes it. Lets a test see where a read went.
using ReadObserver = void (*)(uint32_t offset, uint32_t length, void *buffer, const char *device);
void set_read_observer(ReadObserver observer);

// Called by every WriteApFlash that would reach the device (in range, flash
// unlocked, no injection firing), before any byte is written. When it
// returns true the hook has taken the write over: WriteApFlash reports
// success without writing, so the hook may put none, some or altered bytes
// in place through put_flash. nullptr removes it. Lets a test make the device
// drop, corrupt or shorten a write that claims to have worked.
using WriteInterceptor = bool (*)(uint32_t offset, uint32_t length, const void *buffer,
                                  const char *device);
void set_write_interceptor(WriteInterceptor interceptor);

// Faults asked for through the environment, for programs that a test runs
// as a user runs them (the apdesc tool): $APDESC_SIM_FAULTS holds rules
// separated by commas, read at the first flash access or step() of the
// process. N counts the process's ReadApFlash or WriteApFlash calls from 1.
//   write:N:fail        the call fails with err_injected; nothing is written
//   write:N:drop        the call reports success; nothing is written
//   write:N:corrupt:AT  all is written, byte AT (modulo the length) with its
//                       low bit flipped; success is reported
//   write:N:short:B     only the first B bytes are written; success reported
//   write:N:tear:B      only the first B bytes are written; err_io
//   write:N:kill:B      the first B bytes are written, then the process is
//                       killed (SIGKILL)
//   read:N:fail         the call fails with err_injected
//   read:N:corrupt:AT   the buffer gets byte AT flipped; the device is intact
//   read:N:kill         the process is killed before the read
//   step:NAME:kill      the process is killed when it reaches step(NAME)
//   step:NAME:stop      the process stops itself (SIGSTOP) there, so that a
//                       test can act at that moment and let it go on (SIGCONT)
// A rule that does not parse is ignored. Without the variable nothing
// changes.
void step(const char *name);

// Result codes of the simulated device access.
constexpr int32_t err_no_root = -1;  // $APDESC_ROOT unset or device unknown
constexpr int32_t err_range = -2;    // access beyond the device
constexpr int32_t err_io = -3;       // the device file failed
constexpr int32_t err_locked = -4;   // write while the flash is locked
constexpr int32_t err_injected = -5; // a failure asked for by a test

} // namespace apdesc::sim
