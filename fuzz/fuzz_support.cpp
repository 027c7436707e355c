/*
 * Gives the fuzz targets a known environment and a set of expected answers. At start-up a target
 * makes its scratch root first, and one that needs a running AP then calls install_ap, which
 * builds the flash under the simulator's root. Before an input is loaded, reset_store drives the
 * process-wide inventory through a full load and a full removal, using the image that reset_image
 * builds. The country code helpers work out an answer from a record and a serial number, then
 * compare get_ap_ccode with it at several buffer sizes.
 */
#include "fuzz_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "apdesc_sim.hpp"
#include "internal/bytes.hpp"
#include "apdesc_ap_type_counts.h"
#include "internal/ccode_record.hpp"

namespace apdesc::fuzz {
namespace {

std::string scratch_dir;

void remove_scratch()
{
    // The error_code overload keeps a failed removal from throwing inside an exit handler, which
    // would end the process through std::terminate.
    std::error_code ec;
    if (!scratch_dir.empty())
        std::filesystem::remove_all(scratch_dir, ec);
}

// Types of the placeholder TLVs; none of them is a known TLV type.
constexpr uint16_t placeholder_type = 0xFFF0;

} // namespace

std::string make_scratch_root(const char *argv0, const char *name)
{
    const char *base = std::getenv("APDESC_FUZZ_TMPDIR");
    std::string dir;
    if (base && *base) {
        dir = base;
    } else {
        dir = std::filesystem::absolute(argv0).parent_path().string();
    }
    std::filesystem::create_directories(dir);
    std::string tmpl = dir + "/" + name + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so tmpl must be a writable string and holds
    // the real path only after this call.
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    // Stored as an absolute path, so the removal at exit still finds the directory if the working
    // directory has changed.
    scratch_dir = std::filesystem::absolute(tmpl).string();
    FUZZ_CHECK(std::atexit(remove_scratch) == 0);
    ::setenv("APDESC_ROOT", scratch_dir.c_str(), 1);
    return scratch_dir;
}

void discard_stdout()
{
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
}

// With this as both callbacks the caller's buffer is itself the storage: after invent_save the
// encoded image is simply there to be loaded again.
int32_t keep_buffer(uint8_t *, uint32_t)
{
    return 0;
}

std::basic_string<uint8_t> reset_image()
{
    constexpr uint32_t card_len =
        INVENT_CARD_HEADER_SIZE + INVENT_MAX_TLVS * INVENT_TLV_HEADER_SIZE;
    constexpr uint32_t length =
        INVENT_HEADER_SIZE + INVENT_MAX_CARDS * card_len + INVENT_REC_HEADER_SIZE;
    std::basic_string<uint8_t> img(length, 0);
    uint8_t *p = img.data();
    store_be32(p, INVENT_MAGIC);
    store_be16(p + 4, static_cast<uint16_t>(length));
    p[6] = INVENT_FORMAT_VERSION;
    uint32_t pos = INVENT_HEADER_SIZE;
    for (uint16_t card = 0; card < INVENT_MAX_CARDS; ++card) {
        store_be16(p + pos, INVENT_REC_CARD);
        store_be16(p + pos + 2, card_len);
        store_be16(p + pos + 4, card);
        store_be16(p + pos + 6, INVENT_NO_PARENT);
        pos += INVENT_CARD_HEADER_SIZE;
        for (uint16_t slot = 0; slot < INVENT_MAX_TLVS; ++slot) {
            // Each slot gets its own type, counting up from 0xFFF0 (slot 3 is 0xFFF3), so that
            // reset_store can remove the TLVs one by one by type.
            store_be16(p + pos, static_cast<uint16_t>(placeholder_type + slot));
            store_be16(p + pos + 2, INVENT_TLV_HEADER_SIZE);
            pos += INVENT_TLV_HEADER_SIZE;
        }
    }
    store_be16(p + pos, INVENT_REC_END);
    store_be16(p + pos + 2, INVENT_REC_HEADER_SIZE);
    // Must come last: the CRC covers the whole image with its own four bytes still zero, as the
    // string's initial fill left them.
    store_be32(p + 8, crc32(0, p, length));
    return img;
}

void reset_store()
{
    static const std::basic_string<uint8_t> image = reset_image();
    static std::basic_string<uint8_t> work;
    // Copied afresh on each call because loading zeroes the CRC bytes in the buffer; the same
    // bytes would not pass the check twice.
    work = image;
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(work.data(), static_cast<uint32_t>(work.size()), keep_buffer,
                            keep_buffer, &h) == INVENT_OK);
    // Every slot of every card now holds a placeholder: take them all out.
    FUZZ_CHECK(invent_init(h) == 1);
    for (uint32_t card = 0; card < INVENT_MAX_CARDS; ++card) {
        for (uint16_t slot = 0; slot < INVENT_MAX_TLVS; ++slot)
            FUZZ_CHECK(invent_remove_tlv(h, card, static_cast<uint16_t>(placeholder_type + slot)) ==
                       INVENT_OK);
        FUZZ_CHECK(invent_del_card(h, card) == INVENT_OK);
    }
    FUZZ_CHECK(invent_orphan_inventory(h) == INVENT_OK);
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
}

} // namespace apdesc::fuzz

