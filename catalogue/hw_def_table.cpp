// Data: the hardware definition table, one record per APDESC_AP_TYPE_HW row
// of include/apdesc_ap_types.def, in the list's order (ascending AP type).
//
// Each record is built at compile time from a short model description (the
// descriptions at the end of this file, each naming its model) by
// make_record(); values that every record shares, and those that follow from
// others, are written once in the builders. Everything here is
// constant-initialised data: no code runs at load time.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "apdesc.h"
#include "catalogue/model_names.hpp"
#include "apdesc_ap_type_counts.h"

namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// ---- Flash layouts --------------------------------------------------------

constexpr const char flash_device[] = "/dev/mtd0";
constexpr uint32_t flash_map_base = 0x1e000000; // flash window of the processor's memory map
// Every partition except the two images uses this block size, including "all", which spans the
// images as well.
constexpr uint32_t block_small = 0x10000;
constexpr uint32_t block_image = 0x20000; // the two image partitions
constexpr uint32_t image_align = 1 * MiB; // first image partition starts on a MiB

// One row of the cache partition list. make_variant() turns it into a flash partition, giving it
// the next free offset, so the order of the rows fixes where each one lies.
struct partition_spec {
    const char *name;
    uint32_t size; // 0: the layout's cache size
    int32_t cache_type;
};

// The eight cache partitions, in flash order; "cache" takes the layout's size.
constexpr partition_spec cache_partitions[] = {
    {.name = "mesh_prov", .size = 64 * KiB, .cache_type = AP_CACHE_MESH_PROV},
    {.name = "mesh_cert", .size = 64 * KiB, .cache_type = AP_CACHE_MESH_CERT},
    {.name = "rap", .size = 128 * KiB, .cache_type = AP_CACHE_RAP},
    {.name = "scratch", .size = 256 * KiB, .cache_type = AP_CACHE_SCRATCH},
    {.name = "cache", .size = 0, .cache_type = AP_CACHE_CACHE},
    {.name = "fat_ap", .size = 256 * KiB, .cache_type = AP_CACHE_FAT_AP},
    {.name = "drt", .size = 128 * KiB, .cache_type = AP_CACHE_DRT},
    {.name = "wifi_client", .size = 64 * KiB, .cache_type = AP_CACHE_WIFI_CLIENT},
};

// The inputs that differ between flash layouts. Offsets are not given here: make_variant() derives
// them by stacking the partitions, so changing one size moves everything after it up to the next
// MiB boundary.
struct layout_spec {
    const char *name;
    uint32_t flash_size;
    uint32_t boot_size;  // each of "boot_1" and "boot_2"
    uint32_t cache_size; // the "cache" partition
    bool panic;          // a crash-log partition after "mfg" (16 partitions instead of 15)
    // This string and the next are copied unchanged into the variant; null means the layout states
    // none.
    const char *min_version;
    const char *image_regex;
};

// A flash variant laid out from the start of the device: "all", the boot
// partitions, the boot environment, "mfg", the cache partitions and, filling
// the rest, the two image partitions of equal size.
constexpr ap_flash_variant make_variant(const layout_spec &l)
{
    // Value-initialised so that partition slots past num_partitions stay zero when the layout has
    // fewer partitions than the array has room for.
    ap_flash_variant v{};
    v.name = l.name;
    v.flash_size = l.flash_size;
    v.min_version = l.min_version;
    v.image_regex = l.image_regex;
    // n counts the partitions written and at is the first flash offset not yet given out. Both
    // lambdas below change these through reference captures.
    uint32_t n = 0;
    uint32_t at = 0;
    auto add = [&](const char *name, uint32_t offset, uint32_t size, int32_t cache_type,
                   uint32_t block_size) {
        // Cache partitions are addressed by their offset, the others through the flash window.
        uint32_t map_addr = cache_type == AP_CACHE_NONE ? flash_map_base + offset : offset;
        // n is the write index and is not checked here. Because the table is constant-initialised,
        // writing past the end of the array would stop compilation rather than corrupt memory.
        v.partitions[n++] = {.name = name,
                             .map_addr = map_addr,
                             .offset = offset,
                             .size = size,
                             .cache_type = cache_type,
                             .block_size = block_size,
                             .device = flash_device};
    };
    // Places a partition at the current offset and moves the offset past it, so the partitions
    // laid out through it follow one another without gaps or overlap.
    auto next = [&](const char *name, uint32_t size, int32_t cache_type, uint32_t block_size) {
        add(name, at, size, cache_type, block_size);
        at += size;
    };
    // Uses add() and not next(): "all" covers the whole device, so it must leave at at 0 for
    // boot_1 to start there too.
    add("all", 0, l.flash_size, AP_CACHE_NONE, block_small);
    // With 512 KiB boot partitions, boot_1 lies at 0, boot_2 at 0x80000, bootenv at 0x100000 and
    // mfg at 0x110000, leaving at at 0x130000.
    next("boot_1", l.boot_size, AP_CACHE_NONE, block_small);
    next("boot_2", l.boot_size, AP_CACHE_NONE, block_small);
    next("bootenv", 64 * KiB, AP_CACHE_NONE, block_small);
    next("mfg", 128 * KiB, AP_CACHE_NONE, block_small);
    // The extra 64 KiB push every cache partition up by the same amount: mesh_prov moves from
    // 0x130000 to 0x140000.
    if (l.panic)
        next("panic", 64 * KiB, AP_CACHE_NONE, block_small);
    // A size of 0 in the list stands for the layout's own cache size. With 1 MiB there and no
    // panic partition, the cache partitions run from 0x130000 to 0x320000.
    for (const partition_spec &c : cache_partitions)
        next(c.name, c.size ? c.size : l.cache_size, c.cache_type, block_small);
    // Rounds up to the next MiB and leaves an offset already on one unchanged. For the 32 MiB
    // layouts 0x320000 becomes 0x400000, and so does the 0x330000 reached with a panic partition,
    // so the images start at the same place either way.
    at = (at + image_align - 1) / image_align * image_align;
    // Half of what is left, rounded down to whole image blocks. For 32 MiB of flash this is (32 -
    // 4) / 2 = 14 MiB; for the 16 MiB layout, whose images start at 3 MiB, it is 6.5 MiB. The
    // subtraction is unsigned, so the partitions before the images must end below flash_size.
    uint32_t image_size = (l.flash_size - at) / 2 / block_image * block_image;
    next("os_1", image_size, AP_CACHE_NONE, block_image);
    next("os_2", image_size, AP_CACHE_NONE, block_image);
    // 15 partitions without panic: five up to mfg, eight for caches and two images.
    v.num_partitions = n;
    return v;
}

