// The country code record "CCODE-<country>-<digest>": the digest is SHA-1 of
// the country code, one separator byte and the serial number, so a record
// that was edited or copied from another AP does not verify. It lives in the
// "Country" TLV of card 0 (TLV inventory) or at the start of the "cc"
// partition; writing and erasing rewrite the whole partition.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "flash/flash.hpp"
#include "internal/ccode_record.hpp"
#include "internal/partition_names.hpp"
#include "internal/text.hpp"
#include "internal/write_framing.hpp"

extern "C" {
// The partition copy of the write or erase in progress; null between calls.
APDESC_API constinit uint8_t *global_cc_buf = nullptr;
}

namespace {

constexpr std::string_view answer_none = "NONE";
constexpr std::string_view answer_invalid = "INVLD";
constexpr uint8_t erased_byte = 0xFF;

// The stored record, never more than its first CCODE_RECORD_SIZE bytes and
// ending early at a NUL byte; false when there is none to read.
bool read_record(int32_t type, char (&record)[CCODE_RECORD_SIZE], std::string_view &text)
{
    if (ap_has_tlv_inventory(type)) {
        if (__ap_get_tlv_ccode(type, record, sizeof record) != 0)
            return false;
        text = apdesc::ccode::tlv_record_text(
            {reinterpret_cast<const uint8_t *>(record), sizeof record});
        return true;
    }
    const ap_flash_partition *cc = apflash_get_info_by_name(apdesc::partition::cc);
    if (cc == nullptr)
        return false;
    uint32_t n = cc->size < sizeof record ? cc->size : uint32_t{sizeof record};
    if (ReadApFlash(cc->offset, n, record, cc->device) != 0)
        return false;
    text = apdesc::ccode::cc_record_text(record, n);
    return true;
}

// What the record says: its country code when it verifies against the
// running AP's serial number, else "NONE" or "INVLD". Views into `record`.
std::string_view verify_record(std::string_view record)
{
    char serial[apdesc::ccode::reader_serial_size];
    apdesc::ccode::reading r = apdesc::ccode::verify_record(record, [&](std::string_view &text) {
        if (get_ap_serial_num(serial, sizeof serial) != 0)
            return false;
        text = apdesc::bounded_text(serial, sizeof serial);
        return true;
    });
    switch (r.state) {
    case apdesc::ccode::record_state::verified:
        return r.country;
    case apdesc::ccode::record_state::invalid:
        return answer_invalid;
    case apdesc::ccode::record_state::none:
        break;
    }
    return answer_none;
}

// The "Country" TLV of card 0 as it was before an edit, to put back when the
// edit cannot reach flash, so the readers never show what flash lacks.
struct CountryBackup {
    bool present = false;
    uint8_t data[INVENT_MAX_TLV_DATA];
    uint32_t length = 0;
};

// One write or erase: the partition, its copy in global_cc_buf, the work
// buffer and the inventory opening. Leaving the scope releases them all, and
// undoes the in-memory edit unless flash took the partition as written.
struct Rewrite {
    const ap_flash_partition *part = nullptr;
    bool owns_copy = false;
    uint8_t *work = nullptr;
    invent_handle inv = 0;
    bool inv_open = false;
    int lock_fd = -1;
    bool undo_edit = false;
    CountryBackup backup;