namespace apdesc::fuzz {

const ap_flash_partition &install_ap(const char *model, bool add_cc)
{
    int32_t type = getApTypeFromString(model);
    ap_hw_info *rec = nullptr;
    for (int i = 0; i < AP_HW_INFO_COUNT; ++i)
        if (__ap_hw_def[i].ap_type == type)
            rec = &__ap_hw_def[i];
    FUZZ_CHECK(type != 0 && rec != nullptr);
    ap_flash_variant &v = rec->flash_variants[0];
    uint32_t end = 0;
    for (uint32_t i = 0; i < v.num_partitions; ++i)
        end = std::max(end, v.partitions[i].offset + v.partitions[i].size);
    // Rounds up to a 4 KiB boundary: 0x7F001 becomes 0x80000, while 0x80000 stays as it is.
    end = (end + 0xFFFu) & ~0xFFFu;
    if (add_cc) {
        FUZZ_CHECK(v.num_partitions < AP_MAX_PARTITIONS);
        // This changes the process's own table, so a second call with add_cc would append another
        // "cc" partition. It has to happen before create_root, which takes the enlarged end as the
        // flash size.
        v.partitions[v.num_partitions++] = {.name = "cc",
                                            .map_addr = 0,
                                            .offset = end,
                                            .size = 4096,
                                            .cache_type = -1,
                                            .block_size = 0x1000,
                                            .device = "/dev/mtd0"};
        end += 4096;
    }
    FUZZ_CHECK(sim::create_root(sim::root(), model, 0, end));
    sim::set_ap_type(type);
    sim::set_flash_variant(0);
    return partition("mfg");
}

const ap_flash_partition &partition(const char *name)
{
    const ap_flash_partition *p = apflash_get_info_by_name(name);
    FUZZ_CHECK(p != nullptr);
    return *p;
}

namespace {

} // namespace

std::string expected_ccode(std::string_view record, std::string_view serial)
{
    // Without a NUL, find gives npos and the minimum falls back to CCODE_RECORD_SIZE; substr then
    // stops at the end of a shorter record.
    record = record.substr(0, std::min<size_t>(record.find('\0'), CCODE_RECORD_SIZE));
    ccode::reading r = ccode::verify_record(record, [&](std::string_view &text) {
        // The serial number is always reported as readable, even when empty. A caller whose serial
        // reader failed has to turn the answer into "INVLD" itself, as fuzz_mfg does.
        text = serial;
        return true;
    });
    switch (r.state) {
    case ccode::record_state::verified:
        return std::string(r.country);
    case ccode::record_state::invalid:
        return "INVLD";
    case ccode::record_state::none:
        break;
    }
    return "NONE";
}

// One byte is kept for the terminator: "ABCDEF" with size 4 gives "ABC", and size 1 gives an empty
// text.
std::string cut(std::string_view text, int32_t size)
{
    if (size <= 0)
        return {};
    return std::string(text.substr(0, static_cast<size_t>(size - 1)));
}

void check_ccode_answers(const std::string &expected, std::initializer_list<int32_t> sizes)
{
    for (int32_t s : sizes) {
        // Capacities passed in must not exceed these 80 bytes; the 0x7E fill makes a write beyond
        // the stated capacity visible.
        char dest[80];
        std::memset(dest, 0x7E, sizeof dest);
        FUZZ_CHECK(get_ap_ccode(dest, s) == 0);
        if (s <= 0) {
            FUZZ_CHECK(dest[0] == 0x7E);
            continue;
        }
        FUZZ_CHECK(std::string(dest) == cut(expected, s));
        for (size_t i = static_cast<size_t>(s); i < sizeof dest; ++i)
            FUZZ_CHECK(dest[i] == 0x7E);
    }
}

} // namespace apdesc::fuzz