// The defaults describe a plain layout. The later parameters are positional, so a caller that
// wants only a minimum version must still pass the panic argument, as layout_default_620 does.
constexpr layout_spec flash_32m(const char *name, bool panic = false,
                                const char *min_version = nullptr,
                                const char *image_regex = nullptr)
{
    return {.name = name,
            .flash_size = 32 * MiB,
            .boot_size = 512 * KiB,
            .cache_size = 1 * MiB,
            .panic = panic,
            .min_version = min_version,
            .image_regex = image_regex};
}

// Half the flash and half the "cache" partition of the 32 MiB layout; the boot partitions keep
// their size. The smaller cache ends the cache area at 0x2a0000, which is why the images can start
// at 3 MiB and not 4.
constexpr layout_spec flash_16m(const char *name)
{
    return {.name = name,
            .flash_size = 16 * MiB,
            .boot_size = 512 * KiB,
            .cache_size = 512 * KiB,
            .panic = false,
            .min_version = nullptr,
            .image_regex = nullptr};
}

// ---- GPIO lines ------------------------------------------------------------

// Indoor models; the watchdog and its disable share a line.
constexpr ap_gpio_entry gpios_indoor[] = {
    {.line = 17, .name = "wdog"},       {.line = 17, .name = "wdog-off"},
    {.line = 4, .name = "pci-rst"},     {.line = 2, .name = "poe-plus"},
    {.line = 11, .name = "usb-pwr-en"},
};
// Indoor models with a USB port and 802.3at detection.
constexpr ap_gpio_entry gpios_indoor_usb[] = {
    {.line = 17, .name = "wdog"},       {.line = 17, .name = "wdog-off"},
    {.line = 4, .name = "pci-rst"},     {.line = 2, .name = "poe-plus"},
    {.line = 11, .name = "usb-pwr-en"}, {.line = 3, .name = "af-at"},
};
// Outdoor models: DC input detection instead of USB.
constexpr ap_gpio_entry gpios_outdoor[] = {
    {.line = 21, .name = "wdog"},    {.line = 21, .name = "wdog-off"}, {.line = 5, .name = "dc"},
    {.line = 2, .name = "poe-plus"}, {.line = 3, .name = "af-at"},
};
// The single-radio model.
constexpr ap_gpio_entry gpios_single[] = {
    {.line = 17, .name = "wdog"},
    {.line = 4, .name = "pci-rst"},
};

// ---- LEDs ------------------------------------------------------------------

constexpr ap_led_entry gpio_led(const char *name, int32_t line, int32_t active_high)
{
    // Builds an LED switched by one GPIO line. kind tells a reader which part of u holds data:
    // u.gpio here, u.modes for the entry that phy_led() builds, so the two must be set together.
    ap_led_entry e{};
    e.name = name;
    e.kind = AP_LED_KIND_GPIO;
    e.u.gpio.line = line;
    // 0 marks a line that lights the LED when low, as on the indoor status LEDs; the per-band LEDs
    // and all outdoor GPIO LEDs use 1.
    e.u.gpio.active_high = active_high;
    return e;
}

// The Ethernet PHY's link LED, driven by writes of (register, mask, value).
constexpr uint32_t phy_led_register = 0x18070028;
// Covers bits 10 and 11. The values passed to phy_mode() must stay inside it: 0x000 clears both
// bits, 0x800 sets bit 11 and 0xc00 sets both.
constexpr uint32_t phy_led_mask = 0x00000c00;

// num_actions counts words, not writes: the single (register, mask, value) triple makes 3. A mode
// with a second write would need six words and a count of 6.
constexpr ap_led_mode phy_mode(const char *name, uint32_t value)
{
    return {.name = name, .actions = {phy_led_register, phy_led_mask, value}, .num_actions = 3};
}

// num_modes has to be kept equal to the number of phy_mode() entries by hand, because nothing
// derives it from the list.
constexpr ap_led_entry phy_led()
{
    return {
        .name = "phy",
        .kind = AP_LED_KIND_REGISTER,
        .u = {.modes = {phy_mode("normal", 0x000), phy_mode("off", 0x800), phy_mode("on", 0xc00)}},
        .num_modes = 3};
}

// Indoor models with a status LED and one LED pair per band.
constexpr ap_led_entry leds_indoor[] = {
    gpio_led("status", 12, 0),
    gpio_led("status-red", 13, 0),
    gpio_led("2g_green", 14, 1),
    gpio_led("2g_amber", 15, 1),
    gpio_led("5g_green", 16, 1),
    gpio_led("5g_amber", 18, 1),
    phy_led(),
};
// Indoor models with a single tri-colour status LED.
constexpr ap_led_entry leds_status[] = {
    gpio_led("status", 12, 0),
    gpio_led("status-yellow", 13, 0),
    phy_led(),
};
// Outdoor models.
constexpr ap_led_entry leds_outdoor[] = {
    gpio_led("status", 6, 1),
    gpio_led("status-red", 7, 1),
    gpio_led("status-yellow", 8, 1),
    phy_led(),
};
// The single-radio model.
constexpr ap_led_entry leds_single[] = {
    gpio_led("status", 12, 0),
    gpio_led("status-red", 13, 0),
    gpio_led("5g_green", 16, 1),
    gpio_led("5g_amber", 18, 1),
    phy_led(),
};

