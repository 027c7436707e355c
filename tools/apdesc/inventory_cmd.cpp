// apdesc inventory: inventory images in files and in the running AP's "mfg"
// partition, decoded, listed, edited and written back through the library's
// store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "ap.hpp"
#include "image.hpp"
#include "output.hpp"

namespace apdesc::tool {
namespace {

// The name that stands for the running AP's "mfg" partition.
constexpr const char *mfg_source = "mfg";
// Files larger than this are no inventory image nor a partition dump.
constexpr uintmax_t max_file_size = 16u << 20;

// Where an image comes from and goes to.
struct Source {
    std::string name;
    bool is_mfg = false;
    bool exists = true;
    std::vector<uint8_t> bytes;
    const ap_flash_partition *part = nullptr;
};

std::string source_name(const Source &s)
{
    return s.is_mfg ? "the \"mfg\" partition" : s.name;
}

// The "mfg" partition of the running AP, refused on a model that keeps
// its manufacturing data in the legacy record.
const ap_flash_partition *mfg_partition(const Context &ctx)
{
    RunningAp ap = require_ap(ctx);
    if (!ap_has_tlv_inventory(ap.type))
        throw Failure(std::string("the \"mfg\" partition of ") + ap.model +
                      " holds the legacy manufacturing record, not an inventory image");
    const ap_flash_partition *p = apflash_get_info_by_name("mfg");
    if (p == nullptr)
        throw Failure(std::string("the flash layout of ") + ap.model + " has no \"mfg\" partition");
    return p;
}

Source read_source(const Context &ctx, const std::string &arg, bool must_exist = true)
{
    Source s;
    s.name = arg;
    if (arg == mfg_source) {
        s.is_mfg = true;
        s.part = mfg_partition(ctx);
        s.bytes = read_partition(*s.part);
        return s;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(arg, ec);
    if (ec) {
        if (!must_exist && ec == std::errc::no_such_file_or_directory) {
            s.exists = false;
            return s;
        }
        throw Failure("cannot read " + arg + ": " + ec.message());
    }
    if (size > max_file_size)
        throw Failure(arg + ": " + std::to_string(size) +
                      " bytes, too large for an inventory image");
    std::ifstream in(arg, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        throw Failure("cannot read " + arg + ": " + std::strerror(errno));
    return s;
}

// Writes a file whole or not at all: a temporary file beside it, renamed
// over it once complete.
void write_file(const std::string &path, std::span<const uint8_t> bytes)
{
    std::string tmpl = path + ".apdesc-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(name.data(), path.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(name.data());
        throw Failure("cannot write " + path + ": " + std::strerror(err));
    }
}

// An image loaded into the library's store.
struct Opened {
    Source src;
    ImageReport report;
    std::vector<uint8_t> buffer;
    std::unique_ptr<Store> store;
};

// Reads, checks and loads an image. One that does not verify is refused
// unless `force`; then a wrong CRC is put right in the store's copy so that
// the store reads the records rather than starting from an empty
// inventory. An image without a readable header is refused in any case.
Opened open_image(const Context &ctx, const std::string &arg, bool force)
{
    Opened o;
    o.src = read_source(ctx, arg);
    o.report = check_image(o.src.bytes);
    const std::string name = source_name(o.src);
    if (!o.report.ok()) {
        if (!o.report.decodable)
            throw Failure(name + " holds no inventory image: " + o.report.problem());
        if (!force)
            throw Failure(name + " does not verify: " + o.report.problem() +
                          " (--force reads it anyway)");
        std::fprintf(stderr, "apdesc: warning: %s does not verify: %s; read anyway\n", name.c_str(),
                     o.report.problem().c_str());
    }
    o.buffer = o.src.bytes;
    if (o.buffer.size() < INVENT_MAX_IMAGE_SIZE)
        o.buffer.resize(INVENT_MAX_IMAGE_SIZE, 0xFF);
    if (!o.report.crc_ok)
        fix_crc(o.buffer, o.report.length);
    o.store = std::make_unique<Store>(o.buffer);
    o.store->load();
    return o;
}

// Puts an image saved by the store where it goes. A file that held just an
// image gets just the new one; a partition, or a file holding a partition
// dump, keeps its bytes after the image.
void write_image(const Context &ctx, const Source &dest, uint32_t old_length,
                 std::span<const uint8_t> image)
{
    std::vector<uint8_t> out;
    if (dest.is_mfg || (dest.exists && dest.bytes.size() > old_length && old_length != 0))
        out = dest.bytes;
    if (out.size() < image.size())
        out.resize(image.size(), 0xFF);
    std::copy(image.begin(), image.end(), out.begin());
    if (dest.is_mfg)
        write_partition(ctx, *dest.part, out);
    else
        write_file(dest.name, out);
}

uint16_t parse_card(const std::string &text)
{
    char *end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n >= INVENT_MAX_CARDS)
        throw UsageError("card \"" + text + "\": a card number from 0 to 7 expected");
    return static_cast<uint16_t>(n);
}

// "[CARD:]TYPE", card 0 when none is given.
std::pair<uint16_t, uint16_t> parse_field(const std::string &text)
{
    size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return {parse_card(text.substr(0, colon)), parse_tlv_type(text.substr(colon + 1))};
    return {0, parse_tlv_type(text)};
}

struct TlvEdit {
    uint16_t card, type;
    std::vector<uint8_t> value;
};
struct CardAdd {
    uint16_t card;
    uint8_t type;
    uint16_t parent;
};

// "N:TYPE[:PARENT]"
CardAdd parse_card_add(const std::string &text)
{
    size_t a = text.find(':');
    if (a == std::string::npos)
        throw UsageError("--add-card \"" + text + "\": CARD:TYPE[:PARENT] expected");
    size_t b = text.find(':', a + 1);
    CardAdd add;
    add.card = parse_card(text.substr(0, a));
    add.type = parse_card_type(text.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    add.parent = INVENT_NO_PARENT;
    if (b != std::string::npos && text.substr(b + 1) != "none")
        add.parent = parse_card(text.substr(b + 1));
    return add;
}

std::string card_title(const Card &c)
{
    const Tlv *t = c.find(INVENT_TLV_CARD_TYPE);
    std::string title = "card " + std::to_string(c.number);
    if (t && !t->data.empty())
        title += " (" + card_label(t->data[0]) + ")";
    title += c.parent == INVENT_NO_PARENT ? ", root" : ", under card " + std::to_string(c.parent);
    return title;
}

// What an edit changed, one line each.
std::vector<std::string> changes(const std::vector<Card> &before, const std::vector<Card> &after)
{
    std::vector<std::string> out;
    for (const auto &c : before)
        if (!find_card(after, c.number))
            out.push_back("- " + card_title(c));
    for (const auto &c : after) {
        const Card *old = find_card(before, c.number);
        if (!old) {
            out.push_back("+ " + card_title(c));
        } else if (old->parent != c.parent) {
            out.push_back("~ " + card_title(c));
        }
        std::string where = "card " + std::to_string(c.number) + " ";
        for (const auto &t : c.tlvs) {
            const Tlv *o = old ? old->find(t.type) : nullptr;
            if (!old && t.type == INVENT_TLV_CARD_TYPE)
                continue; // shown with the card
            if (!o)
                out.push_back("+ " + where + tlv_label(t.type) + ": " +
                              format_value(t.type, t.data));
            else if (o->data != t.data)
                out.push_back("~ " + where + tlv_label(t.type) + ": " +
                              format_value(t.type, o->data) + " -> " +
                              format_value(t.type, t.data));
        }
        if (old)
            for (const auto &t : old->tlvs)
                if (!c.find(t.type))
                    out.push_back("- " + where + tlv_label(t.type) + ": " +
                                  format_value(t.type, t.data));
    }
    return out;
}

struct EditOptions {
    std::string source;
    std::vector<std::string> fields;    // set: [CARD:]TYPE=VALUE; rm: [CARD:]TYPE
    std::vector<std::string> add_cards; // set: N:TYPE[:PARENT]
    std::vector<std::string> rm_cards;  // rm: N
    std::string output;
    bool dry_run = false;
    bool force = false;
    bool verbose = false;
};

void edit(const Context &ctx, const EditOptions &opt, bool removing)
{
    // Every argument is parsed before the image is read.
    std::vector<TlvEdit> sets;
    std::vector<std::pair<uint16_t, uint16_t>> removes;
    std::vector<CardAdd> adds;
    std::vector<uint16_t> card_removes;
    for (const auto &f : opt.fields) {
        if (removing) {
            removes.push_back(parse_field(f));
            continue;
        }
        size_t eq = f.find('=');
        if (eq == std::string::npos)
            throw UsageError("\"" + f + "\": [CARD:]TYPE=VALUE expected");
        auto [card, type] = parse_field(f.substr(0, eq));
        sets.push_back({card, type, parse_value(type, f.substr(eq + 1))});
    }
    for (const auto &a : opt.add_cards)
        adds.push_back(parse_card_add(a));
    for (const auto &c : opt.rm_cards)
        card_removes.push_back(parse_card(c));
    if (sets.empty() && removes.empty() && adds.empty() && card_removes.empty())
        throw UsageError(removing ? "nothing to remove: give [CARD:]TYPE or --card N"
                                  : "nothing to set: give [CARD:]TYPE=VALUE or --add-card");

    Source dest;
    if (!opt.output.empty())
        dest = read_source(ctx, opt.output, false);
    Opened o = open_image(ctx, opt.source, opt.force);
    if (opt.output.empty())
        dest = o.src;
    Store &store = *o.store;
    const std::vector<Card> before = store.cards();

    // Checked against the inventory before the store is touched.
    std::set<uint16_t> present, gone(card_removes.begin(), card_removes.end());
    for (const auto &c : before)
        present.insert(c.number);
    for (const auto &a : adds) {
        if (present.count(a.card))
            throw Failure("card " + std::to_string(a.card) + " is already in the inventory");
        present.insert(a.card);
    }
    for (const auto &a : adds)
        if (a.parent != INVENT_NO_PARENT && !present.count(a.parent))
            throw Failure("--add-card " + std::to_string(a.card) + ": no parent card " +
                          std::to_string(a.parent));
    for (const auto &s : sets)
        if (!present.count(s.card))
            throw Failure("card " + std::to_string(s.card) +
                          " is not in the inventory (add it with --add-card " +
                          std::to_string(s.card) + ":TYPE)");
    for (const auto &[card, type] : removes) {
        const Card *c = find_card(before, card);
        if (!c || !c->find(type))
            throw Failure("card " + std::to_string(card) + " holds no " + tlv_label(type) + " TLV");
    }
    for (uint16_t card : card_removes) {
        if (!find_card(before, card))
            throw Failure("card " + std::to_string(card) + " is not in the inventory");
        for (const auto &c : before)
            if (c.parent == card && !gone.count(c.number))
                throw Failure("card " + std::to_string(card) + " has card " +
                              std::to_string(c.number) + " under it; remove that too");
    }

    for (const auto &a : adds)
        store.set_card(a.card, a.type, a.parent);
    for (const auto &s : sets)
        store.add_tlv(s.card, s.type, s.value);
    for (const auto &[card, type] : removes)
        store.remove_tlv(card, type);
    for (uint16_t card : card_removes)
        store.del_card(card);

    const std::vector<Card> after = store.cards();
    std::vector<uint8_t> saved = store.save();
    ImageReport result = check_image(saved);
    if (!result.ok())
        throw Failure("the edited image does not verify: " + result.problem());
    for (const auto &c : changes(before, after))
        line(c, 0);
    if (opt.dry_run || opt.verbose)
        std::fputs(store.listing(true).c_str(), stdout);
    const std::string what = std::to_string(result.length) + "-byte image (CRC " +
                             hex32(result.stored_crc) + ") to " + source_name(dest);
    if (opt.dry_run) {
        line("dry run: would write the " + what + "; nothing written", 0);
        return;
    }
    write_image(ctx, dest, dest.name == o.src.name ? o.report.length : 0,
                std::span(saved).first(result.length));
    line("wrote the " + what, 0);
}

json header_json(const Opened &o)
{
    return {{"source", o.src.is_mfg ? "mfg" : o.src.name},
            {"length", o.report.length},
            {"crc", hex32(o.report.stored_crc)},
            {"verified", o.report.ok()}};
}

void listing(const Context &ctx, const std::string &src, bool tree, bool as_json, bool force)
{
    Opened o = open_image(ctx, src, force);
    if (as_json) {
        json doc = header_json(o);
        doc["cards"] = inventory_json(o.store->cards());
        return print_json(doc);
    }
    std::fputs(o.store->listing(tree).c_str(), stdout);
}

void get(const Context &ctx, const std::string &src, const std::string &field, bool as_json,
         bool force)
{
    auto [card, type] = parse_field(field);
    Opened o = open_image(ctx, src, force);
    std::vector<uint8_t> value;
    if (!o.store->get_tlv(card, type, value))
        throw Failure("invent_get_card_tlv found no " + tlv_label(type) + " TLV on card " +
                      std::to_string(card) + " of " + source_name(o.src));
    if (as_json)
        return print_json({{"card", card},
                           {"type", hex16(type)},
                           {"label", tlv_label(type)},
                           {"value", value_json(type, value)},
                           {"hex", hex_bytes(value)}});
    std::printf("%s\n", format_value(type, value).c_str());
}

void verify(const Context &ctx, const std::string &src, bool as_json)
{
    Source s = read_source(ctx, src);
    ImageReport r = check_image(s.bytes);
    if (as_json) {
        json checks = json::array();
        for (const auto &c : r.checks)
            checks.push_back({{"name", c.name}, {"ok", c.ok}, {"detail", c.detail}});
        print_json({{"source", s.is_mfg ? "mfg" : s.name},
                    {"size", s.bytes.size()},
                    {"ok", r.ok()},
                    {"length", r.length},
                    {"stored_crc", hex32(r.stored_crc)},
                    {"computed_crc", hex32(r.computed_crc)},
                    {"checks", checks}});
    } else {
        heading("Inventory image in " + source_name(s) + ", " + std::to_string(s.bytes.size()) +
                " bytes");
        Table t({"CHECK", "RESULT", "DETAIL"});
        for (const auto &c : r.checks)
            t.row({c.name, c.ok ? "ok" : "FAILED", c.detail});
        t.print();
    }
    if (!r.ok())
        throw Failure(source_name(s) + " does not verify: " + r.problem());
}

void copy(const Context &ctx, const std::string &from, const std::string &to, bool force)
{
    Source dest = read_source(ctx, to, false);
    Opened o = open_image(ctx, from, force);
    std::vector<uint8_t> saved = o.store->save();
    ImageReport result = check_image(saved);
    if (!result.ok())
        throw Failure("the store's image does not verify: " + result.problem());
    write_image(ctx, dest, 0, std::span(saved).first(result.length));
    line("wrote the " + std::to_string(result.length) + "-byte image (CRC " +
             hex32(result.stored_crc) + ") of " + source_name(o.src) + " to " + source_name(dest),
         0);
}

// The vocabulary the edits accept: TLV types with their kinds, card types.
void types(bool as_json)
{
    json tlvs = json::array(), cards = json::array();
    Table t({"TYPE", "NAME", "LABEL", "KIND"});
    for (const auto &ty : tlv_types()) {
        tlvs.push_back({{"type", hex16(ty.code)},
                        {"name", ty.key},
                        {"label", ty.label},
                        {"kind", kind_name(ty.kind)}});
        t.row({hex16(ty.code), ty.key, ty.label,
               std::string(kind_name(ty.kind)) +
                   (find_tlv_type(ty.code) != &ty ? " (never found: 0x0108 is Radio 5G SN)" : "")});
    }
    Table c({"CODE", "CARD TYPE"});
    for (const auto &ct : card_types()) {
        cards.push_back({{"code", ct.code}, {"label", ct.label}});
        char code[8];
        std::snprintf(code, sizeof code, "0x%02x", ct.code);
        c.row({code, ct.label});
    }
    if (as_json)
        return print_json({{"tlv_types", tlvs}, {"card_types", cards}});
    heading("TLV types");
    t.print();
    heading("Card types");
    c.print();
}

} // namespace

void add_inventory_commands(CLI::App &app, Context &ctx)
{
    CLI::App *inv = app.add_subcommand(
        "inventory", "Inventory images in files or in the running AP's \"mfg\" partition");
    inv->require_subcommand(1);
    inv->footer("SOURCE is a file, or \"mfg\" for the running AP's partition (./mfg for a file "
                "of that name).\nTYPE is a name (serial, wired-mac, max-eirp, ...), a label "
                "(\"Wired MAC\") or a number (0x0103).");

    struct ReadOptions {
        std::string source, field;
        bool json = false, force = false;
    };
    auto ro = std::make_shared<ReadOptions>();
    auto read_command = [&](const char *name, const char *help) {
        CLI::App *c = inv->add_subcommand(name, help);
        c->add_option("SOURCE", ro->source, "Image file or mfg")->required();
        add_json_flag(c, ro->json);
        c->add_flag("--force", ro->force, "Read an image that does not verify");
        return c;
    };
    CLI::App *show = read_command("show", "The inventory as a card tree (invent_mfginfo)");
    ctx.on(show, [&ctx, ro] { listing(ctx, ro->source, true, ro->json, ro->force); });
    CLI::App *dump = read_command("dump", "Every card and TLV (invent_dump)");
    ctx.on(dump, [&ctx, ro] { listing(ctx, ro->source, false, ro->json, ro->force); });
    CLI::App *get_cmd = read_command("get", "One TLV's value only, for scripts");
    get_cmd->add_option("FIELD", ro->field, "[CARD:]TYPE, card 0 by default")->required();
    ctx.on(get_cmd, [&ctx, ro] { get(ctx, ro->source, ro->field, ro->json, ro->force); });

    CLI::App *ver = inv->add_subcommand(
        "verify", "Check magic, version, length, CRC and records; exit 1 when bad");
    ver->add_option("SOURCE", ro->source, "Image file or mfg")->required();
    add_json_flag(ver, ro->json);
    ctx.on(ver, [&ctx, ro] { verify(ctx, ro->source, ro->json); });

    auto eo = std::make_shared<EditOptions>();
    auto edit_command = [&](const char *name, const char *help, const char *fields) {
        CLI::App *c = inv->add_subcommand(name, help);
        c->add_option("SOURCE", eo->source, "Image file or mfg")->required();
        c->add_option("FIELDS", eo->fields, fields);
        c->add_option("-o,--output", eo->output, "Write the result here instead of SOURCE");
        c->add_flag("-n,--dry-run", eo->dry_run, "Print what would be written; write nothing");
        c->add_flag("--force", eo->force, "Edit an image that does not verify");
        c->add_flag("-v,--verbose", eo->verbose, "Also print the resulting inventory");
        return c;
    };
    CLI::App *set = edit_command("set", "Set TLVs and add cards in one batch, then write back",
                                 "[CARD:]TYPE=VALUE (hex:... for raw bytes)");
    set->add_option("--add-card", eo->add_cards, "Add card CARD:TYPE[:PARENT] (e.g. 2:radio:0)")
        ->allow_extra_args(false);
    ctx.on(set, [&ctx, eo] { edit(ctx, *eo, false); });
    CLI::App *rm =
        edit_command("rm", "Remove TLVs and cards in one batch, then write back", "[CARD:]TYPE");
    rm->add_option("--card", eo->rm_cards, "Remove card N (with no cards left under it)")
        ->allow_extra_args(false);
    ctx.on(rm, [&ctx, eo] { edit(ctx, *eo, true); });

    static bool types_json = false;
    CLI::App *ty = inv->add_subcommand("types", "The TLV types and card types edits accept");
    add_json_flag(ty, types_json);
    ctx.on(ty, [] { types(types_json); });

    struct CopyOptions {
        std::string from, to;
        bool force = false;
    };
    auto co = std::make_shared<CopyOptions>();
    CLI::App *cp =
        inv->add_subcommand("copy", "Copy an image through the store, between files and mfg");
    cp->add_option("SOURCE", co->from, "Image file or mfg")->required();
    cp->add_option("DEST", co->to, "Image file or mfg")->required();
    cp->add_flag("--force", co->force, "Copy an image that does not verify");
    ctx.on(cp, [&ctx, co] { copy(ctx, co->from, co->to, co->force); });
}

} // namespace apdesc::tool
