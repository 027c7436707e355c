// apdesc: a unit's history of a partition ("mfg", or "cc" on models with the
// legacy record): every image a write produced, numbered by a generation
// that only grows, never ordered by the clock. Entries live under
// /flash/config/apdesc (the root's in simulator builds), one file each,
// PART-GGGGGG.entry; PART-generation holds the last number given out and
// PART-flash the generation flash held after the last write (and, after a
// write that brought back an older entry, the one it replaced).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli.hpp"

namespace apdesc::tool {

// One image a write of the partition produced (or found there, or an old
// backup taken in), as its file holds it.
struct HistoryEntry {
    uint64_t generation = 0;
    uint64_t parent = 0;        // the entry it replaced; 0: none kept
    std::string time;           // YYYYMMDDTHHMMSSZ (UTC), information only
    std::string command;        // what wrote it, escaped
    bool factory = false;       // written by provision or inventory init
    std::vector<uint8_t> image; // the partition, trailing erased bytes trimmed
    std::string path;
    // Judged when the entry is read: the image checks (an inventory image
    // with its country code binding not invalid; another record: not empty).
    bool verifies = false;
    std::string serial; // card 0's serial number, escaped; "" when none
};

// At most this many entries are kept; the factory image, the newest image
// that verifies, the last good one and the one flash holds are never pruned.
constexpr size_t history_kept = 8;

struct History {
    std::string dir;
    std::vector<HistoryEntry> entries;   // by generation, oldest first
    uint64_t last = 0;                   // the last generation given out
    uint64_t flash = 0;                  // what flash held after the last write; 0: unknown
    uint64_t undo = 0;                   // what that write replaced, if it brought `flash` back
    std::vector<std::string> unreadable; // files of the directory that are no entry

    const HistoryEntry *find(uint64_t generation) const;
    // The entry whose image the partition (or an image file) holds.
    const HistoryEntry *holding(std::span<const uint8_t> bytes) const;
    // The same, or the entry whose inventory image (the bytes its header's
    // length covers) an image file holds, whatever follows it in flash.
    const HistoryEntry *holding_image(std::span<const uint8_t> bytes) const;
    const HistoryEntry *newest_verifying() const;
    // The last good state: the entry flash held after the last write when it
    // verifies, else the newest that verifies.
    const HistoryEntry *last_good() const;
    // The unit's factory image: the newest entry provision or inventory init
    // wrote that verifies; without one, the oldest entry that verifies.
    const HistoryEntry *factory() const;
};

std::string history_dir(const Context &ctx);
// The partition's bytes as an entry keeps them: trailing 0xFF trimmed.
std::span<const uint8_t> trimmed(std::span<const uint8_t> bytes);

// The history of partition `part` as the directory holds it now. With
// `take_in` (only under the writer lock) the old time-named backups,
// PART-SERIAL-YYYYMMDDTHHMMSSZ[-N].bin, are first taken in once, in their
// time order, and removed. Failure when they cannot be.
History load_history(const Context &ctx, const std::string &part, bool take_in);

// Whether the history has old backups still to take in.
bool history_has_backups(const Context &ctx, const std::string &part);

// Under the writer lock, before flash is written: makes sure the history
// can lead back to what the partition holds (`found`): kept as an entry
// when the history lacks it and it verifies, or the history is empty.
// Returns the generation of the entry that holds it, or (for an image not
// kept, a torn one) the last good one: the parent of what the write
// produces. Failure, before any byte is written, when it cannot be kept.
struct BeforeWrite {
    uint64_t parent = 0;
    std::string path; // the entry of the partition's previous contents
};
BeforeWrite history_before_write(const Context &ctx, const std::string &part,
                                 std::span<const uint8_t> found);

// Under the writer lock, after flash read back as meant: the produced
// image as the next generation (unless an entry already holds it) and as
// what flash holds, then the oldest entries beyond history_kept pruned.
// A write that is no `restore` and brings back an entry kept before is
// undone to `parent`. Returns the generation flash holds and its entry;
// 0 and "", with a warning, when the entry could not be kept (the write
// itself stands).
struct AfterWrite {
    uint64_t generation = 0;
    std::string path; // the entry of what flash holds now
};
AfterWrite history_after_write(const Context &ctx, const std::string &part,
                               std::span<const uint8_t> produced, uint64_t parent, bool factory,
                               bool restore);

} // namespace apdesc::tool
