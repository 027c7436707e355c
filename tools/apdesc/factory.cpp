/*
 * Collects the factory values of a unit, fills in defaults, checks them and lays them out as the
 * image of its manufacturing partition, either a TLV inventory or a fixed-offset legacy record.
 * The values travel in one FactoryValues, where an empty string means "not given". The order
 * matters: values are assigned, then checked for fit with the model, then completed, then
 * validated, and only then laid out. Completing fills every field, so a fit check made after it
 * would reject every legacy model, and the layout code relies on the lengths validated before it.
 */
#include "factory.hpp"

#include <cstdio>
#include <cstdlib>

#include "image.hpp"
#include "internal/legacy_record.hpp"
#include "output.hpp"

namespace apdesc::tool {
namespace {

namespace legacy = apdesc::legacy;

// One row per value, found by key when an assignment is parsed and by member pointer when an error
// message needs a name.
constexpr FactoryKey key_table[] = {
    {"serial", "--serial", &FactoryValues::serial},
    {"wired-mac", "--mac", &FactoryValues::mac},
    {"service-tag", "--service-tag", &FactoryValues::service_tag},
    {"assembly", "--assembly", &FactoryValues::assembly},
    {"major-rev", "--major-rev", &FactoryValues::major_rev},
    {"minor-rev", "--minor-rev", &FactoryValues::minor_rev},
    {"max-eirp", "--eirp", &FactoryValues::eirp},
    {"fips", "--fips", &FactoryValues::fips},
};

// Gives the name the user typed, the option or the KEY, so that an error points at the right part
// of the command line.
const char *name_of(std::string FactoryValues::*field, bool option)
{
    for (const auto &k : key_table)
        if (k.field == field)
            return option ? k.option : k.key;
    return "";
}

// `fmt` must take exactly one int.
std::string numbered(const char *fmt, int32_t type)
{
    return printf_text(fmt, static_cast<int>(type));
}

// Maximum EIRP per radio of the base set, in dBm, as the factory stores it.
std::string default_eirp(const ap_hw_info &hw)
{
    std::vector<std::string> values;
    // Bounded by the array size as well as by num_radios, so a larger count cannot read past the
    // radios. One 2.4 GHz and one 5 GHz radio give "24:27".
    for (int32_t i = 0; i < hw.num_radios && i < AP_MAX_RADIOS; ++i)
        values.push_back(hw.radios[i].band == AP_BAND_2GHZ   ? "24"
                         : hw.radios[i].band == AP_BAND_5GHZ ? "27"
                                                             : "20");
    return values.empty() ? "20" : join(values, ":");
}

// Every field between colons must be a number: "24:27" passes, while "24:" fails on its empty last
// field.
void check_eirp(const char *name, const std::string &eirp)
{
    size_t start = 0;
    while (true) {
        size_t end = eirp.find(':', start);
        std::string field = eirp.substr(start, end == std::string::npos ? end : end - start);
        char *stop = nullptr;
        // The empty test comes first because strtol would stop at the terminator of an empty field
        // and let it pass. The comma makes strtol set `stop` before it is read; anything left
        // unparsed, as in "24x", is an error.
        if (field.empty() || (std::strtol(field.c_str(), &stop, 10), *stop != '\0'))
            throw UsageError(std::string(name) + " " + in_quotes(eirp) +
                             ": decimal numbers separated by ':' expected");
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

void check_text(const char *name, const std::string &v, size_t max)
{
    if (v.empty())
        throw UsageError(std::string(name) + ": empty value");
    if (v.size() > max)
        throw UsageError(std::string(name) + " " + in_quotes(v) + ": at most " +
                         std::to_string(max) + " characters");
}

// A view without the terminating NUL; `s` must outlive it.
std::span<const uint8_t> text_bytes(const std::string &s)
{
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

// The factory inventory: base card 0 and CPU card 1 under it.
std::vector<uint8_t> inventory_partition(const FactoryValues &f, uint32_t size,
                                         const std::string &country_record)
{
    std::vector<uint8_t> part(size, 0xFF);
    Store store(part);
    std::vector<uint8_t> mac = parse_value(INVENT_TLV_WIRED_MAC, f.mac, true);
    store.set_card(base_card, INVENT_CARD_BASE, INVENT_NO_PARENT);
    store.add_tlv(base_card, INVENT_TLV_WIRED_MAC, mac);
    store.add_tlv(base_card, INVENT_TLV_SERIAL, text_bytes(f.serial));
    store.add_tlv(base_card, INVENT_TLV_SERVICE_TAG, text_bytes(f.service_tag));
    store.add_tlv(base_card, INVENT_TLV_MAX_EIRP, text_bytes(f.eirp));
    store.add_tlv(base_card, INVENT_TLV_FIPS, text_bytes(f.fips));
    // Without a country record the TLV is left out altogether rather than written empty.
    if (!country_record.empty())
        store.add_tlv(base_card, INVENT_TLV_COUNTRY, text_bytes(country_record));
    store.set_card(cpu_card, INVENT_CARD_CPU, base_card);
    store.add_tlv(cpu_card, INVENT_TLV_ASSEMBLY, text_bytes(f.assembly));
    store.add_tlv(cpu_card, INVENT_TLV_MAJOR_REV, text_bytes(f.major_rev));
    store.add_tlv(cpu_card, INVENT_TLV_MINOR_REV, text_bytes(f.minor_rev));
    std::vector<uint8_t> saved = store.save();
    // The store saves its image over a buffer of the partition's size; what
    // follows the image stays erased.
    ImageReport r = check_image(saved);
    // Verified before it is returned, so an image that fails the check never reaches the caller.
    if (!r.ok())
        throw Failure("the factory inventory does not verify: " + r.problem());
    std::copy(saved.begin(), saved.begin() + r.length, part.begin());
    return part;
}

// The legacy record: revisions, MAC address and serial number at fixed
// offsets, shorter texts padded with NUL bytes.
std::vector<uint8_t> legacy_partition(const FactoryValues &f, uint32_t size)
{
    std::vector<uint8_t> part(size, 0xFF);
    // Zeroed first because `put` writes only the characters of a text; this is what pads the
    // shorter ones. Bytes after the record stay 0xFF.
    std::fill_n(part.begin(), legacy::record_size, uint8_t{0});
    // Copies the whole string without a limit of its own: check_factory_values has to have held it
    // to the size of its field.
    auto put = [&](size_t at, const std::string &s) {
        std::copy(s.begin(), s.end(), part.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(legacy::major_rev_at, f.major_rev);
    put(legacy::minor_rev_at, f.minor_rev);
    std::vector<uint8_t> mac = parse_value(INVENT_TLV_WIRED_MAC, f.mac, true);
    std::copy(mac.begin(), mac.end(), part.begin() + legacy::mac_at);
    put(legacy::serial_at, f.serial);
    return part;
}

} // namespace

std::span<const FactoryKey> factory_keys()
{
    return key_table;
}

// Splits at the first '=', so a value may itself contain one: "serial=A=B" sets serial to "A=B".
void assign_factory_value(FactoryValues &v, const std::string &assignment)
{
    size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError(in_quotes(assignment) + ": KEY=VALUE expected");
    const std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
    for (const auto &k : key_table) {
        if (key != k.key)
            continue;
        // An empty value would look like one not given, and a second assignment of the key would
        // go unnoticed.
        if (value.empty())
            throw UsageError(key + ": empty value");
        if (!(v.*k.field).empty())
            throw UsageError(key + " given twice");
        v.*k.field = value;
        return;
    }
    std::vector<std::string> keys;
    for (const auto &k : key_table)
        keys.push_back(k.key);
    // An unknown name exits with 1, unlike a malformed assignment, which exits with 2.
    throw Failure("unknown factory value " + in_quotes(key) + " (one of " + join(keys, ", ") + ")");
}

// Rejects values the user gave that a legacy record cannot hold. Serial, MAC address and revisions
// fit both formats and are not looked at.
void check_factory_values_fit(const FactoryValues &v, const char *model, bool tlv, bool option)
{
    if (tlv)
        return;
    for (auto field : {&FactoryValues::service_tag, &FactoryValues::assembly, &FactoryValues::eirp,
                       &FactoryValues::fips})
        if (!(v.*field).empty())
            throw UsageError(std::string(name_of(field, option)) + ": model " + model +
                             " keeps a legacy manufacturing record, which has no place for it");
}

// Fills only what is still empty. Type 7 gets serial VN0070001, service tag SVN0070001 and MAC
// address 02:56:4e:00:07:01. The serial is set before the service tag, which is derived from it,
// also when the user gave the serial.
void complete_factory_values(FactoryValues &f, int32_t type, const ap_hw_info &hw)
{
    auto set = [](std::string &v, const std::string &def) {
        if (v.empty())
            v = def;
    };
    set(f.serial, numbered("VN%03d0001", type));
    set(f.mac, numbered("02:56:4e:00:%02x:01", type & 0xFF));
    set(f.service_tag, "S" + f.serial);
    set(f.assembly, numbered("2010%03d-01", type));
    set(f.major_rev, "01");
    set(f.minor_rev, "A0");
    set(f.eirp, default_eirp(hw));
    set(f.fips, "no");
}

// Expects completed values, since empty ones are refused. `tlv` selects the length limits, and `f`
// is changed: its MAC address is rewritten in uniform notation.
void check_factory_values(FactoryValues &f, bool tlv, bool option, bool force)
{
    auto name = [option](std::string FactoryValues::*field) { return name_of(field, option); };
    check_identifier(name(&FactoryValues::serial), f.serial,
                     tlv ? max_serial_chars : legacy::serial_size);
    std::vector<uint8_t> mac;
    // Parsed again only to replace the message with one that names the option or key and shows the
    // expected form.
    try {
        mac = parse_value(INVENT_TLV_WIRED_MAC, f.mac, true);
    } catch (const UsageError &) {
        throw UsageError(std::string(name(&FactoryValues::mac)) + " " + in_quotes(f.mac) +
                         ": a MAC address of six bytes (02:56:4e:00:00:01) expected");
    }
    check_mac_use(name(&FactoryValues::mac), mac, force);
    // Written, printed and compared with what flash reads back in one form.
    f.mac = mac_text(mac);
    const size_t rev_room = tlv ? INVENT_MAX_TLV_DATA : legacy::rev_size;
    check_text(name(&FactoryValues::major_rev), f.major_rev, rev_room);
    check_text(name(&FactoryValues::minor_rev), f.minor_rev, rev_room);
    // The remaining values have no place in a legacy record; there they hold unused defaults.
    if (!tlv)
        return;
    check_identifier(name(&FactoryValues::service_tag), f.service_tag, INVENT_MAX_TLV_DATA);
    check_identifier(name(&FactoryValues::assembly), f.assembly, INVENT_MAX_TLV_DATA);
    check_text(name(&FactoryValues::eirp), f.eirp, INVENT_MAX_TLV_DATA);
    check_eirp(name(&FactoryValues::eirp), f.eirp);
    check_text(name(&FactoryValues::fips), f.fips, INVENT_MAX_TLV_DATA);
}

// `country_record` counts only for an inventory; the legacy layout ignores it.
std::vector<uint8_t> factory_partition(const FactoryValues &v, bool tlv, uint32_t size,
                                       const std::string &country_record)
{
    return tlv ? inventory_partition(v, size, country_record) : legacy_partition(v, size);
}

// `plan` is called with the contents write_partition_locked hands over, so the new image can be
// decided from those rather than from an earlier read.
Written write_mfg(const Context &ctx, const ap_flash_partition &part,
                  const std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> &plan)
{
    return write_partition_locked(ctx, part, [&](const std::vector<uint8_t> &current) {
        PlannedWrite pw;
        pw.image = plan(current);
        pw.factory = true;
        return pw;
    });
}

} // namespace apdesc::tool
