// Target: any bytes as the "mfg" partition, read by every manufacturing
// reader and by get_ap_ccode. Built twice: for an AP with TLV inventory
// (APDESC_FUZZ_TLV, VN-303) and for one with the legacy record (REFBRD-A).
//
// The readers copy "mfg" once per process. To let every input be read as
// if by a fresh process, the harness notes where that copy lives when the
// first reader loads it (through the simulated AP's read observer), and for
// each later input writes the input into the copy (and into flash), closes
// the readers' opening with ap_manuf_delete_inventory and resets the
// inventory's cards: the next reader then opens and checks the new image
// exactly as a first reader would.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "apdesc_sim.hpp"
#include "fuzz_support.hpp"
#include "internal/legacy_record.hpp"

namespace {

namespace legacy = apdesc::legacy;

#ifdef APDESC_FUZZ_TLV
constexpr const char *ap_model_name = "VN-303";
constexpr bool tlv = true;
#else
constexpr const char *ap_model_name = "REFBRD-A";
constexpr bool tlv = false;
#endif

const ap_flash_partition *mfg = nullptr;
uint8_t *manuf_copy = nullptr;
// Bytes at the start of the partition that the previous input set, the
// header's CRC bytes always among them (the image check zeroes them).
size_t written = 0;

void note_copy(uint32_t offset, uint32_t length, void *buffer, const char *)
{
    if (offset == mfg->offset && length == mfg->size)
        manuf_copy = static_cast<uint8_t *>(buffer);
}

// The input at the start of the partition, erased bytes after it.
void store_partition(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(std::max({size, written, size_t{INVENT_HEADER_SIZE}}), 0xFF);
    std::memcpy(bytes.data(), data, size);
    FUZZ_CHECK(apdesc::sim::put_flash(mfg->offset, bytes));
    if (manuf_copy != nullptr)
        std::memcpy(manuf_copy, bytes.data(), bytes.size());
    written = size;
}

constexpr uint32_t sizes[] = {1, 2, 3, 8, 10, 32, 97, 200};

// A text reader: 0 or -1; on 0 a terminated text within the size; the
// bytes after the terminator's place untouched.
template <typename Fn> std::string text_reader(Fn read, uint32_t size)
{
    char buf[256];
    std::memset(buf, 0x7E, sizeof buf);
    int32_t rc = read(buf, size);
    FUZZ_CHECK(rc == 0 || rc == -1);
    for (size_t i = size; i < sizeof buf; ++i)
        FUZZ_CHECK(buf[i] == 0x7E);
    if (rc != 0)
        return "-";
    FUZZ_CHECK(std::memchr(buf, 0, size) != nullptr);
    return std::string(buf, std::strlen(buf));
}

// The value of a TLV of the loaded inventory, straight from the store
// (the readers' opening is closed for it; they reopen over the same cards).
std::string tlv_value(uint32_t card, uint16_t type, bool &found)
{
    ap_manuf_delete_inventory();
    std::vector<uint8_t> dummy(16);
    invent_handle h = 0;
    FUZZ_CHECK(invent_setup(dummy.data(), 16, apdesc::fuzz::keep_buffer, apdesc::fuzz::keep_buffer,
                            &h) == INVENT_OK);
    char value[INVENT_MAX_TLV_DATA];
    uint32_t length = sizeof value;
    found = invent_get_card_tlv(h, card, type, value, &length) == INVENT_OK;
    FUZZ_CHECK(invent_delete_inventory(h) == INVENT_OK);
    return std::string(value, found ? length : 0);
}

// The text a reader makes of a value: cut at size - 1, ending at a NUL.
std::string as_text(const std::string &value, uint32_t size)
{
    std::string t = value.substr(0, size - 1);
    return t.substr(0, t.find('\0'));
}

void run_readers(const uint8_t *data, size_t size)
{
    int32_t type = getApType();
    std::string serial;
    for (uint32_t s : sizes) {
        serial = text_reader([&](char *b, uint32_t n) { return get_ap_serial_num(b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return get_standard_serial_num(type, b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return ap_get_hw_revision(b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return get_ap_service_tag(b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return get_ap_cpu_assembly_num(b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return get_card_minor_rev(type, b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return get_fips_tag(type, b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return __ap_get_tlv_ccode(type, b, n); }, s);
        text_reader([&](char *b, uint32_t n) { return get_sys_serial_num(b, n); }, s);
    }
    for (uint32_t s : {0u, 1u, 4u, 6u, 16u}) {
        uint8_t mac[32];
        std::memset(mac, 0x7E, sizeof mac);
        int32_t rc = get_mac_addr(mac, s);
        FUZZ_CHECK(rc == 0 || rc == -1);
        for (size_t i = tlv ? s : std::min<size_t>(s, 6); i < sizeof mac; ++i)
            FUZZ_CHECK(mac[i] == 0x7E);
        if (!tlv && rc == 0 && size >= legacy::mac_at + legacy::mac_size)
            FUZZ_CHECK(std::memcmp(mac, data + legacy::mac_at,
                                   std::min<size_t>(s, legacy::mac_size)) == 0);
    }
    for (int32_t max : {0, 1, 3, 16}) {
        int32_t values[17];
        std::memset(values, 0x7E, sizeof values);
        int32_t n = get_ap_max_eirp(values, max);
        FUZZ_CHECK(n >= -1 && n <= max);
        for (int32_t i = max; i < 17; ++i)
            FUZZ_CHECK(values[i] == 0x7E7E7E7E);
    }
    int32_t fips = ap_is_fips_sku(), abbr = ap_is_abbreviation_ap();
    FUZZ_CHECK((fips == 0 || fips == 1) && (abbr == 0 || abbr == 1));

    // The serial number (as the verifier reads it) and the stored record
    // decide the country code exactly.
    char sn[32];
    std::string verifier_serial = get_ap_serial_num(sn, sizeof sn) == 0 ? sn : "";
    bool serial_ok = get_ap_serial_num(sn, sizeof sn) == 0;
    std::string expected = "NONE";
    if (tlv) {
        char record[CCODE_RECORD_SIZE];
        if (__ap_get_tlv_ccode(type, record, sizeof record) == 0)
            expected = apdesc::fuzz::expected_ccode(record, verifier_serial);
    }
    if (expected != "NONE" && !serial_ok)
        expected = "INVLD";
    apdesc::fuzz::check_ccode_answers(expected, {-1, 0, 1, 3, 6, 64});

    if (tlv) {
        // The readers hand out what the inventory holds, cut to fit.
        bool found = false;
        std::string value = tlv_value(0, INVENT_TLV_SERIAL, found);
        char buf[INVENT_MAX_TLV_DATA + 1];
        int32_t rc = get_standard_serial_num(type, buf, sizeof buf);
        FUZZ_CHECK((rc == 0) == found);
        if (found)
            FUZZ_CHECK(std::string(buf) == as_text(value, sizeof buf));
    } else {
        // The legacy serial number is the record's nine serial bytes.
        char buf[16];
        int32_t rc = get_standard_serial_num(type, buf, sizeof buf);
        FUZZ_CHECK(rc == 0);
        std::string want(legacy::serial_size, '\xff');
        for (size_t i = 0; i < legacy::serial_size && legacy::serial_at + i < size; ++i)
            want[i] = static_cast<char>(data[legacy::serial_at + i]);
        FUZZ_CHECK(std::string(buf) == want.substr(0, want.find('\0')));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    apdesc::fuzz::make_scratch_root((*argv)[0], tlv ? "mfg-tlv" : "mfg-legacy");
    mfg = &apdesc::fuzz::install_ap(ap_model_name, false);
    apdesc::sim::set_read_observer(note_copy);
    apdesc::fuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > INVENT_MAX_IMAGE_SIZE)
        return 0;
    ap_manuf_delete_inventory();
    apdesc::fuzz::reset_store();
    store_partition(data, size);
    run_readers(data, size);
    FUZZ_CHECK(manuf_copy != nullptr);
    FUZZ_CHECK(global_cc_buf == nullptr);

    // The readers never write into the copy: only the image check zeroes
    // the CRC bytes, and only once the magic and version have passed (the
    // inventory is read on either kind of AP: __ap_get_tlv_ccode).
    bool header_ok =
        size >= 7 && invent_getlong(data) == INVENT_MAGIC && data[6] == INVENT_FORMAT_VERSION;
    for (size_t i = 0; i < size; ++i)
        FUZZ_CHECK(manuf_copy[i] == ((header_ok && i >= 8 && i < 12) ? 0 : data[i]));
    ap_manuf_delete_inventory();
    return 0;
}