    Rewrite() = default;
    Rewrite(const Rewrite &) = delete;
    Rewrite &operator=(const Rewrite &) = delete;
    ~Rewrite();
};

void restore_country(const CountryBackup &backup, uint8_t *work)
{
    invent_handle h = 0;
    if (invent_setup(work, CCODE_WORK_BUFFER_SIZE, ccode_read_inventory, ccode_write_inventory,
                     &h) != 0)
        return;
    if (backup.present)
        invent_add_tlv(h, 0, INVENT_TLV_COUNTRY, backup.data, backup.length);
    else
        invent_remove_tlv(h, 0, INVENT_TLV_COUNTRY);
    invent_delete_inventory(h);
}

Rewrite::~Rewrite()
{
    if (inv_open)
        invent_delete_inventory(inv);
    if (undo_edit)
        restore_country(backup, work);
    if (owns_copy) {
        std::free(global_cc_buf);
        global_cc_buf = nullptr;
    }
    std::free(work);
    if (lock_fd >= 0)
        ::close(lock_fd); // releases the lock
}

// The partition of the record, its copy and the work buffer: 0, or the
// shared codes -2 (no partition), -3 and -4 (no memory).
int32_t begin_rewrite(Rewrite &rw, bool tlv)
{
    rw.part = apflash_get_info_by_name(tlv ? apdesc::partition::mfg : apdesc::partition::cc);
    if (rw.part == nullptr)
        return CCODE_ERR_NO_PARTITION;
    global_cc_buf = static_cast<uint8_t *>(std::malloc(rw.part->size));
    if (global_cc_buf == nullptr)
        return CCODE_ERR_NO_MEMORY;
    rw.owns_copy = true;
    // Zeroed, so a failed read leaves an image the store rejects cleanly.
    rw.work = static_cast<uint8_t *>(std::calloc(1, CCODE_WORK_BUFFER_SIZE));
    if (rw.work == nullptr)
        return CCODE_ERR_NO_WORK_MEMORY;
    return 0;
}

// The lock of the "mfg" writers, waited for at most 10 seconds, so that no
// other writer (the apdesc tool, another daemon) falls between the read of
// the partition and its write; under it, what an unfinished write left is
// repaired first. A simulator build without $APDESC_ROOT touches no file,
// and takes no lock either.
bool lock_writers(Rewrite &rw)
{
    int error = 0;
    apdesc::framing::lock_result r = apdesc::framing::take_lock(
        apdesc::framing::mfg_lock_path, apdesc::framing::library_lock_wait_ms, rw.lock_fd, error);
    if (r == apdesc::framing::lock_result::no_files)
        return true;
    if (r != apdesc::framing::lock_result::locked)
        return false;
    apdesc::framing::recover_unfinished();
    return true;
}

// Takes the inventory over from the readers and loads "mfg" through the
// callbacks: 0, `setup_failed` or `init_failed`.
int32_t open_inventory(Rewrite &rw, int32_t setup_failed, int32_t init_failed)
{
    ap_manuf_delete_inventory();
    if (invent_setup(rw.work, CCODE_WORK_BUFFER_SIZE, ccode_read_inventory, ccode_write_inventory,
                     &rw.inv) != 0)
        return setup_failed;
    rw.inv_open = true;
    if (invent_init(rw.inv) != 1)
        return init_failed;
    return 0;
}

CountryBackup backup_country(invent_handle h)
{
    CountryBackup backup;
    backup.length = sizeof backup.data;
    backup.present =
        invent_get_card_tlv(h, 0, INVENT_TLV_COUNTRY, backup.data, &backup.length) == 0;
    return backup;
}

// Prints and saves the edited inventory into the partition copy, then hands
// the store back to the readers. False when the image could not be saved.
bool save_inventory(Rewrite &rw)
{
    invent_mfginfo(rw.inv);
    int32_t rc = invent_save(rw.inv);
    invent_delete_inventory(rw.inv);
    rw.inv_open = false;
    ap_manuf_delete_inventory();
    return rc == 0;
}

// Writes the partition copy to flash and reads it back. True when flash
// holds it: the edit stands, and the readers' copy of "mfg" follows it.
// False for a write that failed or does not read back: the edit is undone.
bool write_partition(Rewrite &rw, bool tlv)
{
    // A lock file removed or replaced meanwhile may be another writer's now.
    if (rw.lock_fd >= 0 &&
        !apdesc::framing::lock_still_held(apdesc::framing::mfg_lock_path, rw.lock_fd))
        return false;
    std::span<uint8_t> scratch(rw.work, CCODE_WORK_BUFFER_SIZE);
    if (apdesc::write_whole_partition(*rw.part, global_cc_buf, scratch) != 0)
        return false;
    rw.undo_edit = false;
    if (tlv)
        apdesc::manuf_partition_rewritten({global_cc_buf, rw.part->size});
    return true;
}

// The "mfg" partition for a callback of the writer or eraser, or null when it
// cannot serve: no copy in progress, no "mfg", no buffer, or a size beyond the
// partition (global_cc_buf holds exactly one partition).
const ap_flash_partition *callback_partition(const uint8_t *buffer, uint32_t size)
{
    if (global_cc_buf == nullptr || buffer == nullptr)
        return nullptr;
    const ap_flash_partition *mfg = apflash_get_info_by_name(apdesc::partition::mfg);
    return mfg != nullptr && size <= mfg->size ? mfg : nullptr;
}

} // namespace

