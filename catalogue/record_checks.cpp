// Checks of hardware definition records; see record_checks.hpp.
#include "catalogue/record_checks.hpp"

#include <regex.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "internal/format.hpp"
#include "apdesc_ap_type_counts.h"

namespace apdesc::checks {
namespace {

using problems = std::vector<std::string>;

// Pads to eight hex digits, so 0x40000 prints as 0x00040000; a larger value widens the text, up to
// sixteen digits.
std::string hex(uint64_t v)
{
    char buf[24];
    // The literal's size includes its terminator, 19 bytes in all, so the widest 64-bit value fits
    // in the 24.
    static_assert(sizeof buf >= sizeof "0xffffffffffffffff");
    apdesc::format_text(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

// Building a std::string from a null pointer is undefined, so names that may be null go through
// here on their way into a message.
std::string text(const char *s)
{
    return s ? s : "(null)";
}

// Sub-band 0 stands for the whole band and is left out of the text: 5 GHz with sub-band 1 gives "5
// GHz sub-band 1", with 0 just "5 GHz". A band code without a name here is printed as its number.
std::string band_text(int32_t band, int32_t subband)
{
    std::string b = band == AP_BAND_2GHZ   ? "2.4 GHz"
                    : band == AP_BAND_5GHZ ? "5 GHz"
                                           : "band " + std::to_string(band);
    return subband == 0 ? b : b + " sub-band " + std::to_string(subband);
}

// Subtracting one flips the lowest set bit and all bits below it, so the AND is zero only if that
// was the sole bit: 0x10000 & 0xffff is 0, but 0x18000 & 0x17fff leaves 0x10000. Zero is refused
// explicitly, which also lets callers divide by a value that passed.
bool power_of_two(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// Whether POSIX regcomp takes the pattern as the flash map compiles it.
bool regex_compiles(const char *pattern)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    // Only a successful regcomp leaves something to free; after a failure the contents of `re` are
    // undefined, hence the early return above.
    regfree(&re);
    return true;
}

// "major.minor.patch", three decimal numbers.
bool version_text(const char *v)
{
    int parts = 0;
    const char *p = v;
    while (true) {
        if (*p < '0' || *p > '9')
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
        ++parts;
        if (*p == '\0')
            return parts == 3;
        if (*p != '.' || parts == 3)
            return false;
        ++p;
    }
}

// Ranges of channels, each lo <= hi, ascending and apart.
void check_ranges(const ap_chan_range *ranges, uint32_t n, const std::string &what, problems &out)
{
    // Comparing each range with its predecessor is enough: if no range runs backwards and each
    // starts above the end of the one before, the whole list ascends without overlap. Both ends
    // are inclusive, so 1-11 followed by 12-13 passes, while 1-11 followed by 11-13 is reported.
    for (uint32_t i = 0; i < n; ++i) {
        if (ranges[i].lo > ranges[i].hi)
            out.push_back(what + " range " + std::to_string(ranges[i].lo) + "-" +
                          std::to_string(ranges[i].hi) + " runs backwards");
        if (i > 0 && ranges[i].lo <= ranges[i - 1].hi)
            out.push_back(what + " ranges " + std::to_string(ranges[i - 1].lo) + "-" +
                          std::to_string(ranges[i - 1].hi) + " and " +
                          std::to_string(ranges[i].lo) + "-" + std::to_string(ranges[i].hi) +
                          " are out of order or overlap");
    }
}

// Two inclusive ranges share a channel when each starts no later than the other ends: 36-64 and
// 64-100 meet at 64, while 36-64 and 100-144 do not, as 100 > 64. A radio with no ranges overlaps
// nothing.
bool ranges_overlap(const ap_radio_hw_info &a, const ap_radio_hw_info &b)
{
    for (uint32_t i = 0; i < a.num_chan_ranges; ++i)
        for (uint32_t j = 0; j < b.num_chan_ranges; ++j)
            if (a.chan_ranges[i].lo <= b.chan_ranges[j].hi &&
                b.chan_ranges[j].lo <= a.chan_ranges[i].hi)
                return true;
    return false;
}

// One radio set: the first `n` radios of `set`.
void check_radio_set(const ap_radio_hw_info *set, size_t n, const std::string &where, problems &out)
{
    // The caller passes an `n` already clamped to the array size. `where` is put in front of each
    // message, empty for the record's own radios and naming the mode for those of an operating
    // mode.
    for (size_t i = 0; i < n; ++i) {
        const ap_radio_hw_info &r = set[i];
        std::string what =
            where + "radio " + std::to_string(i) + " (" + band_text(r.band, r.subband) + ")";
        // Sub-band 0 means the radio covers its whole band and needs no ranges; any other sub-band
        // is defined by its ranges and must have some.
        if (r.subband != 0) {
            if (r.num_chan_ranges == 0 || r.chan_ranges == nullptr)
                out.push_back(what + ": a sub-band without channel ranges accepts no channel");
        } else if (r.num_chan_ranges != 0) {
            out.push_back(what + ": channel ranges on a radio that covers its whole band, "
                                 "which nothing reads");
        }
        if (r.chan_ranges != nullptr) {
            check_ranges(r.chan_ranges, r.num_chan_ranges, what + ": channel", out);
            for (uint32_t k = 0; k < r.num_chan_ranges; ++k) {
                const ap_chan_range &c = r.chan_ranges[k];
                // One end decides: a 2.4 GHz range must end at or below MAX_24GHZ_CHANNEL, a 5 GHz
                // range must start above it. The other end follows as long as the range does not
                // run backwards, which check_ranges reports. Other bands have no limit here.
                bool in_band = r.band == AP_BAND_2GHZ   ? c.hi <= MAX_24GHZ_CHANNEL
                               : r.band == AP_BAND_5GHZ ? c.lo > MAX_24GHZ_CHANNEL
                                                        : true;
                if (!in_band)
                    out.push_back(what + ": channels " + std::to_string(c.lo) + "-" +
                                  std::to_string(c.hi) + " lie outside its band");
            }
        }
        if (r.scan_ranges != nullptr)
            check_ranges(r.scan_ranges->ranges, r.scan_ranges->count, what + ": scan", out);
        bool vht = (r.vht_caps & AP_VHT_CAP_VHT) != 0;
        if ((r.vht_caps & AP_VHT_CAP_MUMIMO) != 0 && !vht)
            out.push_back(what + ": MU-MIMO without VHT");
        // The VHT bit and the stream count must agree both ways: streams without the bit are
        // reported, and so is the bit with zero streams.
        if (vht != (r.vht_streams != 0))
            out.push_back(what + ": " + std::to_string(r.vht_streams) + " VHT streams, VHT " +
                          (vht ? "supported" : "not supported"));
        // Looking only at earlier radios visits each pair once. Radios on different bands cannot
        // clash; on the same band they need different sub-bands whose ranges stay apart.
        for (size_t j = 0; j < i; ++j) {
            const ap_radio_hw_info &o = set[j];
            if (o.band != r.band)
                continue;
            if (o.subband == r.subband)
                out.push_back(where + "radios " + std::to_string(j) + " and " + std::to_string(i) +
                              " both cover " + band_text(r.band, r.subband) +
                              ": the channel checks find only the last");
            else if (ranges_overlap(o, r))
                out.push_back(where + "radios " + std::to_string(j) + " and " + std::to_string(i) +
                              ": the channel ranges of their sub-bands overlap");
        }
    }
}

// What the radios of a record can do, gathered over its own set and the sets of its operating
// modes, for check_flags to hold the flags against.
struct radio_summary {
    bool any_5g = false, any_6g_candidate = false, any_ht = false, any_mumimo = false;
};

// Only ever turns fields on, so repeated calls with the same `s` add up. A capability found in
// just one operating mode therefore counts for the whole record.
void summarise(const ap_radio_hw_info *set, size_t n, radio_summary &s)
{
    for (size_t i = 0; i < n; ++i) {
        s.any_5g |= set[i].band == AP_BAND_5GHZ;
        // The format names 2.4 GHz, 5 GHz and band 2; any other code may be
        // a 6 GHz radio.
        s.any_6g_candidate |= set[i].band != AP_BAND_2GHZ && set[i].band != AP_BAND_5GHZ &&
                              set[i].band != AP_BAND_NONE;
        s.any_ht |= (set[i].ht_caps & AP_HT_CAP_HT) != 0;
        s.any_mumimo |= (set[i].vht_caps & AP_VHT_CAP_MUMIMO) != 0;
    }
}

void check_lines(const ap_hw_info &rec, problems &out)
{
    // record_problems reports a count out of range; clamping it here keeps the loops inside the
    // fixed arrays, and a negative count becomes 0.
    size_t ngpio = std::clamp<int32_t>(rec.num_gpios, 0, AP_MAX_GPIOS);
    size_t nled = std::clamp<int32_t>(rec.num_leds, 0, AP_MAX_LEDS);
    // A line may carry a function and its "-off" counterpart (the watchdog
    // and its disable); any other sharing gives the line two jobs.
    auto same_job = [](std::string_view a, std::string_view b) {
        // The size test comes first, so both substr calls stay in range: "watchdog-off" has 12
        // characters, "watchdog" 8, and the remaining 4 must be "-off". The caller tries both
        // orders because either entry may be listed first.
        auto off = [](std::string_view x, std::string_view y) {
            return x.size() == y.size() + 4 && x.substr(0, y.size()) == y &&
                   x.substr(y.size()) == "-off";
        };
        return off(a, b) || off(b, a);
    };
    for (size_t i = 0; i < ngpio; ++i) {
        const ap_gpio_entry &g = rec.gpios[i];
        if (g.name == nullptr) {
            out.push_back("GPIO slot " + std::to_string(i) + " has no name");
            continue;
        }
        for (size_t j = 0; j < i; ++j) {
            const ap_gpio_entry &o = rec.gpios[j];
            // An unnamed slot was reported on its own turn, and strcmp must not be given a null.
            if (o.name == nullptr)
                continue;
            // A repeated name is reported as such even when the line is the same too, so one pair
            // of entries yields one message.
            if (std::strcmp(o.name, g.name) == 0)
                out.push_back("GPIO " + text(g.name) + " is listed twice");
            else if (o.line == g.line && !same_job(o.name, g.name))
                out.push_back("GPIO line " + std::to_string(g.line) +
                              " has two jobs: " + text(o.name) + " and " + text(g.name));
        }
    }
    for (size_t i = 0; i < nled; ++i) {
        const ap_led_entry &l = rec.leds[i];
        std::string what = "LED " + text(l.name);
        for (size_t j = 0; j < i; ++j)
            if (l.name && rec.leds[j].name && std::strcmp(l.name, rec.leds[j].name) == 0)
                out.push_back(what + " is listed twice");
        // `kind` tells which member of the union `u` is in use: `modes` for registers, `gpio` for
        // a GPIO LED. Each branch must leave the loop body before the line number is read below,
        // or mode data would be taken for a line.
        if (l.kind == AP_LED_KIND_REGISTER) {
            if (l.num_modes == 0 || l.num_modes > AP_MAX_LED_MODES)
                out.push_back(what + ": " + std::to_string(l.num_modes) + " modes, not 1 to " +
                              std::to_string(AP_MAX_LED_MODES));
            // Bounded by the array as well as by the count, since a count that is too large has
            // been reported but not corrected.
            for (uint32_t m = 0; m < l.num_modes && m < AP_MAX_LED_MODES; ++m)
                if (l.u.modes[m].name == nullptr ||
                    l.u.modes[m].num_actions > std::size(l.u.modes[m].actions))
                    out.push_back(what + ": mode " + std::to_string(m) +
                                  " has no name or too many actions");
            continue;
        }
        if (l.kind != AP_LED_KIND_GPIO) {
            out.push_back(what + ": kind " + std::to_string(l.kind) + " is neither GPIO (" +
                          std::to_string(AP_LED_KIND_GPIO) + ") nor registers (" +
                          std::to_string(AP_LED_KIND_REGISTER) + ")");
            continue;
        }
        // An LED's line must be its own: unlike two GPIO entries, an LED gets no exception for an
        // "-off" counterpart.
        int32_t line = l.u.gpio.line;
        for (size_t g = 0; g < ngpio; ++g)
            if (rec.gpios[g].line == line)
                out.push_back("GPIO line " + std::to_string(line) + " has two jobs: " + what +
                              " and GPIO " + text(rec.gpios[g].name));
        // The other LED's kind has to be tested before its `u.gpio`, which holds a line only for a
        // GPIO LED.
        for (size_t j = 0; j < i; ++j)
            if (rec.leds[j].kind == AP_LED_KIND_GPIO && rec.leds[j].u.gpio.line == line)
                out.push_back("GPIO line " + std::to_string(line) + " has two jobs: LED " +
                              text(rec.leds[j].name) + " and " + what);
    }
}

void check_ports(const ap_hw_info &rec, problems &out)
{
    // The port list ends at the first entry without an interface name, or at the end of the array;
    // entries after a gap are not looked at.
    size_t used = 0;
    while (used < AP_MAX_PORTS && rec.ports[used].ifname != nullptr)
        ++used;
    // The test for less than 1 comes first, so the cast never sees a negative count.
    if (rec.num_eth_ports < 1 || static_cast<size_t>(rec.num_eth_ports) > used)
        out.push_back(std::to_string(rec.num_eth_ports) + " Ethernet ports, but " +
                      std::to_string(used) + " port entries");
    for (size_t p = 0; p < used; ++p) {
        // Ethernet ports must form the front of the list, num_eth_ports long. With a count of 2
        // and three entries, ports 0 and 1 must be Ethernet and port 2 must not. std::max turns a
        // negative count into 0; cast directly it would become huge and make every port count as
        // Ethernet.
        bool ethernet = p < static_cast<size_t>(std::max(rec.num_eth_ports, 0));
        if ((rec.ports[p].kind == AP_PORT_KIND_ETHERNET) != ethernet)
            out.push_back("port " + text(rec.ports[p].ifname) + " is " +
                          (ethernet ? "not Ethernet, but among the leading Ethernet ports"
                                    : "Ethernet, but after the leading Ethernet ports"));
    }
    // The aggregation flag is looked for on the second entry, which is an Ethernet port only if
    // the record counts at least two of them.
    if (used > 1 && (rec.ports[1].flags & AP_PORT_FLAG_LACP) != 0 && rec.num_eth_ports < 2)
        out.push_back("link aggregation on port " + text(rec.ports[1].ifname) +
                      ", which is no Ethernet port");
    bool other_port = false;
    for (size_t p = 0; p < used; ++p)
        other_port |= rec.ports[p].kind != AP_PORT_KIND_ETHERNET;
    if ((rec.flags2 & AP_FLAG2_USB_ENET) != 0 && !other_port)
        out.push_back("flags2 say USB Ethernet, but no port entry is the USB adapter "
                      "(a port of another kind)");
}

void check_flags(const ap_hw_info &rec, const radio_summary &s, problems &out)
{
    // The mask keeps just the family bits. None set is allowed, one set names the family, and two
    // or more contradict each other.
    uint32_t family = rec.flags & AP_FLAG_OPMODE_FAMILY;
    if (family != 0 && !power_of_two(family))
        out.push_back("flags name more than one operating-mode family (RSDB, dual 5 GHz, "
                      "tri-radio)");
    if ((rec.flags & AP_FLAG_TRI_RADIO) != 0 && rec.num_radios != 3)
        out.push_back("flags say tri-radio, but the record has " + std::to_string(rec.num_radios) +
                      " radios");
    if ((rec.flags & (AP_FLAG_DUAL5G | AP_FLAG_RSDB)) != 0 && rec.num_radios < 2)
        out.push_back("flags name a dual-radio operating-mode family, but the record has " +
                      std::to_string(rec.num_radios) + " radio");
    // Dynamic mode change, like a table of operating modes further down, makes sense only within a
    // family, so it needs one of the family bits.
    if ((rec.flags & AP_FLAG_DYNAMIC_MODE) != 0 && family == 0)
        out.push_back("flags say dynamic mode change, but name no operating-mode family");
    if ((rec.flags & AP_FLAG_QCA) != 0 && (rec.flags & AP_FLAG_BRCM) != 0)
        out.push_back("flags say both QCA-based and Broadcom-based");
    // The capability checks from here on use the summary, so a radio that appears only in an
    // operating mode is enough to justify a flag.
    if ((rec.flags & AP_FLAG_6G) != 0 && !s.any_6g_candidate)
        out.push_back("flags say 6 GHz capable, but no radio is a 6 GHz radio");
    if ((rec.flags2 & AP_FLAG2_PRECISE_RADAR) != 0 && !s.any_5g)
        out.push_back("flags2 say precise radar frequency, but no radio is a 5 GHz radio");
    if ((rec.flags2 & AP_FLAG2_MUMIMO_AMSDU_WAR) != 0 && !s.any_mumimo)
        out.push_back("flags2 ask for the MU-MIMO A-MSDU workaround, but no radio has MU-MIMO");
    if ((rec.flags2 & AP_FLAG2_11AX) != 0 && !s.any_ht)
        out.push_back("flags2 say 802.11ax, but no radio supports HT");
    if (rec.num_opmodes > 0 && family == 0)
        out.push_back("operating modes, but flags name no operating-mode family");
}

bool has_radio(const ap_hw_info &rec, int32_t band, int32_t subband)
{
    // The radio sets of the operating modes have no count of their own; num_radios applies to them
    // as well.
    size_t n = std::clamp<int32_t>(rec.num_radios, 0, AP_MAX_RADIOS);
    auto in = [&](const ap_radio_hw_info *set) {
        return std::any_of(set, set + n, [&](const ap_radio_hw_info &r) {
            return r.band == band && r.subband == subband;
        });
    };
    if (in(rec.radios))
        return true;
    // A sub-band may exist only while some operating mode is active, for instance when a mode
    // splits 5 GHz between two radios, so a miss in the record's own set is not final. A null
    // table or a count of 0 or less skips the loop.
    for (int32_t m = 0; rec.opmodes != nullptr && m < rec.num_opmodes; ++m)
        if (in(rec.opmodes[m].radios))
            return true;
    return false;
}

} // namespace

std::string model_of(const ap_hw_info &rec)
{
    // A type whose name equals that of AP_TYPE_UNKNOWN would make messages about different records
    // look alike, so the number is shown instead, as in "AP type 999".
    const char *name = getApString(rec.ap_type);
    if (rec.ap_type == AP_TYPE_UNKNOWN || std::strcmp(name, getApString(AP_TYPE_UNKNOWN)) == 0)
        return "AP type " + std::to_string(rec.ap_type);
    return name;
}

// The messages name the partition but neither the variant nor the model; record_problems puts
// those in front.
std::vector<std::string> flash_variant_problems(const ap_flash_variant &v)
{
    problems out;
    if (v.flash_size == 0)
        out.push_back("no flash size");
    if (v.num_partitions == 0 || v.num_partitions > AP_MAX_PARTITIONS) {
        out.push_back(std::to_string(v.num_partitions) + " partitions, not 1 to " +
                      std::to_string(AP_MAX_PARTITIONS));
        // The count is the bound of every loop below, so nothing further can be checked once it is
        // out of range.
        return out;
    }
    // Holds the named partitions other than "all", for the overlap check after the loop. The
    // pointers refer into `v`, which stays unchanged during the call.
    std::vector<const ap_flash_partition *> placed;
    bool mfg = false;
    for (uint32_t i = 0; i < v.num_partitions; ++i) {
        const ap_flash_partition &p = v.partitions[i];
        if (p.name == nullptr) {
            out.push_back("partition slot " + std::to_string(i) + " has no name");
            continue;
        }
        std::string what = "partition " + text(p.name);
        for (uint32_t j = 0; j < i; ++j)
            if (v.partitions[j].name && std::strcmp(v.partitions[j].name, p.name) == 0)
                out.push_back(what + " is listed twice");
        if (p.device == nullptr)
            out.push_back(what + " has no device");
        if (p.size == 0)
            out.push_back(what + " is empty");
        // The alignment tests divide by the block size, so they run only once it is known to be a
        // power of two and thus not zero.
        if (!power_of_two(p.block_size)) {
            out.push_back(what + ": block size " + hex(p.block_size) + " is no power of two");
        } else {
            if (p.offset % p.block_size != 0)
                out.push_back(what + ": offset " + hex(p.offset) +
                              " is no multiple of its block size " + hex(p.block_size));
            if (p.size % p.block_size != 0)
                out.push_back(what + ": size " + hex(p.size) +
                              " is no multiple of its block size " + hex(p.block_size));
        }
        // Adding in 64 bits avoids a wrap at 32: 0xffff0000 + 0x20000 gives 0x100010000, which is
        // past the flash, where a 32-bit sum would be 0x10000 and could pass.
        if (uint64_t{p.offset} + p.size > v.flash_size)
            out.push_back(what + " (" + hex(p.offset) + " + " + hex(p.size) +
                          ") ends past the flash (" + hex(v.flash_size) + ")");
        if (p.cache_type < AP_CACHE_NONE || p.cache_type > AP_CACHE_WIFI_CLIENT)
            out.push_back(what + ": cache type " + std::to_string(p.cache_type) + " is unknown");
        // Each cache type other than AP_CACHE_NONE may belong to one partition only; any number
        // may have none.
        for (uint32_t j = 0; j < i && p.cache_type != AP_CACHE_NONE; ++j)
            if (v.partitions[j].cache_type == p.cache_type)
                out.push_back(what + ": cache type " + std::to_string(p.cache_type) +
                              " is also that of " + text(v.partitions[j].name));
        if (std::strcmp(p.name, "all") == 0) {
            if (p.offset != 0 || p.size != v.flash_size)
                out.push_back("partition all is not the whole flash");
            continue; // "all" overlaps every other by design
        }
        mfg |= std::strcmp(p.name, "mfg") == 0;
        placed.push_back(&p);
    }
    if (!mfg)
        out.push_back("no partition mfg (the manufacturing data)");
    // Sorted by offset, neighbours suffice to tell whether anything overlaps: a partition reaching
    // into a later one also reaches into the next. Not every pair is named, though: with one at 0
    // of size 0x300 and others of size 0x100 at 0x100 and 0x200, only the first two are reported.
    std::sort(placed.begin(), placed.end(),
              [](const auto *a, const auto *b) { return a->offset < b->offset; });
    for (size_t i = 1; i < placed.size(); ++i)
        if (uint64_t{placed[i - 1]->offset} + placed[i - 1]->size > placed[i]->offset)
            out.push_back("partitions " + text(placed[i - 1]->name) + " and " +
                          text(placed[i]->name) + " overlap");
    // Both the minimum version and the image pattern are optional: null means there is none, while
    // a string that is present must be well formed.
    if (v.min_version != nullptr && !version_text(v.min_version))
        out.push_back("minimum image version \"" + text(v.min_version) +
                      "\" is not three numbers such as 6.4.1");
    if (v.image_regex != nullptr && !regex_compiles(v.image_regex))
        out.push_back("image pattern \"" + text(v.image_regex) + "\" does not compile");
    return out;
}

// The counts are checked first, then each part with its count clamped, so one bad count does not
// hide other mistakes. check_flags has to come after all radio sets have been summarised.
std::vector<std::string> record_problems(const ap_hw_info &rec)
{
    problems out;
    if (rec.num_radios < 1 || rec.num_radios > AP_MAX_RADIOS)
        out.push_back(std::to_string(rec.num_radios) + " radios, not 1 to " +
                      std::to_string(AP_MAX_RADIOS));
    if (rec.num_flash_variants < 1 || rec.num_flash_variants > AP_MAX_FLASH_VARIANTS)
        out.push_back(std::to_string(rec.num_flash_variants) + " flash variants, not 1 to " +
                      std::to_string(AP_MAX_FLASH_VARIANTS));
    if (rec.num_gpios < 0 || rec.num_gpios > AP_MAX_GPIOS)
        out.push_back(std::to_string(rec.num_gpios) + " GPIO lines, not 0 to " +
                      std::to_string(AP_MAX_GPIOS));
    if (rec.num_leds < 0 || rec.num_leds > AP_MAX_LEDS)
        out.push_back(std::to_string(rec.num_leds) + " LEDs, not 0 to " +
                      std::to_string(AP_MAX_LEDS));
    if (rec.outdoor != 0 && rec.outdoor != 1)
        out.push_back("outdoor is " + std::to_string(rec.outdoor) + ", not 0 or 1");
    if (rec.max_ssids == 0)
        out.push_back("no SSID");

    int32_t nvariants = std::clamp<int32_t>(rec.num_flash_variants, 0, AP_MAX_FLASH_VARIANTS);
    for (int32_t k = 0; k < nvariants; ++k) {
        const ap_flash_variant &v = rec.flash_variants[k];
        // Built by appending: GCC 12 at -O3 takes "..." + std::string for an
        // overlapping copy (-Wrestrict).
        std::string where = std::string("flash variant ").append(std::to_string(k));
        where.append(" (").append(text(v.name)).append("): ");
        for (const std::string &p : flash_variant_problems(v))
            out.push_back(where + p);
    }
    if (rec.board_regex != nullptr && !regex_compiles(rec.board_regex))
        out.push_back("board pattern \"" + text(rec.board_regex) + "\" does not compile");

    // This clamped count is used for the record's own radios and for the set of every operating
    // mode.
    size_t nradios = std::clamp<int32_t>(rec.num_radios, 0, AP_MAX_RADIOS);
    radio_summary summary;
    check_radio_set(rec.radios, nradios, "", out);
    summarise(rec.radios, nradios, summary);
    if (rec.num_opmodes > 0 && rec.opmodes == nullptr)
        out.push_back(std::to_string(rec.num_opmodes) + " operating modes, but no table of them");
    // The table hangs off a pointer and has no fixed maximum to clamp to, so num_opmodes must
    // match its real length. Null with a positive count was reported just above and is skipped
    // here.
    for (int32_t m = 0; rec.opmodes != nullptr && m < rec.num_opmodes; ++m) {
        const ap_opmode_info &e = rec.opmodes[m];
        std::string where = "operating mode " + std::to_string(e.opmode) + ": ";
        if (e.opmode < 1 || e.opmode > 7)
            out.push_back(where + "numbers run from 1 to 7");
        for (int32_t j = 0; j < m; ++j)
            if (rec.opmodes[j].opmode == e.opmode)
                out.push_back(where + "listed twice: only the first is found");
        check_radio_set(e.radios, nradios, where, out);
        summarise(e.radios, nradios, summary);
    }

    if (rec.num_chan_lists > 0 && rec.chan_lists == nullptr)
        out.push_back(std::to_string(rec.num_chan_lists) + " channel lists, but no table of them");
    for (int32_t i = 0; rec.chan_lists != nullptr && i < rec.num_chan_lists; ++i) {
        const ap_chan_list &l = rec.chan_lists[i];
        std::string what = "channel list of " + band_text(l.band, l.subband);
        // The list's band and sub-band must both match one radio, in the record's own set or in
        // that of a mode.
        if (!has_radio(rec, l.band, l.subband))
            out.push_back(what + ": no radio covers it");
        if (l.num_chans > 0 && l.chans == nullptr)
            out.push_back(what + ": " + std::to_string(l.num_chans) + " channels, but no list");
        for (int32_t j = 0; j < i; ++j)
            if (rec.chan_lists[j].band == l.band && rec.chan_lists[j].subband == l.subband)
                out.push_back(what + ": listed twice, only the first is found");
    }

    check_lines(rec, out);
    check_ports(rec, out);
    check_flags(rec, summary, out);

    // The model is put in front once at the end, so the checks above need not know it; a message
    // then reads model, place, problem.
    const std::string prefix = model_of(rec) + ": ";
    for (std::string &p : out)
        p.insert(0, prefix);
    return out;
}

std::vector<std::string> table_problems(std::span<const ap_hw_info> records)
{
    problems out;
    for (size_t i = 0; i < records.size(); ++i) {
        const ap_hw_info &rec = records[i];
        std::string model = model_of(rec);
        // An unknown type is reported instead of the order, not along with it. Requiring each type
        // to be strictly greater than the one before also catches two records of the same type.
        if (rec.ap_type <= AP_TYPE_UNKNOWN || rec.ap_type > AP_TYPE_LAST)
            out.push_back(model + ": record " + std::to_string(i) +
                          " has a type the type table does not know, so it is never found");
        else if (i > 0 && rec.ap_type <= records[i - 1].ap_type)
            out.push_back(model + ": record " + std::to_string(i) +
                          " is not in ascending type order after " + model_of(records[i - 1]));
        // The record's own checks run even if its type or position is wrong, so one pass lists
        // everything. The strings belong to a temporary vector and can be moved out.
        for (std::string &p : record_problems(rec))
            out.push_back(std::move(p));
    }
    return out;
}

} // namespace apdesc::checks
