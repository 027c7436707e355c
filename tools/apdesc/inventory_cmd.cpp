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
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "ap.hpp"
#include "factory.hpp"
#include "history.hpp"
#include "image.hpp"
#include "listing.hpp"
#include "output.hpp"
#include "transaction.hpp"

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
    return s.is_mfg ? "the \"mfg\" partition" : printable(s.name);
}

// A source in JSON: "mfg" or the file's name.
json source_json(const Source &s)
{
    return s.is_mfg ? std::string(mfg_source) : s.name;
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

const char *file_kind(mode_t mode)
{
    return S_ISFIFO(mode)   ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISDIR(mode)  ? "a directory"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

// All that `fd` gives up to its end, at most `max` bytes; Failure naming
// `name` when reading fails or there is more.
std::vector<uint8_t> read_all(int fd, size_t max, const std::string &name)
{
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return bytes;
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > max)
            throw Failure("cannot read " + name + ": " + std::strerror(n < 0 ? errno : EFBIG));
        bytes.insert(bytes.end(), buf, buf + n);
    }
}

// A file the user named, read whole. Opened without waiting, so that a FIFO
// or a device where a file belongs is refused, never waited on; `what`
// ("", "the script ") names it in messages. nullopt when it is missing and
// `may_be_missing`; Failure when it holds more than `max` bytes (`too_large`
// says so, or EFBIG when empty).
std::optional<std::vector<uint8_t>> read_named_file(const std::string &path,
                                                    const std::string &what, size_t max,
                                                    const std::string &too_large,
                                                    bool may_be_missing)
{
    const std::string name = what + printable(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENOENT && may_be_missing)
        return std::nullopt;
    if (fd < 0)
        throw Failure("cannot read " + name + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw Failure("cannot read " + name + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw Failure("cannot read " + name + ": " + file_kind(st.st_mode) +
                      ", not a regular file");
    if (static_cast<uintmax_t>(st.st_size) > max && !too_large.empty())
        throw Failure(printable(path) + ": " + std::to_string(st.st_size) + " bytes, " + too_large);
    return read_all(fd, max, name);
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
    auto bytes =
        read_named_file(arg, "", max_file_size, "too large for an inventory image", !must_exist);
    s.exists = bytes.has_value();
    if (bytes)
        s.bytes = std::move(*bytes);
    return s;
}

// Writes a file whole or not at all: a temporary file beside it, renamed
// over it once complete. A symbolic link is written through to its target;
// an existing file keeps its mode and owner; a file with several hard links
// is refused, since the rename would split them.
void write_file(const std::string &path, std::span<const uint8_t> bytes)
{
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto resolved = std::filesystem::canonical(path, ec);
        if (ec)
            throw Failure("cannot write " + path + ": a symbolic link to a missing file (" +
                          ec.message() + ")");
        target = resolved.string();
    }
    bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        throw Failure("cannot write " + path + ": not a regular file");
    if (existed && st.st_nlink > 1)
        throw Failure(
            "cannot write " + path + ": it has " + std::to_string(st.st_nlink) +
            " hard links, which replacing it would split (write to another file with -o)");
    std::string dir = std::filesystem::path(target).parent_path().string();
    std::string tmpl = (dir.empty() ? "." : dir) + "/." +
                       std::filesystem::path(target).filename().string() + ".apdesc-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
    bool ok = write_all(fd, bytes);
    if (ok && existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = ok && ::fchmod(fd, existed ? st.st_mode & 07777 : 0644) == 0 && ::fsync(fd) == 0;
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(name.data(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(name.data());
        throw Failure("cannot write " + path + ": " + std::strerror(err) + "; file unchanged");
    }
}

// An image loaded into the library's store.
struct Opened {
    Source src;
    ImageReport report;
    std::vector<uint8_t> buffer;
    std::unique_ptr<Store> store;
};

// Card 0's serial number, for messages.
std::string describe_serial(const std::vector<Card> &cards)
{
    const Card *c = find_card(cards, 0);
    const Tlv *t = c ? c->find(INVENT_TLV_SERIAL) : nullptr;
    return t ? in_quotes(std::string(t->data.begin(), t->data.end())) : "none";
}

// Reads, checks and loads an image. One that does not verify is refused
// unless `force`; then a wrong CRC is put right in the store's copy so that
// the store reads the records rather than starting from an empty
// inventory. An image without a readable header is refused in any case.
Opened open_source(Source src, bool force)
{
    Opened o;
    o.src = std::move(src);
    o.report = check_image(o.src.bytes);
    const std::string name = source_name(o.src);
    if (!o.report.ok()) {
        if (!o.report.decodable)
            throw Failure(name + " holds no inventory image: " + o.report.problem());
        if (!force)
            throw Failure(name + " does not verify: " + o.report.problem() +
                          " (--force reads it anyway)");
        std::fprintf(
            stderr, "apdesc: warning: %s\n",
            message_text(name + " does not verify: " + o.report.problem() + "; read anyway")
                .c_str());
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

Opened open_image(const Context &ctx, const std::string &arg, bool force)
{
    return open_source(read_source(ctx, arg), force);
}

// "mfg" as read under the writer lock.
Source mfg_now(const ap_flash_partition *part, const std::vector<uint8_t> &bytes)
{
    Source s;
    s.name = mfg_source;
    s.is_mfg = true;
    s.part = part;
    s.bytes = bytes;
    return s;
}

// The bytes an image saved by the store makes of its destination. A file
// that held just an image gets just the new one; a partition, or a file
// holding a partition dump, keeps its bytes after the image.
std::vector<uint8_t> image_in(const Source &dest, uint32_t old_length,
                              std::span<const uint8_t> image)
{
    std::vector<uint8_t> out;
    if (dest.is_mfg || (dest.exists && dest.bytes.size() > old_length && old_length != 0))
        out = dest.bytes;
    if (out.size() < image.size())
        out.resize(image.size(), 0xFF);
    std::copy(image.begin(), image.end(), out.begin());
    return out;
}

uint16_t parse_card(const std::string &text)
{
    char *end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n >= INVENT_MAX_CARDS)
        throw UsageError("card " + in_quotes(text) + ": a card number from 0 to 7 expected");
    return static_cast<uint16_t>(n);
}

// "[CARD:]TYPE"; `card` stays unset when none is given.
struct FieldRef {
    std::optional<uint16_t> card;
    uint16_t type = 0;
};

FieldRef parse_field_ref(const std::string &text)
{
    size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return {parse_card(text.substr(0, colon)), parse_tlv_type(text.substr(colon + 1))};
    return {std::nullopt, parse_tlv_type(text)};
}

// "[CARD:]TYPE", card 0 when none is given.
std::pair<uint16_t, uint16_t> parse_field(const std::string &text)
{
    FieldRef f = parse_field_ref(text);
    return {f.card.value_or(0), f.type};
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
        throw UsageError("--add-card " + in_quotes(text) + ": CARD:TYPE[:PARENT] expected");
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
    std::string script;                 // set: a file of [CARD:]TYPE=VALUE lines, or "-"
    std::string output;
    bool dry_run = false;
    bool force = false;
    bool verbose = false;
};

// Scripts longer than this are no list of values.
constexpr size_t max_script_size = 1u << 20;

// One [CARD:]TYPE=VALUE and where it came from ("" for the command line).
struct Assignment {
    std::string where;
    std::string text;
};

// The assignments of a script: one a line; blank lines and lines whose first
// character other than a space or tab is '#' are skipped; a CR before the
// line end is dropped, so that files written on any system read alike.
std::vector<Assignment> read_script(const std::string &path)
{
    // Standard input may be a pipe: reading it is its job.
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : printable(path);
    const std::vector<uint8_t> bytes =
        from_stdin ? read_all(STDIN_FILENO, max_script_size, "the script " + name)
                   : *read_named_file(path, "the script ", max_script_size, "", false);
    const std::string text(bytes.begin(), bytes.end());

    std::vector<Assignment> out;
    size_t start = 0, number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        out.push_back({name + ":" + std::to_string(number), line});
    }
    if (out.empty())
        throw UsageError("the script " + name + " sets nothing");
    return out;
}

// Runs `fn`; an error it throws names the script line it came from.
template <typename Fn> auto at_line(const std::string &where, Fn fn)
{
    if (where.empty())
        return fn();
    try {
        return fn();
    } catch (const UsageError &e) {
        throw UsageError(where + ": " + e.what());
    } catch (const Failure &e) {
        throw Failure(where + ": " + e.what());
    }
}

// The edits of one command line, every argument and every line of a script
// parsed before an image is read.
struct Edits {
    std::vector<TlvEdit> sets;
    std::vector<std::pair<uint16_t, uint16_t>> removes;
    std::vector<CardAdd> adds;
    std::vector<std::string> add_texts;
    std::vector<uint16_t> card_removes;
};

Edits parse_edits(const EditOptions &opt, bool removing)
{
    Edits e;
    std::vector<Assignment> assignments;
    for (const auto &f : opt.fields)
        assignments.push_back({"", f});
    if (!opt.script.empty())
        for (auto &a : read_script(opt.script))
            assignments.push_back(std::move(a));
    // A field named twice would leave one of its values silently unused.
    std::set<std::pair<uint16_t, uint16_t>> fields;
    auto once = [&](std::pair<uint16_t, uint16_t> field, const std::string &text) {
        if (!fields.insert(field).second)
            throw UsageError("card " + std::to_string(field.first) + " " + tlv_label(field.second) +
                             " given twice (" + in_quotes(text) + ")");
        return field;
    };
    for (const Assignment &a : assignments) {
        const std::string &where = a.where, &f = a.text;
        at_line(where, [&] {
            if (removing) {
                e.removes.push_back(once(parse_field(f), f));
                return;
            }
            size_t eq = f.find('=');
            if (eq == std::string::npos)
                throw UsageError(in_quotes(f) + ": [CARD:]TYPE=VALUE expected");
            auto [card, type] = once(parse_field(f.substr(0, eq)), f);
            e.sets.push_back({card, type, parse_value(type, f.substr(eq + 1), opt.force)});
        });
    }
    std::set<uint16_t> added, removed;
    for (const auto &a : opt.add_cards) {
        e.adds.push_back(parse_card_add(a));
        e.add_texts.push_back(a);
        if (!added.insert(e.adds.back().card).second)
            throw UsageError("--add-card: card " + std::to_string(e.adds.back().card) +
                             " given twice");
    }
    for (const auto &c : opt.rm_cards) {
        e.card_removes.push_back(parse_card(c));
        if (!removed.insert(e.card_removes.back()).second)
            throw UsageError("--card " + in_quotes(c) + " given twice");
    }
    if (e.sets.empty() && e.removes.empty() && e.adds.empty() && e.card_removes.empty())
        throw UsageError(removing
                             ? "nothing to remove: give [CARD:]TYPE or --card N"
                             : "nothing to set: give [CARD:]TYPE=VALUE, --script or --add-card");
    return e;
}

// The parent of each card after the edits.
std::map<uint16_t, uint16_t> parents_after(const std::vector<Card> &before, const Edits &e)
{
    std::map<uint16_t, uint16_t> parent;
    for (const auto &c : before)
        parent[c.number] = c.parent;
    for (uint16_t card : e.card_removes)
        parent.erase(card);
    for (const auto &a : e.adds)
        parent[a.card] = a.parent;
    return parent;
}

// Checks the edits against the inventory before the store is touched.
void check_edits(const std::vector<Card> &before, const Edits &e)
{
    std::set<uint16_t> present, gone(e.card_removes.begin(), e.card_removes.end());
    for (const auto &c : before)
        present.insert(c.number);
    for (const auto &a : e.adds) {
        if (present.count(a.card))
            throw Failure("card " + std::to_string(a.card) + " is already in the inventory");
        present.insert(a.card);
    }
    for (const auto &a : e.adds)
        if (a.parent != INVENT_NO_PARENT && !present.count(a.parent))
            throw Failure("--add-card " + std::to_string(a.card) + ": no parent card " +
                          std::to_string(a.parent));
    // A parent chain that comes back to the card hides it from every listing.
    std::map<uint16_t, uint16_t> parent = parents_after(before, e);
    for (size_t i = 0; i < e.adds.size(); ++i) {
        std::string chain = std::to_string(e.adds[i].card);
        uint16_t at = e.adds[i].parent;
        for (size_t steps = 0; at != INVENT_NO_PARENT && steps <= INVENT_MAX_CARDS; ++steps) {
            chain += " -> " + std::to_string(at);
            if (at == e.adds[i].card)
                throw Failure("--add-card " + e.add_texts[i] + " would make a cycle of parents (" +
                              chain + ")");
            auto it = parent.find(at);
            at = it == parent.end() ? INVENT_NO_PARENT : it->second;
        }
    }
    for (const auto &s : e.sets)
        if (!present.count(s.card))
            throw Failure("card " + std::to_string(s.card) +
                          " is not in the inventory (add it with --add-card " +
                          std::to_string(s.card) + ":TYPE)");
    for (const auto &[card, type] : e.removes) {
        const Card *c = find_card(before, card);
        if (!c || !c->find(type))
            throw Failure("card " + std::to_string(card) + " holds no " + tlv_label(type) + " TLV");
    }
    for (uint16_t card : e.card_removes) {
        if (!find_card(before, card))
            throw Failure("card " + std::to_string(card) + " is not in the inventory");
        for (const auto &c : before)
            if (c.parent == card && !gone.count(c.number))
                throw Failure("card " + std::to_string(card) + " has card " +
                              std::to_string(c.number) + " under it; remove that too");
    }
}

void apply_edits(Store &store, const Edits &e)
{
    for (const auto &a : e.adds)
        store.set_card(a.card, a.type, a.parent);
    for (const auto &s : e.sets)
        store.add_tlv(s.card, s.type, s.value);
    for (const auto &[card, type] : e.removes)
        store.remove_tlv(card, type);
    for (uint16_t card : e.card_removes)
        store.del_card(card);
}

std::vector<uint8_t> tlv_bytes(const std::vector<Card> &cards, uint16_t type)
{
    const Card *c0 = find_card(cards, 0);
    const Tlv *t = c0 ? c0->find(type) : nullptr;
    return t ? t->data : std::vector<uint8_t>{};
}

// The unit's identity as "mfg" holds it (card 0's serial and wired MAC),
// compared with an image about to replace it. Lines of what changes;
// empty when nothing does or "mfg" holds no valid image to compare with.
std::vector<std::string> identity_changes(const ImageReport &unit, const std::vector<Card> &next)
{
    std::vector<std::string> out;
    if (!unit.ok())
        return out;
    for (uint16_t type : {uint16_t{INVENT_TLV_SERIAL}, uint16_t{INVENT_TLV_WIRED_MAC}}) {
        std::vector<uint8_t> a = tlv_bytes(unit.cards, type), b = tlv_bytes(next, type);
        if (a != b)
            out.push_back(std::string(type == INVENT_TLV_SERIAL ? "serial number" : "wired MAC") +
                          " " + (a.empty() ? "(none)" : format_value(type, a)) + " -> " +
                          (b.empty() ? "(none)" : format_value(type, b)));
    }
    return out;
}

// The unit whose identity a write of "mfg" keeps: "mfg" as read under the
// lock (`unit`) or, while that holds no valid image, the last good entry of
// the unit's history (said in a line).
ImageReport guarded_unit(const Context &ctx, const ImageReport &unit)
{
    if (unit.ok())
        return unit;
    History h = load_history(ctx, "mfg", false);
    const HistoryEntry *e = h.last_good();
    line("\"mfg\" holds no valid image now: " + unit.problem() +
             (e ? "; the unit is that of generation " + std::to_string(e->generation) +
                      " of its history, its last good image"
                : std::string()),
         0);
    return e ? check_image(e->image) : unit;
}

// Refuses, unless `force`, a write of "mfg" that changes the unit's identity,
// replaces the image by one from another source, or is larger than the
// country code writer can load. The changes against "mfg" are shown first.
void guard_mfg_write(const ImageReport &unit, const std::vector<Card> &next, uint32_t length,
                     bool other_source, bool force, bool changes_shown)
{
    std::vector<std::string> why;
    std::vector<std::string> identity = identity_changes(unit, next);
    if (other_source)
        why.push_back("it replaces the image in \"mfg\" by one from another source");
    if (!identity.empty())
        why.push_back("it changes the " + join(identity, " and the "));
    if (length > CCODE_WORK_BUFFER_SIZE)
        why.push_back("the image is " + std::to_string(length) + " bytes, more than the " +
                      std::to_string(CCODE_WORK_BUFFER_SIZE) +
                      " the country code writer can load (ccode set would fail)");
    if (why.empty() || force)
        return;
    if (!changes_shown) {
        if (unit.ok())
            for (const auto &c : changes(unit.cards, next))
                line(c, 0);
        else
            line("\"mfg\" holds no valid image now: " + unit.problem(), 0);
    }
    throw Failure("not written: " + join(why, "; ") + " (--force writes it)");
}

// A serial number changed under a country code that verifies: the same
// country code bound to the new serial, in the same write. The line that
// says so, or "".
std::string rebind_country(Store &store, const std::vector<Card> &unit,
                           const std::vector<Card> &next)
{
    Binding old = ccode_binding(unit);
    if (old.state != Binding::State::verified)
        return {};
    std::vector<uint8_t> old_serial = tlv_bytes(unit, INVENT_TLV_SERIAL);
    std::vector<uint8_t> new_serial = tlv_bytes(next, INVENT_TLV_SERIAL);
    if (new_serial.empty() || old_serial == new_serial ||
        tlv_bytes(unit, INVENT_TLV_COUNTRY) != tlv_bytes(next, INVENT_TLV_COUNTRY))
        return {};
    Binding now = ccode_binding(next);
    std::string record = ccode_record(old.country, now.serial);
    store.add_tlv(0, INVENT_TLV_COUNTRY,
                  std::span(reinterpret_cast<const uint8_t *>(record.data()), record.size()));
    return "country code " + old.country + " re-bound to serial number " + printable(now.serial);
}

// One edit of an opened image: the edits made in the store, the changes
// shown against `base`, the image saved and checked.
struct EditResult {
    std::vector<uint8_t> saved;
    ImageReport report;
    std::vector<Card> after;
    std::vector<std::string> changed; // the lines shown
};

// A "Country" record set by hand binds its code to the serial number of
// the image it goes into, or it is refused unless `force`: the unit would
// read INVLD.
void check_country_set(const Edits &e, const std::vector<Card> &after, bool force)
{
    const bool set = std::any_of(e.sets.begin(), e.sets.end(), [](const TlvEdit &s) {
        return s.card == base_card && s.type == INVENT_TLV_COUNTRY;
    });
    if (!set || force)
        return;
    Binding b = ccode_binding(after);
    if (b.state == Binding::State::invalid)
        throw Failure("not written: the country code record " + printable(b.record) +
                      " does not verify against serial number " + printable(b.serial) +
                      " (apdesc ccode set binds a code; --force writes it)");
}

EditResult edit_store(Opened &o, const Edits &e, const std::vector<Card> &base,
                      const std::vector<Card> *unit, bool force)
{
    Store &store = *o.store;
    const std::vector<Card> before = store.cards();
    check_edits(before, e);
    apply_edits(store, e);
    EditResult r;
    r.after = store.cards();
    std::string rebound = unit ? rebind_country(store, *unit, r.after) : "";
    if (!rebound.empty())
        r.after = store.cards();
    check_country_set(e, r.after, force);
    r.saved = store.save();
    r.report = check_image(r.saved);
    if (!r.report.ok())
        throw Failure("the edited image does not verify: " + r.report.problem());
    r.changed = changes(base, r.after);
    if (!rebound.empty())
        r.changed.push_back(rebound);
    for (const auto &c : r.changed)
        line(c, 0);
    return r;
}

void show_result(const Context &ctx, const EditOptions &opt, const std::vector<Card> &after)
{
    if (!ctx.json && (opt.dry_run || opt.verbose))
        std::fputs(inventory_listing(after, true).c_str(), stdout);
}

std::string image_words(const ImageReport &r)
{
    return std::to_string(r.length) + "-byte image (CRC " + hex32(r.stored_crc) + ")";
}

// What a writer wrote, for --json: the image as read back from flash (or as
// it would be written), the changes shown, the history entry of what was
// there and the one flash holds now.
json write_json(const json &source, const Source &dest, bool dry_run, bool wrote,
                const ImageReport &image, const std::vector<std::string> &changed,
                const std::string &backup, uint64_t generation = 0)
{
    return {{"source", source},
            {"destination", source_json(dest)},
            {"dry_run", dry_run},
            {"written", wrote},
            {"length", image.length},
            {"crc", image.stored_crc},
            {"changes", changed},
            {"cards", inventory_json(image.cards)},
            {"backup", backup.empty() ? json() : json(backup)},
            {"generation", generation == 0 ? json() : json(generation)}};
}

// Where a write left the unit's history, for the closing line.
std::string history_note(const Written &w)
{
    if (w.generation == 0)
        return "not kept in the history";
    return "generation " + std::to_string(w.generation) + " in the history";
}

// The closing line of a write of "mfg": what was written and its place in
// the history, or that flash already held it (`what` up to `cut` names the
// image).
void report_write(const Written &w, const std::string &what, const char *cut)
{
    if (!w.wrote)
        return line("unchanged: the \"mfg\" partition already holds the " +
                        what.substr(0, what.find(cut)) + "; nothing written",
                    0);
    line("wrote the " + what + ", read back from flash (" + history_note(w) + ")", 0);
}

void edit(const Context &ctx, const EditOptions &opt, bool removing)
{
    const Edits e = parse_edits(opt, removing);
    const std::string &dest_name = opt.output.empty() ? opt.source : opt.output;
    if (dest_name != mfg_source) {
        Source dest;
        if (!opt.output.empty())
            dest = read_source(ctx, opt.output, false);
        Opened o = open_image(ctx, opt.source, opt.force);
        if (opt.output.empty())
            dest = o.src;
        EditResult r = edit_store(o, e, o.store->cards(), nullptr, opt.force);
        show_result(ctx, opt, r.after);
        const std::string what = image_words(r.report) + " to " + source_name(dest);
        if (!opt.dry_run)
            write_file(dest.name, image_in(dest, dest.name == o.src.name ? o.report.length : 0,
                                           std::span(r.saved).first(r.report.length)));
        if (ctx.json)
            return print_json(write_json(source_json(o.src), dest, opt.dry_run, !opt.dry_run,
                                         r.report, r.changed, ""));
        if (opt.dry_run)
            return line("dry run: would write the " + what + "; nothing written", 0);
        return line("wrote the " + what, 0);
    }

    // Into "mfg": read, edit and write under the writer lock, so that no
    // other write falls in between.
    const ap_flash_partition *part = mfg_partition(ctx);
    const bool other_source = opt.source != mfg_source;
    std::string what;
    EditResult r;
    Written w = write_partition_locked(ctx, *part, [&](const std::vector<uint8_t> &current) {
        Source now = mfg_now(part, current);
        ImageReport unit = check_image(current);
        Opened o =
            other_source ? open_image(ctx, opt.source, opt.force) : open_source(now, opt.force);
        const std::vector<Card> base = unit.ok() ? unit.cards : o.store->cards();
        r = edit_store(o, e, base, unit.ok() ? &unit.cards : nullptr, opt.force);
        guard_mfg_write(unit, r.after, r.report.length, other_source, opt.force, unit.ok());
        show_result(ctx, opt, r.after);
        what = image_words(r.report) + " to the \"mfg\" partition";
        PlannedWrite pw;
        pw.skip = opt.dry_run;
        pw.image = image_in(now, 0, std::span(r.saved).first(r.report.length));
        return pw;
    });
    if (ctx.json) {
        Source dest = mfg_now(part, w.wrote ? w.after : std::vector<uint8_t>{});
        return print_json(write_json(
            opt.source == mfg_source ? json(mfg_source) : json(opt.source), dest, opt.dry_run,
            w.wrote, w.wrote ? check_image(w.after) : r.report, r.changed, w.backup, w.generation));
    }
    if (opt.dry_run)
        return line("dry run: would write the " + what + "; nothing written", 0);
    report_write(w, what, " to ");
}

json header_json(const Opened &o)
{
    return {{"source", source_json(o.src)},
            {"length", o.report.length},
            {"crc", o.report.stored_crc},
            {"verified", o.report.ok()}};
}

void listing(const Context &ctx, const std::string &src, bool tree, bool force)
{
    Opened o = open_image(ctx, src, force);
    std::vector<Card> cards = o.store->cards();
    if (ctx.json) {
        json doc = header_json(o);
        doc["cards"] = inventory_json(cards);
        return print_json(doc);
    }
    std::fputs(inventory_listing(cards, tree).c_str(), stdout);
}

std::string card_list(const std::vector<uint16_t> &cards)
{
    std::vector<std::string> parts;
    parts.reserve(cards.size());
    for (uint16_t c : cards)
        parts.push_back(std::to_string(c));
    return join(parts, ", ");
}

void get(const Context &ctx, const std::string &src, const std::string &field, bool force)
{
    FieldRef f = parse_field_ref(field);
    Opened o = open_image(ctx, src, force);
    const std::string name = tlv_label(f.type) + " TLV", key = tlv_key(f.type);
    const std::string of = " of " + source_name(o.src);
    const std::vector<Card> cards = o.store->cards();
    std::vector<uint16_t> holders;
    for (const auto &c : cards)
        if (c.find(f.type))
            holders.push_back(c.number);
    uint16_t card = 0;
    if (f.card) {
        card = *f.card;
    } else if (holders.size() == 1) {
        card = holders.front();
    } else if (holders.empty()) {
        throw Failure("found no " + name + " on any card" + of);
    } else {
        throw Failure("found a " + name + " on cards " + card_list(holders) + of +
                      "; name the card (" + std::to_string(holders.front()) + ":" +
                      (key.empty() ? field : key) + ")");
    }
    std::vector<uint8_t> value;
    if (!o.store->get_tlv(card, f.type, value))
        throw Failure(
            "invent_get_card_tlv found no " + name + " on card " + std::to_string(card) + of +
            (holders.empty() ? std::string() : " (it is on card " + card_list(holders) + ")"));
    if (ctx.json) {
        json doc = {{"source", source_json(o.src)}, {"card", card}};
        const json tlv = tlv_json({f.type, value});
        for (const auto &[k, v] : tlv.items())
            doc[k] = v;
        return print_json(doc);
    }
    std::printf("%s\n", format_value(f.type, value).c_str());
}

// Cards that no walk from a root reaches: under a card that is missing, or
// in a cycle of parents. One line each.
std::vector<std::string> tree_problems(const std::vector<Card> &cards)
{
    std::vector<std::string> out;
    for (const auto &c : cards) {
        std::set<uint16_t> seen{c.number};
        uint16_t at = c.parent;
        while (at != INVENT_NO_PARENT) {
            const Card *p = find_card(cards, at);
            if (p == nullptr) {
                out.push_back("card " + std::to_string(c.number) + " hangs under card " +
                              std::to_string(at) + ", which is not in the inventory");
                break;
            }
            if (!seen.insert(at).second) {
                out.push_back("card " + std::to_string(c.number) +
                              (at == c.number ? " is in a cycle of parents"
                                              : " hangs under a cycle of parents"));
                break;
            }
            at = p->parent;
        }
    }
    return out;
}

// A check's result in a word: a warning is never "ok".
const char *check_result(const Check &c)
{
    return c.warning() ? "warning" : c.ok ? "ok" : "failed";
}

void verify(const Context &ctx, const std::string &src)
{
    Source s = read_source(ctx, src);
    ImageReport r = check_image(s.bytes);
    std::vector<Check> checks = r.checks;
    std::vector<std::string> warnings;
    Binding binding;
    bool ok = r.ok();
    if (r.ok()) {
        std::vector<std::string> tree = tree_problems(r.cards);
        checks.push_back({"tree", tree.empty(),
                          tree.empty() ? "every card reached from a root" : join(tree, "; ")});
        binding = ccode_binding(r.cards);
        std::string detail = binding_name(binding.state);
        if (binding.state == Binding::State::verified)
            detail += ": " + printable(binding.country) + " bound to serial number " +
                      printable(binding.serial);
        else if (binding.state == Binding::State::invalid)
            detail += ": the record " + printable(binding.record) +
                      " does not verify against serial number " + printable(binding.serial);
        checks.push_back({"ccode", binding.state != Binding::State::invalid, detail});
        ok = tree.empty() && binding.state != Binding::State::invalid;
        if (r.length > CCODE_WORK_BUFFER_SIZE)
            warnings.push_back("the image is " + std::to_string(r.length) +
                               " bytes, more than the " + std::to_string(CCODE_WORK_BUFFER_SIZE) +
                               " the country code writer can load: ccode set and erase fail on it");
    }
    if (ctx.json) {
        json list = json::array();
        for (const auto &c : checks)
            list.push_back({{"name", c.name},
                            {"ok", c.ok},
                            {"result", check_result(c)},
                            {"detail", c.detail}});
        json doc = {{"source", source_json(s)},
                    {"size", s.bytes.size()},
                    {"verified", ok},
                    {"length", r.decodable ? json(r.length) : json()},
                    {"stored_crc", r.decodable ? json(r.stored_crc) : json()},
                    {"computed_crc", r.decodable ? json(r.computed_crc) : json()},
                    {"checks", list},
                    {"warnings", warnings}};
        doc["ccode"] =
            r.ok()
                ? json{{"state", binding_name(binding.state)},
                       {"country",
                        binding.state == Binding::State::verified ? json(binding.country) : json()},
                       {"record", binding.record.empty() ? json() : json(binding.record)}}
                : json();
        print_json(doc);
    } else {
        heading("Inventory image in " + source_name(s) + ", " + std::to_string(s.bytes.size()) +
                " bytes");
        Table t({"CHECK", "RESULT", "DETAIL"});
        for (const auto &c : checks)
            t.row({c.name, c.ok ? check_result(c) : "FAILED",
                   c.warning() ? c.detail.substr(std::strlen("warning: ")) : c.detail});
        t.print();
        for (const auto &w : warnings)
            line("warning: " + w, 2);
    }
    if (!ok) {
        std::string problem;
        for (const auto &c : checks)
            if (!c.ok && problem.empty())
                problem = c.name + ": " + c.detail;
        throw Failure(source_name(s) + " does not verify: " + problem);
    }
}

void copy(const Context &ctx, const std::string &from, const std::string &to, bool force)
{
    if (to != mfg_source) {
        Source dest = read_source(ctx, to, false);
        Opened o = open_image(ctx, from, force);
        std::vector<uint8_t> saved = o.store->save();
        ImageReport result = check_image(saved);
        if (!result.ok())
            throw Failure("the store's image does not verify: " + result.problem());
        write_file(dest.name, image_in(dest, 0, std::span(saved).first(result.length)));
        if (ctx.json)
            return print_json(write_json(source_json(o.src), dest, false, true, result, {}, ""));
        return line("wrote the " + image_words(result) + " of " + source_name(o.src) + " to " +
                        source_name(dest),
                    0);
    }
    const ap_flash_partition *part = mfg_partition(ctx);
    std::string what;
    std::vector<std::string> changed;
    Written w = write_partition_locked(ctx, *part, [&](const std::vector<uint8_t> &current) {
        Source now = mfg_now(part, current);
        ImageReport unit = check_image(current);
        Opened o = from == mfg_source ? open_source(now, force) : open_image(ctx, from, force);
        std::vector<Card> next = o.store->cards();
        std::vector<uint8_t> saved = o.store->save();
        ImageReport result = check_image(saved);
        if (!result.ok())
            throw Failure("the store's image does not verify: " + result.problem());
        const ImageReport basis = guarded_unit(ctx, unit);
        if (basis.ok())
            changed = changes(basis.cards, next);
        for (const auto &c : changed)
            line(c, 0);
        guard_mfg_write(basis, next, result.length, from != mfg_source, force, true);
        what = image_words(result) + " of " + source_name(o.src) + " to the \"mfg\" partition";
        PlannedWrite pw;
        pw.image = image_in(now, 0, std::span(saved).first(result.length));
        return pw;
    });
    if (ctx.json)
        return print_json(write_json(from == mfg_source ? json(mfg_source) : json(from),
                                     mfg_now(part, w.after), false, w.wrote,
                                     check_image(w.wrote ? w.after : read_partition(*part)),
                                     changed, w.backup, w.generation));
    report_write(w, what, " of ");
}

// What an entry changed against its parent, as the identity guard shows
// changes; a line saying why when they cannot be compared.
std::vector<std::string> entry_changes(const History &h, const HistoryEntry &e)
{
    if (e.parent == 0)
        return {"(the first entry)"};
    const HistoryEntry *parent = h.find(e.parent);
    if (parent == nullptr)
        return {"(its parent, generation " + std::to_string(e.parent) + ", is no longer kept)"};
    ImageReport a = check_image(parent->image), b = check_image(e.image);
    if (!a.decodable || !b.decodable)
        return {"(" + std::string(b.decodable ? "its parent" : "it") +
                " holds no inventory image to compare)"};
    std::vector<std::string> out = changes(a.cards, b.cards);
    if (out.empty())
        out.push_back("(the same cards; other bytes of the partition differ)");
    return out;
}

std::string entry_state(const HistoryEntry &e)
{
    if (e.verifies)
        return "verifies";
    ImageReport r = check_image(e.image);
    return "does not verify (" + (r.ok() ? std::string("ccode: invalid") : r.problem()) + ")";
}

// The unit's history of "mfg", oldest generation first. Old backups are
// taken in first, under the writer lock.
void history(const Context &ctx)
{
    const ap_flash_partition *part = mfg_partition(ctx);
    std::optional<WriterLock> lock;
    if (history_has_backups(ctx, "mfg"))
        lock.emplace(ctx, "mfg");
    History h = load_history(ctx, "mfg", lock.has_value());
    for (const auto &path : h.unreadable)
        std::fprintf(stderr, "apdesc: warning: %s is no entry of the history; left as it is\n",
                     printable(path).c_str());
    const HistoryEntry *in_flash = h.holding(read_partition(*part));
    const HistoryEntry *factory = h.factory();
    json list = json::array();
    Table t({"GEN", "TIME (UTC)", "SERIAL", "IMAGE", "COMMAND"});
    std::vector<std::string> change_lines;
    for (const auto &e : h.entries) {
        std::vector<std::string> changed = entry_changes(h, e);
        std::string state = entry_state(e);
        if (&e == factory)
            state += ", factory";
        if (&e == in_flash)
            state += ", in flash";
        list.push_back({{"generation", e.generation},
                        {"parent", e.parent == 0 ? json() : json(e.parent)},
                        {"time", e.time},
                        {"command", e.command},
                        {"serial", e.serial.empty() ? json() : json(e.serial)},
                        {"size", e.image.size()},
                        {"verified", e.verifies},
                        {"factory", &e == factory},
                        {"in_flash", &e == in_flash},
                        {"file", e.path},
                        {"changes", changed}});
        t.row({std::to_string(e.generation), e.time, e.serial.empty() ? "(none)" : e.serial, state,
               e.command});
        for (const auto &c : changed)
            change_lines.push_back(std::to_string(e.generation) + ": " + c);
    }
    if (ctx.json)
        return print_json({{"directory", h.dir},
                           {"kept", history_kept},
                           {"flash", in_flash ? json(in_flash->generation) : json()},
                           {"factory", factory ? json(factory->generation) : json()},
                           {"entries", list}});
    heading("History of the \"mfg\" partition in " + printable(h.dir) + " (at most " +
            std::to_string(history_kept) + " kept)");
    if (h.entries.empty())
        return line("none", 2);
    t.print();
    heading("Changes, each generation against its parent");
    for (const auto &c : change_lines)
        line(c, 2);
    if (in_flash == nullptr)
        line("The \"mfg\" partition holds no image of the history (apdesc inventory restore "
             "writes the last good one).",
             0);
}

struct RestoreOptions {
    std::string file;
    std::optional<uint64_t> to; // --to GEN
    bool force = false;
};

// Undoes writes of "mfg": writes the parent of the history entry flash
// holds (again: one further back), the last good entry when flash holds
// none, the entry --to names, or an image file; through the
// same transaction and identity guard as every other write. With "mfg"
// torn, the unit's identity is that of its last good entry.
void restore(const Context &ctx, const RestoreOptions &opt)
{
    const ap_flash_partition *part = mfg_partition(ctx);
    if (!opt.file.empty() && opt.to)
        throw UsageError("give FILE or --to GEN, not both");
    std::vector<uint8_t> file_bytes;
    if (!opt.file.empty()) {
        file_bytes = read_source(ctx, opt.file).bytes;
        if (file_bytes.size() > part->size)
            throw Failure(printable(opt.file) + ": " + std::to_string(file_bytes.size()) +
                          " bytes, more than the \"mfg\" partition's " +
                          std::to_string(part->size));
    }
    std::vector<std::string> changed;
    std::string what, held, source;
    bool in_history = false;
    Written w = write_partition_locked(ctx, *part, [&](const std::vector<uint8_t> &current) {
        History h = load_history(ctx, "mfg", true);
        const HistoryEntry *holding = h.holding(current);
        const HistoryEntry *target = nullptr;
        const std::string nothing =
            "; nothing written (apdesc inventory history lists what is kept)";
        if (!opt.file.empty()) {
            target = h.holding_image(file_bytes);
        } else if (opt.to) {
            target = h.find(*opt.to);
            if (target == nullptr)
                throw Failure("the history of \"mfg\" keeps no generation " +
                              std::to_string(*opt.to) + nothing);
        } else if (holding != nullptr) {
            const std::string gen = "generation " + std::to_string(holding->generation);
            // What the last write replaced, when it brought this entry back.
            const uint64_t before =
                holding->generation == h.flash && h.undo != 0 ? h.undo : holding->parent;
            if (before == 0)
                throw Failure("the \"mfg\" partition holds " + gen +
                              ", the first of its history: there is nothing before it" + nothing);
            target = h.find(before);
            if (target == nullptr)
                throw Failure("generation " + std::to_string(before) +
                              ", which the \"mfg\" partition held before " + gen +
                              ", is no longer kept" + nothing);
        } else {
            target = h.last_good();
            if (target == nullptr)
                throw Failure("the \"mfg\" partition holds no image of its history, and the "
                              "history keeps none that verifies" +
                              nothing);
        }
        std::vector<uint8_t> image = target ? target->image : file_bytes;
        const std::string gen = target ? "generation " + std::to_string(target->generation) : "";
        what = opt.file.empty() ? gen
               : target         ? printable(opt.file) + " (" + gen + " of the history)"
                                : printable(opt.file);
        source = opt.file.empty() ? target->path : opt.file;
        in_history = target != nullptr;
        held = holding ? "it held generation " + std::to_string(holding->generation)
                       : "it held no image of the history";
        ImageReport r = check_image(image);
        if (!r.ok() && !opt.force)
            throw Failure(what + " does not verify: " + r.problem() +
                          " (--force writes it anyway)");
        ImageReport unit = check_image(current);
        ImageReport basis = guarded_unit(ctx, unit);
        if (r.ok()) {
            if (basis.ok())
                changed = changes(basis.cards, r.cards);
            for (const auto &c : changed)
                line(c, 0);
            guard_mfg_write(basis, r.cards, r.length, target == nullptr, opt.force, true);
        }
        image.resize(part->size, 0xFF);
        PlannedWrite pw;
        pw.image = std::move(image);
        pw.restore = true;
        return pw;
    });
    if (ctx.json)
        return print_json(write_json(source, mfg_now(part, w.after), false, w.wrote,
                                     check_image(w.after), changed, w.backup, w.generation));
    if (!w.wrote)
        return line("unchanged: the \"mfg\" partition already holds " + what + "; nothing written",
                    0);
    line("restored " + what + " to the \"mfg\" partition, read back from flash (" + held +
             (in_history ? "" : "; now " + history_note(w)) + ")",
         0);
}

struct InitOptions {
    std::string target;
    std::vector<std::string> values; // KEY=VALUE
    bool dry_run = false;
    bool force = false;
};

// A fresh factory inventory over an erased or invalid "mfg": base card 0 and
// CPU card 1, with the values given and sim create's defaults for the
// others. The unit's identity (serial number, MAC address) is never a
// default. A valid inventory is replaced only with --force.
void init(const Context &ctx, const InitOptions &opt)
{
    if (opt.target != mfg_source)
        throw UsageError("inventory init programs the running AP's \"mfg\" partition only, not " +
                         in_quotes(opt.target));
    FactoryValues v;
    for (const auto &a : opt.values)
        assign_factory_value(v, a);
    if (v.serial.empty() || v.mac.empty())
        throw UsageError("give the unit's serial=... and wired-mac=...; they have no default");
    RunningAp ap = require_ap(ctx);
    const ap_flash_partition *part = mfg_partition(ctx);
    complete_factory_values(v, ap.type, *ap.hw);
    check_factory_values(v, true, false, opt.force);

    std::string replaced;
    auto plan = [&](const std::vector<uint8_t> &now) {
        ImageReport r = check_image(now);
        if (r.ok() && !opt.force)
            throw Failure("the \"mfg\" partition holds a valid inventory (serial " +
                          describe_serial(r.cards) + "); --force replaces it");
        replaced = r.ok() ? "a valid inventory" : r.problem();
        return factory_partition(v, true, part->size);
    };
    Written w;
    if (opt.dry_run)
        w.after = plan(read_partition(*part));
    else
        w = write_mfg(ctx, *part, plan);
    ImageReport result = check_image(w.after);
    if (!result.ok())
        throw Failure("the \"mfg\" partition does not verify after the write: " + result.problem());
    if (ctx.json)
        return print_json(write_json(nullptr, mfg_now(part, w.after), opt.dry_run, w.wrote, result,
                                     {"was: " + replaced}, w.backup, w.generation));
    if (opt.dry_run)
        std::fputs(inventory_listing(result.cards, true).c_str(), stdout);
    if (!opt.dry_run && !w.wrote)
        return line("unchanged: the \"mfg\" partition already holds this " + image_words(result) +
                        "; nothing written",
                    0);
    line(std::string(opt.dry_run ? "dry run: would write" : "wrote") + " a fresh " +
             image_words(result) + " with serial number " + printable(v.serial) +
             " to the \"mfg\" partition over " + replaced +
             (opt.dry_run ? "; nothing written"
                          : ", read back from flash (" + history_note(w) + ")"),
         0);
}

// The vocabulary the edits accept: TLV types with their kinds, card types.
void types(const Context &ctx)
{
    json tlvs = json::array(), cards = json::array();
    Table t({"TYPE", "NAME", "LABEL", "KIND"});
    for (const auto &ty : tlv_types()) {
        const bool found = find_tlv_type(ty.code) == &ty;
        tlvs.push_back({{"type", ty.code},
                        {"key", ty.key},
                        {"label", ty.label},
                        {"kind", kind_name(ty.kind)},
                        {"found", found}});
        t.row({hex16(ty.code), ty.key, ty.label,
               std::string(kind_name(ty.kind)) +
                   (found ? "" : " (never found: 0x0108 is Radio 5G SN)")});
    }
    Table c({"CODE", "CARD TYPE"});
    for (const auto &ct : card_types()) {
        cards.push_back({{"card_type", ct.code}, {"label", ct.label}});
        c.row({printf_text("0x%02x", ct.code), ct.label});
    }
    if (ctx.json)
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
        bool force = false;
    };
    auto ro = std::make_shared<ReadOptions>();
    auto read_command = [&](const char *name, const char *help) {
        CLI::App *c = inv->add_subcommand(name, help);
        complete_with(c->add_option("SOURCE", ro->source, "Image file or mfg")->required(),
                      Candidates::files, {"mfg"});
        c->add_flag("--force", ro->force, "Read an image that does not verify");
        return c;
    };
    CLI::App *show = read_command("show", "The inventory as a card tree (invent_mfginfo)");
    ctx.on(show, [&ctx, ro] { listing(ctx, ro->source, true, ro->force); });
    CLI::App *dump = read_command("dump", "Every card and TLV (invent_dump)");
    ctx.on(dump, [&ctx, ro] { listing(ctx, ro->source, false, ro->force); });
    CLI::App *get_cmd = read_command("get", "One TLV's value only, for scripts");
    get_cmd
        ->add_option("FIELD", ro->field,
                     "[CARD:]TYPE; without CARD, the one card that holds the type")
        ->required();
    ctx.on(get_cmd, [&ctx, ro] { get(ctx, ro->source, ro->field, ro->force); });

    CLI::App *ver = inv->add_subcommand(
        "verify", "Check magic, version, length, CRC and records; exit 1 when bad");
    complete_with(ver->add_option("SOURCE", ro->source, "Image file or mfg")->required(),
                  Candidates::files, {"mfg"});
    ctx.on(ver, [&ctx, ro] { verify(ctx, ro->source); });

    auto eo = std::make_shared<EditOptions>();
    auto edit_command = [&](const char *name, const char *help, const char *fields) {
        CLI::App *c = inv->add_subcommand(name, help);
        complete_with(c->add_option("SOURCE", eo->source, "Image file or mfg")->required(),
                      Candidates::files, {"mfg"});
        c->add_option("FIELDS", eo->fields, fields);
        complete_with(
            c->add_option("-o,--output", eo->output, "Write the result here instead of SOURCE"),
            Candidates::files, {"mfg"});
        c->add_flag("-n,--dry-run", eo->dry_run, "Print what would be written; write nothing");
        c->add_flag("--force", eo->force,
                    "Edit an image that does not verify; change the serial number or MAC of "
                    "\"mfg\", or write an image from another source into it; take a MAC no "
                    "unit has, raw identifier bytes or a Country record that does not verify");
        c->add_flag("-v,--verbose", eo->verbose, "Also print the resulting inventory");
        return c;
    };
    CLI::App *set = edit_command("set", "Set TLVs and add cards in one batch, then write back",
                                 "[CARD:]TYPE=VALUE (hex:... for raw bytes)");
    set->add_option("--add-card", eo->add_cards, "Add card CARD:TYPE[:PARENT] (e.g. 2:radio:0)")
        ->allow_extra_args(false);
    complete_with(
        set->add_option("--script", eo->script,
                        "Also set the [CARD:]TYPE=VALUE lines of this file (- for standard input; "
                        "# comments, blank lines and CRLF line ends allowed)"),
        Candidates::files, {"-"});
    ctx.on(set, [&ctx, eo] { edit(ctx, *eo, false); });
    CLI::App *rm =
        edit_command("rm", "Remove TLVs and cards in one batch, then write back", "[CARD:]TYPE");
    rm->add_option("--card", eo->rm_cards, "Remove card N (with no cards left under it)")
        ->allow_extra_args(false);
    ctx.on(rm, [&ctx, eo] { edit(ctx, *eo, true); });

    auto io = std::make_shared<InitOptions>();
    CLI::App *in = inv->add_subcommand(
        "init", "Program an erased or invalid \"mfg\" with a fresh factory inventory");
    complete_with(in->add_option("TARGET", io->target, "mfg")->required(), Candidates::none,
                  {"mfg"});
    in->add_option("VALUES", io->values,
                   "KEY=VALUE: serial and wired-mac, and service-tag, assembly, major-rev, "
                   "minor-rev, max-eirp, fips (defaults as sim create)")
        ->required();
    in->add_flag("-n,--dry-run", io->dry_run, "Print what would be written; write nothing");
    in->add_flag("--force", io->force,
                 "Replace a valid inventory too; take an all-zero, broadcast or multicast MAC");
    ctx.on(in, [&ctx, io] { init(ctx, *io); });

    CLI::App *ty = inv->add_subcommand("types", "The TLV types and card types edits accept");
    ctx.on(ty, [&ctx] { types(ctx); });

    struct CopyOptions {
        std::string from, to;
        bool force = false;
    };
    auto co = std::make_shared<CopyOptions>();
    CLI::App *cp =
        inv->add_subcommand("copy", "Copy an image through the store, between files and mfg");
    complete_with(cp->add_option("SOURCE", co->from, "Image file or mfg")->required(),
                  Candidates::files, {"mfg"});
    complete_with(cp->add_option("DEST", co->to, "Image file or mfg")->required(),
                  Candidates::files, {"mfg"});
    cp->add_flag("--force", co->force,
                 "Copy an image that does not verify; replace the image of \"mfg\"");
    ctx.on(cp, [&ctx, co] { copy(ctx, co->from, co->to, co->force); });

    CLI::App *hi = inv->add_subcommand(
        "history", "The unit's history of \"mfg\": every image a write produced, by generation");
    ctx.on(hi, [&ctx] { history(ctx); });
    CLI::App *bk = inv->add_subcommand(
        "backups", "The unit's history of \"mfg\" (the older name of inventory history)");
    ctx.on(bk, [&ctx] { history(ctx); });

    auto rso = std::make_shared<RestoreOptions>();
    CLI::App *rs = inv->add_subcommand(
        "restore", "Undo the last write of \"mfg\" (again: one further back), or write an entry "
                   "of its history or an image file");
    complete_with(rs->add_option("FILE", rso->file, "An image file"), Candidates::files);
    rs->add_option("--to", rso->to, "Write this generation of the history")->type_name("GEN");
    rs->add_flag("--force", rso->force,
                 "Write an image that does not verify, belongs to another unit or comes from "
                 "outside the history");
    ctx.on(rs, [&ctx, rso] { restore(ctx, *rso); });
}

} // namespace apdesc::tool
