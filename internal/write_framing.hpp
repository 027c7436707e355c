// How every write of a flash partition is framed, by the library's country
// code writers and by the apdesc tool alike: the lock of the "mfg" writers,
// then the console silenced (its level kept in /tmp/svpk) and the flash
// driver's write protection lifted around WriteApFlash, then the flash
// locked and the level put back. /tmp/svpk is the one record of a write in
// progress: it is removed when a write ends cleanly, so one found at the
// start names a write that did not (a writer died, or the driver refused to
// lock) and the next writer repairs what it left. The steps act on the files
// directly; no shell or other process is started, since callers are daemons.
#pragma once

#include <cstdint>

#include "apdesc.h"

namespace apdesc::framing {

// ---- the lock of the "mfg" writers ----

inline constexpr char mfg_lock_path[] = "/var/lock/apdesc-mfg.lock";
// How long the library's writers wait for it.
inline constexpr uint32_t library_lock_wait_ms = 10000;

enum class lock_result {
    locked,      // `fd` holds the lock
    no_files,    // simulator build without $APDESC_ROOT: no file may be touched
    busy,        // another writer held it for the whole wait
    not_regular, // something other than a regular file is at the path
    failed,      // the file cannot be made, opened or locked (`error` says why)
};

// Takes an exclusive flock(2) on the lock file at the fixed path `fixed`
// (its directory made when missing), waiting up to `wait_ms`. The file is
// made mode 0644 when missing and opened read-only, so a writer of any user
// can take it; it is never removed. After the lock is had, the descriptor is
// checked to be the file at the path still (one removed or replaced while
// this writer waited is let go and the path locked again).
lock_result take_lock(const char *fixed, uint32_t wait_ms, int &fd, int &error);

// Whether `fd`, locked by take_lock, is still the file at the path: false
// when the file was removed or replaced while it was held, so that another
// writer may hold the file now at the path.
bool lock_still_held(const char *fixed, int fd);

// ---- the write ----

// How the steps around one write ended. The library's writers keep not
// examining them; the tool reports an ending that is not clean.
struct ending {
    bool unlocked = false;         // the driver took "disable flash locking"
    bool relocked = false;         // ... and "lock flash"
    bool silenced = false;         // the console was set to 0, its level in /tmp/svpk
    bool console_restored = false; // ... and the level put back

    // Flash locked again, unless the driver takes neither command (a kernel
    // without the AP's driver), and the console as it was.
    bool flash_locked() const { return relocked || !unlocked; }
    bool console_back() const { return console_restored || !silenced; }
    bool clean() const { return flash_locked() && console_back(); }
};

// Called between the steps with the step's name ("relock": the write is
// done and the flash not yet locked), for the tool's fault points.
using step_fn = void (*)(const char *step);

// Writes the whole of `part` from `data` (part.size bytes) between the
// framing steps: console silenced and flash unlocked, WriteApFlash, flash
// locked and console level put back, also after a failed write. /tmp/svpk,
// made when the console was silenced, is removed when the ending is clean
// and kept otherwise. The result of WriteApFlash.
int32_t write_framed(const ap_flash_partition &part, const uint8_t *data, ending &how,
                     step_fn step = nullptr);

enum class recovery {
    nothing,  // no write was left unfinished
    repaired, // one was: the flash is locked and the console level put back
    failed,   // one was, and the flash or the console could not be put right
};

// Repairs what an unfinished write left, from the level /tmp/svpk holds:
// the flash locked, the console put back to that level while it is still at
// 0, /tmp/svpk removed. Under the lock of the "mfg" writers, before anything
// else; write_framed does it first.
recovery recover_unfinished();

} // namespace apdesc::framing
