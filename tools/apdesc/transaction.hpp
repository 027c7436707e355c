// apdesc: writes of a unit's factory data that never lie and never lose it.
// Every write of a partition is one transaction under an exclusive lock:
// read, edit, keep in the unit's history, write, read back from flash, and
// put the previous contents back when what flash holds is not what was meant.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "apdesc.h"
#include "cli.hpp"
#include "image.hpp"

namespace apdesc::tool {

// Marks a step of a writing subcommand; the simulated platform can be asked
// to kill the process there ($APDESC_SIM_FAULTS "step:NAME:kill").
void fault_point(const char *step);

// An exclusive flock(2) on the lock file of one kind of data ("mfg",
// "regdomain") under /var/lock (under the root in simulator builds), held
// for the object's life: the lock the library's writers take too (see
// internal/write_framing.hpp). A second writer waits up to ctx.wait
// seconds, then fails with a Failure naming the lock. Taking the "mfg" lock
// repairs what an earlier write of flash left unfinished (the console
// silenced, the flash unlocked), with a warning.
class WriterLock {
  public:
    WriterLock(const Context &ctx, const std::string &name);
    ~WriterLock();
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

    const std::string &path() const { return path_; }
    // Failure (nothing written) when the lock file was removed or replaced
    // while it was held, so that another writer may hold the one now there.
    void check_held() const;

  private:
    std::string fixed_, path_;
    int fd_ = -1;
};

// What one write means to do, worked out under the lock from what the
// partition holds then.
struct PlannedWrite {
    bool skip = false; // nothing to write (a dry run, nothing changed)
    // The whole partition as the tool writes it.
    std::vector<uint8_t> image;
    // "" when the partition as read back from flash holds what was meant,
    // otherwise what is wrong; asked before the read-back is compared with
    // the image byte for byte.
    std::function<std::string(std::span<const uint8_t> flash)> check;
    // A factory write (provision, inventory init): its image, when it
    // verifies, is the unit's factory image in the history.
    bool factory = false;
    // A restore: it steps flash back along the history, so undoing it goes
    // on from the entry it wrote.
    bool restore = false;
};

struct Written {
    bool wrote = false;
    std::string backup;          // the history entry of the previous contents, or ""
    uint64_t generation = 0;     // the history entry flash holds after a write, or 0
    std::vector<uint8_t> before; // the partition before the write
    std::vector<uint8_t> after;  // as read back from flash (nothing written: as before)
};

// The one transaction every write of "mfg" (or "cc") goes through:
//  1. the lock "mfg" (waits, see WriterLock);
//  2. the partition read with ReadApFlash (twice, and compared);
//  3. `plan` over that content (it may throw: nothing is written);
//  4. the content kept in the unit's history (history.hpp) unless an entry
//     holds it or it is torn; Failure when it cannot be kept, before any
//     byte is written;
//  5. the write, once the lock is seen to be held still, framed as the
//     library frames its writes (console silenced, flash unlocked, then
//     locked and the level put back, also after a failure); a framing that
//     could not lock the flash or put the level back fails the write (the
//     next writer repairs it);
//  6. the partition read again from flash and checked, and what it holds
//     kept as the history's next generation; a write that landed is noted
//     (note_written), so that a failure after it (the output lost) still
//     says that the unit was written and names its history entry;
//  7. on a failed write or check: the previous content written back when
//     flash still holds what this write left there, and read back; then a
//     Failure saying what flash now holds and which entry is the last good.
Written
write_partition_locked(const Context &ctx, const ap_flash_partition &part,
                       const std::function<PlannedWrite(const std::vector<uint8_t> &)> &plan);

// What an image says about a unit's identity, for messages: serial number,
// MAC address and country code record, or why there is no valid image.
std::string describe_image(std::span<const uint8_t> bytes);

// The country code binding of an image's card 0, judged as get_ap_ccode
// judges it but from the image itself: the "Country" record against the
// "Serial" of the same image.
struct Binding {
    enum class State { none, verified, invalid } state = State::none;
    std::string country; // verified: the country code
    std::string record;  // the record text, when there is one
    std::string serial;
};
Binding ccode_binding(const std::vector<Card> &cards);
const char *binding_name(Binding::State s); // "none", "verified", "invalid"
// The record "CCODE-<country>-<digest>" binding `country` to `serial`.
std::string ccode_record(const std::string &country, const std::string &serial);

// ccode set / erase through the transaction: the partition that
// ap_write_ccode or ap_erase_ccode would write, built with the library's
// record codec, then read back from flash and the record (or its absence)
// and its binding to the serial checked there, every other byte unchanged.
// Returns the partition as read back (as it was, when it held the record
// already: wrote false).
Written set_country_code(const Context &ctx, const std::string &cc);
std::vector<uint8_t> erase_country_code(const Context &ctx);

} // namespace apdesc::tool
