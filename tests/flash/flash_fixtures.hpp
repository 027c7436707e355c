// Fixtures of the flash tests: inventory images and legacy records built byte
// by byte, simulated APs, and in-place edits of the writable hardware table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace apdesc::test {

using Bytes = std::vector<uint8_t>;

struct TlvSpec {
    uint16_t type;
    Bytes data;
};

struct CardSpec {
    uint16_t number;
    uint16_t parent;
    std::vector<TlvSpec> tlvs;
};

TlvSpec text_tlv(uint16_t type, std::string_view text);

// Header "ANIV", length, version 1, CRC-32 over the image with the CRC bytes
// zero; the cards in the order given; the end record FF FF 00 04.
Bytes inventory_image(const std::vector<CardSpec> &cards);

// What the factory stores on a production AP: base card 0, CPU card 1 under it.
struct FactoryData {
    std::string serial = "VRB1000042";
    Bytes mac = {0x00, 0x1a, 0x1e, 0x0c, 0x4d, 0x70};
    std::string service_tag = "ST-88213";
    std::optional<std::string> max_eirp = "23:20:17";
    std::optional<std::string> fips = "no";
    std::string assembly = "2010417-03";
    std::string major_rev = "02";
    std::optional<std::string> minor_rev = "01";
    std::optional<std::string> country; // the "Country" record text, if any
};

std::vector<CardSpec> factory_cards(const FactoryData &f);
inline Bytes factory_image(const FactoryData &f = {})
{
    return inventory_image(factory_cards(f));
}

// The legacy record: revisions at 9 and 11, MAC at 28, 9 serial bytes at 36,
// 0xFF everywhere else of its 45 bytes.
Bytes legacy_record(std::string_view major, std::string_view minor, const Bytes &mac,
                    std::string_view serial9);

// Looks a TLV up in an image (no CRC check); nullopt when absent.
std::optional<std::string> image_tlv(std::span<const uint8_t> image, uint16_t card, uint16_t type);
// Whether the image's CRC-32 matches its length field.
bool image_crc_ok(std::span<const uint8_t> image);

// "CCODE-" country "-" digest, the digest given as text.
std::string ccode_record(std::string_view country, std::string_view digest);

// The hardware record of an AP type, editable: the table is writable data of
// the test process (each test case runs in a process of its own).
ap_hw_info &hw_record(int32_t type);
ap_flash_partition *find_partition(ap_flash_variant &variant, const char *name);

// A write that the simulated device reports as done but does not keep as
// asked: nothing reaches flash, bit 0 of its byte 20 is flipped, or only
// its first 10 bytes arrive.
enum class BadWrite { dropped, corrupted, shortened };
const char *bad_write_name(BadWrite how);

// Makes the nth following WriteApFlash that reaches the device (1: the
// next one) go wrong as `how` says and still return 0; 0 turns it off.
void bad_write_after(uint32_t nth, BadWrite how);

// A simulated AP for one test: a fresh root with proc/vorna_info for the model
// and a flash device covering every partition of its variant, with room
// behind them for partitions a test adds (add_partition).
class SimAp {
  public:
    explicit SimAp(const char *model_name, int32_t variant = 0, uint32_t min_flash = 0);

    int32_t type() const { return type_; }
    ap_hw_info &record() { return hw_record(type_); }
    ap_flash_variant &variant() { return record().flash_variants[variant_]; }
    const ap_flash_partition &part(const char *name);

    // Appends a partition on /dev/mtd0 after the last one (4 KiB aligned).
    ap_flash_partition &add_partition(const char *name, uint32_t size);

    // Bytes at the start of a partition; the rest of it stays as it was.
    void put(const char *name, std::span<const uint8_t> bytes);
    void put(const char *name, std::string_view text);
    Bytes read(const char *name);
    Bytes flash();

    TempRoot root;

  private:
    int32_t type_;
    int32_t variant_;
    uint32_t flash_size_ = 0;
};

// Opens the process's one inventory over a scratch buffer, as another user
// of the store would, so that the readers and writers find it held; the
// result of invent_setup. Released with invent_delete_inventory(h).
int32_t hold_store_elsewhere(invent_handle &h);

} // namespace apdesc::test