// ---- Wired ports -----------------------------------------------------------

constexpr ap_port_entry ports_single[] = {
    {.ifname = "eth0", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
};
// One Ethernet port and a USB Ethernet adapter.
constexpr ap_port_entry ports_usb_enet[] = {
    {.ifname = "eth0", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
    {.ifname = "eth1", .kind = AP_PORT_KIND_OTHER, .flags = 0, .flags2 = 0},
};
// Neither port carries AP_PORT_FLAG_LACP, so ap_is_lacp_radio() answers 0 for models with these
// ports even though they have two Ethernet ports.
constexpr ap_port_entry ports_dual[] = {
    {.ifname = "eth0", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
    {.ifname = "eth1", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
};
// Two ports bonded by link aggregation: the bond is the uplink.
constexpr ap_port_entry ports_lacp[] = {
    {.ifname = "bond0", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
    {.ifname = "eth1", .kind = AP_PORT_KIND_ETHERNET, .flags = AP_PORT_FLAG_LACP, .flags2 = 0},
};
// Outdoor models: two Ethernet ports and the PoE output's interface.
constexpr ap_port_entry ports_outdoor[] = {
    {.ifname = "eth0", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
    {.ifname = "eth1", .kind = AP_PORT_KIND_ETHERNET, .flags = 0, .flags2 = 0},
    {.ifname = "eth2", .kind = AP_PORT_KIND_OTHER, .flags = 0, .flags2 = 0},
};

// ---- Radios ----------------------------------------------------------------

struct radio_spec {
    // Selects most of what make_radio() fills in: the HT bit, the VHT fields and several per-band
    // constants.
    int32_t band;
    // Read for 5 GHz radios only; make_radio() ignores it for the other bands.
    bool mumimo;
};

constexpr radio_spec radio_24g{.band = AP_BAND_2GHZ, .mumimo = false};
constexpr radio_spec radio_5g{.band = AP_BAND_5GHZ, .mumimo = false};
constexpr radio_spec radio_5g_mu{.band = AP_BAND_5GHZ, .mumimo = true};
// A radio tied to no band. make_radio() adds neither AP_HT_CAP_HT nor any VHT capability to it.
constexpr radio_spec radio_board{.band = AP_BAND_NONE, .mumimo = false};

constexpr uint32_t ht_caps_common = 0x60ffffff;  // bits 29, 30 and 0-23 of every radio
constexpr uint32_t vht_caps_common = 0x40000000; // set together with AP_VHT_CAP_VHT
// Two bits per stream, lowest stream first: the low three pairs are binary 10, for MCS 0-9, and
// the other five are 11, for a stream that is not supported. It must agree with vht_stream_count
// below.
constexpr uint32_t vht_mcs_map = 0xffea;         // MCS 0-9 on three streams
// vht_fast() in capability.cpp needs more than three streams, so no radio built here passes it.
// Raising this number would change the answers of ap_is_lacp_radio() for the two-radio models with
// LACP ports.
constexpr uint8_t vht_stream_count = 3;

// ---- Records ---------------------------------------------------------------

using version = std::array<uint32_t, 3>;

// What sets one model's record apart; make_record() adds what all share.
struct model_spec {
    // Serves twice: record_of() compares it with the row's name, case included, and make_record()
    // derives the AP type from it.
    const char *model; // its row in include/apdesc_ap_types.def
    // Turns off the values that belong to production hardware, such as the TPM type and the USB
    // power path, and turns on the board regex.
    bool board;        // processor reference board
    // ap_is_outdoor_ap() accepts exactly 1 as outdoor, and make_radio() tests for the same value.
    int32_t outdoor;
    uint32_t flags;
    uint32_t flags2;
    const char *reg_id; // grantee code followed by the product code
    const char *reg_model;
    int32_t rssi_meter;
    bool ext_antenna;                   // radios with antenna connectors
    uint32_t ram_mib;                   // 128 or 256
    // Written to two places in the record, reserved_80 and reserved_96.
    version tx_power;                   // zero, or 1668 to 1692
    std::array<int32_t, 2> thermal;     // at 120; zero where thermal_alt is set
    // Both pairs are copied whatever they hold, and nothing checks that one of them is zero; each
    // description has to fill just one. Boards and VN-575 use this one.
    std::array<int32_t, 2> thermal_alt; // at 128
    uint32_t word_156;
    // One entry for each flash variant, stored in this order. The spans in this struct refer to
    // the constexpr arrays above and own nothing.
    std::span<const layout_spec> flash;
    std::span<const ap_gpio_entry> gpios;
    std::span<const ap_led_entry> leds;
    uint32_t led_period; // 30 or 80
    std::span<const radio_spec> radios;
    // Kept both in the record and in several fields of each radio, so make_radio() reads it from
    // here as well.
    uint8_t max_ssids;
    // Counts the ports of kind AP_PORT_KIND_ETHERNET, not the entries of ports. VN-505 lists two
    // ports but has 1 here, and the outdoor list of three goes with 2. Nothing checks the two
    // against each other.
    int32_t num_eth_ports;
    // Must hold at least one entry, because make_radio() takes the first port's name for every
    // radio.
    std::span<const ap_port_entry> ports;
    version os;     // current operating system release
    // A zero first number means that no boot loader release is required; see boot_req in
    // make_record().
    version boot;   // boot loader release, or zero
    // Goes to os_req, while os goes both to os_version and to os_req2.
    version os_min; // oldest operating system release for the model
    uint8_t machine_boot_type;
    uint32_t usb_word;
    bool jumbo_frames;
    std::array<uint32_t, 2> word_4404;
    uint32_t word_4416;
};

// Copies at most 31 characters and writes no terminator. The destination must already be zeroed,
// as the value-initialised radio is, so that byte 31 or the byte after a shorter name ends the
// string.
constexpr void copy_name(char (&dst)[32], const char *src)
{
    for (size_t i = 0; src[i] != '\0' && i + 1 < sizeof dst; ++i)
        dst[i] = src[i];
}

// Builds one radio from the model and the radio's band. index is its place in the model's list:
// the first radio gets values in reserved_92 and reserved_232 that later ones leave at 0, so
// reordering a radio list changes the record.
constexpr ap_radio_hw_info make_radio(const model_spec &m, const radio_spec &s, size_t index)
{
    bool five = s.band == AP_BAND_5GHZ;
    bool ht = s.band != AP_BAND_NONE;
    ap_radio_hw_info r{};
    r.band = s.band;
    // Every radio gets the common bits; only one with a real band gets AP_HT_CAP_HT, the bit that
    // ap_is_ht_capable() tests.
    r.ht_caps = ht_caps_common | (ht ? AP_HT_CAP_HT : 0);
    r.reserved_36 = 1;
    r.reserved_40[0] = r.reserved_40[1] = r.reserved_40[2] = 1;
    r.reserved_40[3] = five ? 6 : 5;
    // Other radios keep vht_caps and vht_streams at zero, so the VHT and MU-MIMO queries pass over
    // them.
    if (five) {
        r.vht_caps =
            AP_VHT_CAP_VHT | vht_caps_common | vht_mcs_map | (s.mumimo ? AP_VHT_CAP_MUMIMO : 0);
        r.vht_streams = vht_stream_count;
    }
    r.reserved_56 = five ? 0x9e000000 : 0x90000000;
    r.ext_antenna = m.ext_antenna ? 1 : 0;
    r.reserved_68 = 3;
    r.reserved_72 = 0x80000000;
    r.reserved_80 = m.max_ssids;
    // Three cases in one expression: 255 for 2.4 GHz, 1 for 5 GHz and 0 for the board radio
    // without a band.
    r.reserved_84 = s.band == AP_BAND_2GHZ ? 255 : five ? 1 : 0;
    r.reserved_88 = m.outdoor == 1 ? 30 : 255;
    r.reserved_92 = index == 0 ? m.max_ssids : 0;
    // The radios bridge to the first wired port.
    copy_name(r.ifname, m.ports[0].ifname);
    // The alternative name repeats the first one. On models with ports_lacp both are "bond0",
    // elsewhere "eth0".
    copy_name(r.ifname_alt, m.ports[0].ifname);
    r.reserved_160[0] = m.board ? 0 : 1;
    r.reserved_160[1] = five ? 1 : 0;
    r.reserved_172 = m.max_ssids;
    r.reserved_176 = five ? 1 : 0;
    // Only the first radio of a production model has this bit. On VN-503 the 2.4 GHz radio gets it
    // and the 5 GHz radio does not.
    r.reserved_232 = index == 0 && !m.board ? 0x01000000 : 0;
    return r;
}

// Writes three consecutive words. Where a presence word comes first, callers pass the array plus
// 1, so those arrays need room for four.
constexpr void put_version(uint32_t *dst, const version &v)
{
    dst[0] = v[0];
    dst[1] = v[1];
    dst[2] = v[2];
}

constexpr ap_hw_info make_record(const model_spec &m)
{
    // Anything not assigned below stays zero. That includes opmodes and chan_lists, so for these
    // records opmode_entries() is empty, getApHwOpmode() answers 0 and getApChanList() finds
    // nothing.
    ap_hw_info r{};
    r.ap_type = apdesc::hw_model_type(m.model);
    // This count and the others taken from span sizes tell readers how many slots of the fixed
    // arrays are filled. An entry too many for its array fails to compile, since the loops then
    // write out of bounds during constant evaluation.
    r.num_radios = static_cast<int32_t>(m.radios.size());
    r.flags = m.flags;
    r.flags2 = m.flags2;
    r.reserved_16 = 256;
    // A number of values below are the same for every model and are stored under reserved names;
    // they belong here and not in model_spec until a model needs a different one.
    r.reserved_28 = 115200;
    r.reserved_32[0] = r.reserved_32[1] = 0xffff0001;
    r.reg_id = m.reg_id;
    r.reg_model = m.reg_model;
    r.rssi_meter = m.rssi_meter;
    r.reserved_64 = 2048;
    r.reserved_68 = 1;
    r.reserved_72 = m.ram_mib;
    put_version(r.reserved_80, m.tx_power);
    put_version(r.reserved_96, m.tx_power);
    r.platform_info_path = "/proc/vorna_info";
    r.reserved_116 = 3;
    r.reserved_120[0] = m.thermal[0];
    r.reserved_120[1] = m.thermal[1];
    r.reserved_128[0] = m.thermal_alt[0];
    r.reserved_128[1] = m.thermal_alt[1];
    r.reserved_156 = m.word_156;

    // Each layout is expanded into a full partition table here, so a model with two variants
    // carries two complete tables in its record.
    for (size_t k = 0; k < m.flash.size(); ++k)
        r.flash_variants[k] = make_variant(m.flash[k]);
    r.num_flash_variants = static_cast<int32_t>(m.flash.size());

    for (size_t i = 0; i < m.gpios.size(); ++i)
        r.gpios[i] = m.gpios[i];
    r.num_gpios = static_cast<int32_t>(m.gpios.size());
    // Models without GPIO lines, the reference boards, keep reserved_1608 all zero. Zero is also a
    // valid entry of the map, so num_gpios is what tells the two cases apart.
    if (!m.gpios.empty()) {
        constexpr uint32_t none = 0xffffffff;
        constexpr uint32_t gpio_map[] = {0, none, none, 1, none, none, 2};
        for (size_t i = 0; i < std::size(gpio_map); ++i)
            r.reserved_1608[i] = gpio_map[i];
    }

    for (size_t i = 0; i < m.leds.size(); ++i)
        r.leds[i] = m.leds[i];
    r.num_leds = static_cast<int32_t>(m.leds.size());
    r.reserved_3404 = m.led_period;

    // The index passed on is the radio's position, which make_radio() uses to treat the first
    // radio differently.
    for (size_t i = 0; i < m.radios.size(); ++i)
        r.radios[i] = make_radio(m, m.radios[i], i);

    r.max_ssids = m.max_ssids;
    r.num_eth_ports = m.num_eth_ports;
    // All entries are copied, even when there are more of them than num_eth_ports; that count is
    // set separately above.
    for (size_t i = 0; i < m.ports.size(); ++i)
        r.ports[i] = m.ports[i];
    r.outdoor = m.outdoor;

    put_version(r.os_version, m.os);
    put_version(r.boot_version, m.boot);
    r.board_regex = m.board ? ".*-11ac" : nullptr;
    r.machine_boot_type = m.machine_boot_type;
    r.machine_os_type = 25;
    r.kap_os_type = 3;
    r.tpm_type = m.board ? 0 : 3;
    r.usb_power_path = m.board ? nullptr : "/proc/usb_power";
    r.usb_bus = "pci";
    r.usb_driver = "ehci-hcd";
    r.reserved_4392 = m.usb_word;
    // The two words change together: both are set for jumbo frames and both are 0 without them.
    r.reserved_4396 = m.jumbo_frames ? 0x80000000 : 0;
    r.reserved_4400 = m.jumbo_frames ? 9000 : 0;
    r.reserved_4404[0] = m.word_4404[0];
    r.reserved_4404[1] = m.word_4404[1];
    r.reserved_4416 = m.word_4416;
    // Word 0 says that a requirement is present and words 1 to 3 hold the release. VN-505 gets {1,
    // 6, 2, 2} here and {1, 6, 3, 0} in os_req2.
    r.os_req[0] = 1;
    put_version(r.os_req + 1, m.os_min);
    r.os_req2[0] = 1;
    put_version(r.os_req2 + 1, m.os);
    // Presence is judged by the first number alone. VN-505 with boot loader 4.1.0 gets {1, 4, 1,
    // 0}; a board without one gets four zeros. A release numbered 0.x would count as absent.
    r.boot_req[0] = m.boot[0] != 0 ? 1 : 0;
    put_version(r.boot_req + 1, m.boot);
    r.reserved_4580 = 1024;
    r.reserved_4584 = 512;
    r.reserved_4600 = 115200;
    return r;
}

// Bits of flags and flags2 that other programs read and the library does not.
constexpr uint32_t flag_bit_0 = 1u << 0;
constexpr uint32_t flag_bit_15 = 1u << 15;
constexpr uint32_t flag_bit_21 = 1u << 21;
// These bits belong to flags2 and the flag_bit names to flags. Both words are plain uint32_t, so
// the compiler accepts a bit in the wrong word and a query would then test the wrong meaning.
constexpr uint32_t flag2_bit_18 = 1u << 18;
constexpr uint32_t flag2_bit_19 = 1u << 19;
constexpr uint32_t flag2_bit_22 = 1u << 22;
constexpr uint32_t flag2_bit_23 = 1u << 23;
constexpr uint32_t flag2_bit_24 = 1u << 24;
constexpr uint32_t flag2_bit_25 = 1u << 25;
constexpr uint32_t flag2_bit_26 = 1u << 26;
constexpr uint32_t flag2_bit_30 = 1u << 30;
constexpr uint32_t flag2_bit_31 = 1u << 31;

// What every production model has: a standard serial number and its
// manufacturing data in a TLV inventory.
constexpr uint32_t production = AP_FLAG_STANDARD_SERIAL | AP_FLAG_TLV_INVENTORY;
// The reference boards do not use this set and name their bits themselves: bits 31 and 30 on
// REFBRD-A, bit 31 alone on REFBRD-B.
constexpr uint32_t production2 = flag2_bit_31 | flag2_bit_30 | flag2_bit_19;

constexpr layout_spec layout_default[] = {flash_32m("default")};
constexpr layout_spec layout_default_620[] = {flash_32m("default", false, "6.2.0")};
constexpr layout_spec layout_board_b[] = {flash_16m("default")};
// The variants differ in the panic partition and the minimum version. Their cache partitions lie
// 64 KiB apart, but os_1 and os_2 have the same offsets and sizes in both.
constexpr layout_spec layout_vn535[] = {flash_32m("variant0"),
                                        flash_32m("variant1", true, "6.3.0")};
// The x in the pattern is a literal letter and the doubled backslash makes the dot literal, so
// "VN5x5_12." matches while "VN5x5_." without digits does not.
constexpr layout_spec layout_vn555[] = {flash_32m("variant0", false, "6.3.1"),
                                        flash_32m("variant1", true, "6.4.1", "^VN5x5_[0-9]+\\.")};

constexpr radio_spec radios_board_a[] = {radio_24g, radio_5g};
constexpr radio_spec radios_board_b[] = {radio_board};
constexpr radio_spec radios_single_5g[] = {radio_5g};
// 2.4 GHz comes first, which makes it the radio that make_radio() treats as index 0.
constexpr radio_spec radios_dual[] = {radio_24g, radio_5g};
constexpr radio_spec radios_dual_mu[] = {radio_24g, radio_5g_mu};

// ---- The models ------------------------------------------------------------

// Reached only while the table is compiled, and only for a mistake: the
// compiler stops at the call, and its notes name the model.
void no_description_for(std::string_view)
{
}
// Must stay non-constexpr, like the function above: calling it during constant evaluation is what
// makes the compiler stop. As a constexpr function it would let a duplicate description through
// silently.
void two_descriptions_for(std::string_view)
{
}

// A description of a model that the type list marks as having a record.
consteval const model_spec *described(const model_spec &m)
{
    // The type is dropped, as the call matters only for failing to compile on a name that is not
    // acceptable; make_record() asks for the type again. Returning the address works because the
    // descriptions have static storage.
    apdesc::hw_model_type(m.model);
    return &m;
}

// clang-format off

// Processor reference boards: no TPM, LEDs or GPIO lines.
constexpr model_spec refbrd_a = {
    .model = "REFBRD-A", .board = true, .outdoor = 0,
    .flags = AP_FLAG_STANDARD_SERIAL | AP_FLAG_QCA | flag_bit_0,
    .flags2 = flag2_bit_31 | flag2_bit_30,
    .reg_id = "", .reg_model = "", .rssi_meter = 0, .ext_antenna = true, .ram_mib = 256,
    .tx_power = {}, .thermal = {}, .thermal_alt = {15, 30}, .word_156 = 0,
    .flash = layout_default, .gpios = {}, .leds = {}, .led_period = 30,
    .radios = radios_board_a, .max_ssids = 16, .num_eth_ports = 1, .ports = ports_single,
    .os = {6, 2, 0}, .boot = {}, .os_min = {6, 2, 0}, .machine_boot_type = 27,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {}, .word_4416 = 0,
};
// The only description with a 16 MiB flash and the only one whose radio has no band. With a single
// radio, ap_is_single_radio() answers 1 for it, as for VN-303.
constexpr model_spec refbrd_b = {
    .model = "REFBRD-B", .board = true, .outdoor = 0,
    .flags = AP_FLAG_BRCM | flag_bit_0,
    .flags2 = flag2_bit_31,
    .reg_id = "", .reg_model = "", .rssi_meter = 0, .ext_antenna = true, .ram_mib = 128,
    .tx_power = {}, .thermal = {}, .thermal_alt = {15, 30}, .word_156 = 0,
    .flash = layout_board_b, .gpios = {}, .leds = {}, .led_period = 30,
    .radios = radios_board_b, .max_ssids = 8, .num_eth_ports = 1, .ports = ports_single,
    .os = {6, 2, 0}, .boot = {}, .os_min = {6, 2, 0}, .machine_boot_type = 27,
    .usb_word = 0, .jumbo_frames = false, .word_4404 = {}, .word_4416 = 0,
};

// Single-radio indoor model.
constexpr model_spec vn_303 = {
    .model = "VN-303", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_QCA | AP_FLAG_AES_GCM | flag_bit_21,
    .flags2 = production2,
    .reg_id = "Q9VRNVN303", .reg_model = "VRNA0303", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 128, .tx_power = {}, .thermal = {7, 9}, .thermal_alt = {}, .word_156 = 1,
    .flash = layout_default_620, .gpios = gpios_single, .leds = leds_single, .led_period = 80,
    .radios = radios_single_5g, .max_ssids = 8, .num_eth_ports = 1, .ports = ports_single,
    .os = {6, 2, 1}, .boot = {4, 0, 0}, .os_min = {6, 2, 0}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {0, 1}, .word_4416 = 0,
};

// Dual-radio indoor models.
constexpr model_spec vn_503 = {
    .model = "VN-503", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_QCA | AP_FLAG_AES_GCM | AP_FLAG_MBO | flag_bit_21 | flag_bit_15,
    .flags2 = production2 | flag2_bit_26 | AP_FLAG2_MUMIMO_AMSDU_WAR,
    .reg_id = "Q9VRNVN503", .reg_model = "VRNA0503", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 128, .tx_power = {1668, 1674, 1680}, .thermal = {7, 9}, .thermal_alt = {},
    .word_156 = 0,
    .flash = layout_default_620, .gpios = gpios_indoor, .leds = leds_indoor, .led_period = 80,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 1, .ports = ports_single,
    .os = {6, 2, 3}, .boot = {4, 0, 0}, .os_min = {6, 2, 0}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {1, 0}, .word_4416 = 0x01000000,
};
// The second port is a USB adapter, so num_eth_ports is 1 and ap_has_secure_access_port() answers
// 0. AP_FLAG2_USB_ENET is what makes ap_has_secure_access_and_usb_enet_port() answer 1.
constexpr model_spec vn_505 = {
    .model = "VN-505", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_QCA | AP_FLAG_AES_GCM | AP_FLAG_MBO | AP_FLAG_ILI | flag_bit_21,
    .flags2 = production2 | flag2_bit_26 | AP_FLAG2_USB_ENET | AP_FLAG2_MUMIMO_AMSDU_WAR,
    .reg_id = "Q9VRNVN505", .reg_model = "VRNA0505", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 256, .tx_power = {1668, 1674, 1680}, .thermal = {7, 9}, .thermal_alt = {},
    .word_156 = 0,
    .flash = layout_default, .gpios = gpios_indoor_usb, .leds = leds_indoor, .led_period = 80,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 1, .ports = ports_usb_enet,
    .os = {6, 3, 0}, .boot = {4, 1, 0}, .os_min = {6, 2, 2}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {1, 0}, .word_4416 = 0x01000000,
};
// Its second port has the LACP flag, but its two radios stay at three streams. ap_is_lacp_radio()
// therefore answers 0 for it with invert 0 and 1 with any other invert.
constexpr model_spec vn_515 = {
    .model = "VN-515", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_BRCM | AP_FLAG_AES_GCM | AP_FLAG_MBO | flag_bit_21,
    .flags2 = production2 | flag2_bit_25 | AP_FLAG2_MUMIMO_AMSDU_WAR | AP_FLAG2_11MC,
    .reg_id = "Q9VRNVN515", .reg_model = "", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 256, .tx_power = {1674, 1680, 1686}, .thermal = {7, 9}, .thermal_alt = {},
    .word_156 = 1,
    .flash = layout_default, .gpios = gpios_indoor, .leds = leds_status, .led_period = 30,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_lacp,
    .os = {6, 3, 1}, .boot = {4, 1, 0}, .os_min = {6, 3, 0}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = true, .word_4404 = {1, 1}, .word_4416 = 0x01000000,
};
// Like VN-555 it has two flash variants, so num_flash_variants is 2 and neither is named
// "default".
constexpr model_spec vn_535 = {
    .model = "VN-535", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_QCA | AP_FLAG_WPA3 | AP_FLAG_AES_GCM | AP_FLAG_MBO |
             AP_FLAG_SIGNED_IMAGES | AP_FLAG_FACTORY_CERT | flag_bit_15,
    .flags2 = production2 | flag2_bit_26 | flag2_bit_24 | AP_FLAG2_11MC | AP_FLAG2_MOBILITY_MP,
    .reg_id = "Q9VRNVN535", .reg_model = "VRNA0535", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 256, .tx_power = {1674, 1680, 1686}, .thermal = {7, 9}, .thermal_alt = {},
    .word_156 = 0,
    .flash = layout_vn535, .gpios = gpios_indoor_usb, .leds = leds_indoor, .led_period = 80,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_dual,
    .os = {6, 3, 2}, .boot = {4, 1, 0}, .os_min = {6, 3, 0}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {0, 1}, .word_4416 = 0x01000000,
};
// AP_FLAG_DUAL5G is set, but the record has no operating-mode entries, so getApHwOpmode() returns
// 0 before it looks at the family or the selectors.
constexpr model_spec vn_555 = {
    .model = "VN-555", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_QCA | AP_FLAG_WPA3 | AP_FLAG_AES_GCM | AP_FLAG_MBO |
             AP_FLAG_ILI | AP_FLAG_DUAL5G | AP_FLAG_DYNAMIC_MODE | AP_FLAG_SIGNED_IMAGES |
             AP_FLAG_FACTORY_CERT | flag_bit_21,
    .flags2 = production2 | flag2_bit_26 | flag2_bit_25 | flag2_bit_23 | AP_FLAG2_11AX |
              AP_FLAG2_11MC,
    .reg_id = "Q9VRNVN555", .reg_model = "VRNA0555", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 256, .tx_power = {1680, 1686, 1692}, .thermal = {7, 9}, .thermal_alt = {},
    .word_156 = 1,
    .flash = layout_vn555, .gpios = gpios_indoor_usb, .leds = leds_indoor, .led_period = 80,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_dual,
    .os = {6, 4, 1}, .boot = {4, 2, 0}, .os_min = {6, 3, 1}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = true, .word_4404 = {1, 1}, .word_4416 = 0x01000000,
};
// The one production model whose thermal values go in thermal_alt; thermal must then stay empty.
constexpr model_spec vn_575 = {
    .model = "VN-575", .board = false, .outdoor = 0,
    .flags = production | AP_FLAG_BRCM | AP_FLAG_WPA3 | AP_FLAG_AES_GCM | AP_FLAG_MBO |
             AP_FLAG_SIGNED_IMAGES | AP_FLAG_FACTORY_CERT | flag_bit_21 | flag_bit_0,
    .flags2 = production2 | flag2_bit_24 | flag2_bit_22 | flag2_bit_18 | AP_FLAG2_11AX |
              AP_FLAG2_11MC | AP_FLAG2_MOBILITY_MP,
    .reg_id = "Q9VRNVN575", .reg_model = "", .rssi_meter = 0, .ext_antenna = false,
    .ram_mib = 256, .tx_power = {1680, 1686, 1692}, .thermal = {}, .thermal_alt = {15, 30},
    .word_156 = 1,
    .flash = layout_default, .gpios = gpios_indoor, .leds = leds_status, .led_period = 30,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_dual,
    .os = {6, 4, 2}, .boot = {4, 2, 0}, .os_min = {6, 4, 0}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = true, .word_4404 = {1, 0}, .word_4416 = 0x01000000,
};

// Dual-radio outdoor models: external antennas, an RSSI meter, DC input.
constexpr model_spec vn_577 = {
    .model = "VN-577", .board = false, .outdoor = 1,
    .flags = production | AP_FLAG_BRCM | AP_FLAG_WPA3 | AP_FLAG_AES_GCM | AP_FLAG_MBO |
             AP_FLAG_SIGNED_IMAGES | AP_FLAG_FACTORY_CERT | flag_bit_21,
    .flags2 = production2 | flag2_bit_24 | flag2_bit_22 | flag2_bit_18 | AP_FLAG2_11AX |
              AP_FLAG2_PRECISE_RADAR | AP_FLAG2_VELTSPAN,
    .reg_id = "Q9VRNVN577", .reg_model = "VRNO0577", .rssi_meter = 1, .ext_antenna = true,
    .ram_mib = 256, .tx_power = {1680, 1686, 1692}, .thermal = {-3, 32}, .thermal_alt = {},
    .word_156 = 0,
    .flash = layout_default, .gpios = gpios_outdoor, .leds = leds_outdoor, .led_period = 30,
    .radios = radios_dual, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_outdoor,
    .os = {6, 4, 2}, .boot = {4, 2, 0}, .os_min = {6, 4, 0}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {0, 0}, .word_4416 = 0x01000000,
};
// Shares ports, LEDs and GPIO lines with VN-577 but has the MU-MIMO 5 GHz radio where that model
// has the plain one. The negative thermal value is why those arrays are signed.
constexpr model_spec vn_587 = {
    .model = "VN-587", .board = false, .outdoor = 1,
    .flags = production | AP_FLAG_QCA | AP_FLAG_WPA3 | AP_FLAG_AES_GCM | AP_FLAG_MBO |
             AP_FLAG_ILI | AP_FLAG_SIGNED_IMAGES | AP_FLAG_FACTORY_CERT | flag_bit_21 |
             flag_bit_15,
    .flags2 = production2 | flag2_bit_26 | flag2_bit_24 | flag2_bit_23 | AP_FLAG2_11AX |
              AP_FLAG2_11MC | AP_FLAG2_PRECISE_RADAR | AP_FLAG2_VELTSPAN,
    .reg_id = "Q9VRNVN587", .reg_model = "VRNO0587", .rssi_meter = 1, .ext_antenna = true,
    .ram_mib = 256, .tx_power = {1680, 1686, 1692}, .thermal = {-3, 32}, .thermal_alt = {},
    .word_156 = 0,
    .flash = layout_default, .gpios = gpios_outdoor, .leds = leds_outdoor, .led_period = 30,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_outdoor,
    .os = {6, 4, 3}, .boot = {4, 2, 0}, .os_min = {6, 4, 1}, .machine_boot_type = 25,
    .usb_word = 1, .jumbo_frames = false, .word_4404 = {0, 1}, .word_4416 = 0x01000000,
};
// Differs from the other outdoor models in its bonded ports, so its radios name "bond0" and there
// is no eth2 entry. Its oldest and current releases are equal, which makes os_req and os_req2 the
// same.
constexpr model_spec vn_677 = {
    .model = "VN-677", .board = false, .outdoor = 1,
    .flags = production | AP_FLAG_QCA | AP_FLAG_WPA3 | AP_FLAG_AES_GCM | AP_FLAG_MBO |
             AP_FLAG_SIGNED_IMAGES | AP_FLAG_FACTORY_CERT | flag_bit_21,
    .flags2 = production2 | flag2_bit_26 | flag2_bit_25 | flag2_bit_24 | flag2_bit_18 |
              AP_FLAG2_11AX | AP_FLAG2_PRECISE_RADAR | AP_FLAG2_VELTSPAN,
    .reg_id = "Q9VRNVN677", .reg_model = "VRNO0677", .rssi_meter = 1, .ext_antenna = true,
    .ram_mib = 256, .tx_power = {1686, 1692, 1692}, .thermal = {-3, 32}, .thermal_alt = {},
    .word_156 = 1,
    .flash = layout_default, .gpios = gpios_outdoor, .leds = leds_outdoor, .led_period = 30,
    .radios = radios_dual_mu, .max_ssids = 16, .num_eth_ports = 2, .ports = ports_lacp,
    .os = {6, 4, 3}, .boot = {4, 2, 0}, .os_min = {6, 4, 3}, .machine_boot_type = 27,
    .usb_word = 1, .jumbo_frames = true, .word_4404 = {1, 1}, .word_4416 = 0x01000000,
};

// clang-format on

// Every description; __ap_hw_def takes them in the order of the type list.
constexpr const model_spec *descriptions[] = {
    described(refbrd_a), described(refbrd_b), described(vn_303), described(vn_503),
    described(vn_505),   described(vn_515),   described(vn_535), described(vn_555),
    described(vn_575),   described(vn_577),   described(vn_587), described(vn_677),
};
// Together with record_of() this proves a one-to-one match: each row finds exactly one
// description, and equal counts leave none unused. A new model needs its row, its description and
// an entry in this array.
static_assert(std::size(descriptions) == AP_HW_INFO_COUNT,
              "catalogue/hw_def_table.cpp: one description for each APDESC_AP_TYPE_HW row of "
              "include/apdesc_ap_types.def");

// The record of the model of an APDESC_AP_TYPE_HW row.
consteval ap_hw_info record_of(std::string_view model)
{
    // The scan goes on after a match instead of returning, since only a full pass can show that a
    // second description names the same model.
    const model_spec *found = nullptr;
    for (const model_spec *d : descriptions) {
        // The string_view operand makes this a comparison of text, not of pointers, and case
        // counts.
        if (d->model != model)
            continue;
        // Without this test the later of two descriptions would win unnoticed.
        if (found != nullptr)
            two_descriptions_for(model);
        found = d;
    }
    if (found == nullptr) {
        no_description_for(model);
        return {};
    }
    // The description is expanded only now, once it is known to be the single match, and the
    // finished record becomes the array element for that row. The order of descriptions therefore
    // has no effect on the table.
    return make_record(*found);
}

} // namespace

// Records are looked up by scanning in this order: ascending AP type.
constinit ap_hw_info __ap_hw_def[AP_HW_INFO_COUNT] = {
#define APDESC_AP_TYPE(name)
#define APDESC_AP_TYPE_HW(name) record_of(name),
#include "apdesc_ap_types.def"
#undef APDESC_AP_TYPE
#undef APDESC_AP_TYPE_HW
};

// Zero at load; kept for the programs that read it. The library leaves it alone.
ap_hw_info *this_ap_hw_info = nullptr;