extern "C" {

APDESC_API int32_t get_ap_ccode(char *dest, int32_t size)
{
    int32_t type = getApType();
    if (dest == nullptr || size <= 0)
        return 0;
    dest[0] = '\0';
    char record[CCODE_RECORD_SIZE];
    std::string_view text;
    std::string_view answer = read_record(type, record, text) ? verify_record(text) : answer_none;
    apdesc::copy_text(dest, static_cast<uint32_t>(size), answer);
    return 0;
}

APDESC_API int32_t ap_write_ccode(const char *country)
{
    int32_t type = getApType();
    if (country == nullptr)
        return CCODE_WRITE_ERR_TEXT;
    if (global_cc_buf != nullptr)
        return CCODE_ERR_BUSY;
    bool tlv = ap_has_tlv_inventory(type) != 0;
    Rewrite rw;
    if (int32_t rc = begin_rewrite(rw, tlv); rc != 0)
        return rc;
    if (!lock_writers(rw))
        return CCODE_WRITE_ERR_FLASH;
    char serial_buf[apdesc::ccode::writer_serial_size];
    if (get_ap_serial_num(serial_buf, sizeof serial_buf) != 0)
        return CCODE_WRITE_ERR_SERIAL;
    std::string_view serial = apdesc::bounded_text(serial_buf, sizeof serial_buf);
    if (tlv) {
        if (int32_t rc = open_inventory(rw, CCODE_WRITE_ERR_SETUP, CCODE_WRITE_ERR_INIT); rc != 0)
            return rc;
        char text[CCODE_TLV_TEXT_MAX];
        int32_t n = apdesc::ccode::format_record(text, sizeof text, country, serial);
        if (n < 0)
            return CCODE_WRITE_ERR_TEXT;
        rw.backup = backup_country(rw.inv);
        if (invent_add_tlv(rw.inv, apdesc::ccode::record_card, apdesc::ccode::record_tlv, text,
                           static_cast<uint32_t>(n)) != 0)
            return CCODE_WRITE_ERR_TLV;
        rw.undo_edit = true;
        // A card 0 that is not in use would be left out of the saved image.
        uint8_t check[1];
        uint32_t check_len = sizeof check;
        if (invent_get_card_tlv(rw.inv, 0, INVENT_TLV_COUNTRY, check, &check_len) != 0)
            return CCODE_WRITE_ERR_TLV;
        if (!save_inventory(rw))
            return CCODE_WRITE_ERR_SAVE;
    } else if (!apdesc::ccode::format_cc_partition(global_cc_buf, rw.part->size, country, serial)) {
        return CCODE_WRITE_ERR_TEXT;
    }

    if (!write_partition(rw, tlv))
        return CCODE_WRITE_ERR_FLASH;
    return 0;
}

APDESC_API int32_t ap_erase_ccode(void)
{
    int32_t type = getApType();
    if (global_cc_buf != nullptr)
        return CCODE_ERR_BUSY;
    bool tlv = ap_has_tlv_inventory(type) != 0;
    Rewrite rw;
    if (int32_t rc = begin_rewrite(rw, tlv); rc != 0)
        return rc;
    if (!lock_writers(rw))
        return CCODE_ERASE_ERR_FLASH;
    if (tlv) {
        if (int32_t rc = open_inventory(rw, CCODE_ERASE_ERR_SETUP, CCODE_ERASE_ERR_INIT); rc != 0)
            return rc;
        rw.backup = backup_country(rw.inv);
        if (invent_remove_tlv(rw.inv, 0, INVENT_TLV_COUNTRY) != 0)
            return CCODE_ERASE_ERR_NO_RECORD;
        rw.undo_edit = true;
        if (!save_inventory(rw))
            return CCODE_ERASE_ERR_SAVE;
    } else {
        std::memset(global_cc_buf, erased_byte, rw.part->size);
    }
    if (!write_partition(rw, tlv))
        return CCODE_ERASE_ERR_FLASH;
    return 0;
}

// Reads the whole "mfg" partition into global_cc_buf and hands the store its
// first `size` bytes. The copy holds the partition, so `size` may not exceed it.
APDESC_API int32_t ccode_read_inventory(uint8_t *buffer, uint32_t size)
{
    const ap_flash_partition *mfg = callback_partition(buffer, size);
    if (mfg == nullptr)
        return -1;
    if (ReadApFlash(mfg->offset, mfg->size, global_cc_buf, mfg->device) != 0)
        return -1;
    std::memcpy(buffer, global_cc_buf, size);
    return 0;
}

// Puts the saved image over the start of global_cc_buf; flash is written by
// the writer or eraser afterwards, as a whole partition.
APDESC_API int32_t ccode_write_inventory(uint8_t *buffer, uint32_t size)
{
    if (callback_partition(buffer, size) == nullptr)
        return -1;
    std::memcpy(global_cc_buf, buffer, size);
    return 0;
}

} // extern "C"
