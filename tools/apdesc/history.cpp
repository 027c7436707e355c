#include "history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>

#include "ap.hpp"
#include "image.hpp"
#include "output.hpp"
#include "transaction.hpp"

namespace apdesc::tool {
namespace {

// The first line of every entry file, and the largest file taken for one.
constexpr std::string_view entry_magic = "apdesc history entry 1";
constexpr size_t max_entry_size = 16u << 20;

std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    struct tm tm {};
    char buf[32];
    if (::gmtime_r(&t, &tm) == nullptr ||
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm) == 0)
        return "19700101T000000Z";
    return buf;
}

// A directory of the AP's file system, made when missing; never a link.
void make_dir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure("cannot make the directory " + printable(path) + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure(printable(path) + " is not a directory");
}

void sync_dir(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        throw Failure("cannot sync the directory " + printable(dir) + ": " + std::strerror(err));
    }
    ::close(fd);
}

// Puts `bytes` in place as dir/name, whole or not at all: a temporary file
// written and synced, then renamed over the name. The rename is durable
// once the directory is synced (sync_dir), which the caller does once for
// the names it puts in place together.
void put_in_place(const std::string &dir, const std::string &name, std::string_view bytes)
{
    std::string tmpl = dir + "/.history-XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw Failure("cannot write in " + printable(dir) + ": " + std::strerror(errno));
    const std::span data(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    const std::string path = dir + "/" + name;
    if (ok && ::rename(tmp.data(), path.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.data());
        throw Failure("cannot write " + printable(path) + ": " + std::strerror(err));
    }
}

// Replaces dir/name whole or not at all, durably.
void durable_write(const std::string &dir, const std::string &name, std::string_view bytes)
{
    put_in_place(dir, name, bytes);
    sync_dir(dir);
}

// A regular file of at most `max` bytes, never through a link, a FIFO or a
// device; nullopt when it is none.
std::optional<std::string> read_regular(const std::string &path, size_t max)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string out;
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max;
    char buf[8192];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        ok = out.size() <= max;
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<uint64_t> parse_number(std::string_view text)
{
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

std::string entry_name(const std::string &part, uint64_t generation)
{
    return part + "-" + printf_text("%06llu", static_cast<unsigned long long>(generation)) +
           ".entry";
}

std::string counter_name(const std::string &part)
{
    return part + "-generation";
}

std::string flash_name(const std::string &part)
{
    return part + "-flash";
}

// A file of one number and a newline; 0 when it is missing or holds none.
uint64_t read_number_file(const std::string &path)
{
    std::optional<std::string> text = read_regular(path, 64);
    if (!text)
        return 0;
    std::string_view v(*text);
    while (!v.empty() && v.back() == '\n')
        v.remove_suffix(1);
    return parse_number(v).value_or(0);
}

std::string format_entry(const HistoryEntry &e)
{
    std::string out(entry_magic);
    out += "\ngeneration " + std::to_string(e.generation);
    out += "\nparent " + std::to_string(e.parent);
    out += "\ntime " + e.time;
    out += std::string("\nfactory ") + (e.factory ? "yes" : "no");
    out += "\nsize " + std::to_string(e.image.size());
    out += "\ncommand " + e.command + "\n\n";
    out.append(e.image.begin(), e.image.end());
    return out;
}

// An entry file's header lines ("KEY VALUE"), an empty line, then exactly
// `size` bytes of image.
std::optional<HistoryEntry> parse_entry(const std::string &text)
{
    HistoryEntry e;
    size_t at = 0;
    std::optional<uint64_t> generation, parent, size;
    bool first = true;
    for (;;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return std::nullopt;
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (first) {
            if (line != entry_magic)
                return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty())
            break;
        size_t space = line.find(' ');
        std::string_view key = line.substr(0, space);
        std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
        if (key == "generation")
            generation = parse_number(value);
        else if (key == "parent")
            parent = parse_number(value);
        else if (key == "size")
            size = parse_number(value);
        else if (key == "time")
            e.time = value;
        else if (key == "factory")
            e.factory = value == "yes";
        else if (key == "command")
            e.command = value;
    }
    if (!generation || *generation == 0 || !parent || !size || text.size() - at != *size)
        return std::nullopt;
    e.generation = *generation;
    e.parent = *parent;
    e.image.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    return e;
}

// Whether the partition holds an inventory image on this model.
bool holds_inventory(const Context &ctx, const std::string &part)
{
    return part == "mfg" && ap_has_tlv_inventory(require_ap(ctx).type) != 0;
}

void judge(HistoryEntry &e, bool inventory)
{
    if (!inventory) {
        e.verifies = !e.image.empty();
        return;
    }
    ImageReport r = check_image(e.image);
    e.verifies = r.ok() && ccode_binding(r.cards).state != Binding::State::invalid;
    const Card *c0 = r.decodable ? find_card(r.cards, 0) : nullptr;
    const Tlv *serial = c0 ? c0->find(INVENT_TLV_SERIAL) : nullptr;
    e.serial = serial ? printable(serial->data) : "";
}

// Old backups, PART-SERIAL-YYYYMMDDTHHMMSSZ[-N].bin, in the order they were
// made (time, then count within one second).
struct Backup {
    std::string path, name, time;
    uint32_t seq = 0;
};

std::vector<Backup> list_backups(const std::string &dir, const std::string &part)
{
    std::vector<Backup> out;
    static const std::regex pattern(
        R"(^([A-Za-z0-9_]+)-(.+)-([0-9]{8}T[0-9]{6}Z)(-([0-9]+))?\.bin$)");
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, pattern) || m[1] != part ||
            e.symlink_status(ec).type() != std::filesystem::file_type::regular)
            continue;
        Backup b;
        b.path = e.path().string();
        b.name = name;
        b.time = m[3];
        b.seq = m[5].matched ? static_cast<uint32_t>(std::stoul(m[5])) : 0;
        out.push_back(std::move(b));
    }
    std::sort(out.begin(), out.end(), [](const Backup &a, const Backup &b) {
        return a.time != b.time ? a.time < b.time
               : a.seq != b.seq ? a.seq < b.seq
                                : a.name < b.name;
    });
    return out;
}

// The history as the directory holds it, old backups left alone.
// The flash file: "GEN", or "GEN UNDO" after a write that brought back an
// older entry.
void read_flash_file(const std::string &path, History &h)
{
    std::optional<std::string> text = read_regular(path, 64);
    if (!text)
        return;
    std::string_view v(*text);
    while (!v.empty() && v.back() == '\n')
        v.remove_suffix(1);
    const size_t space = v.find(' ');
    h.flash = parse_number(v.substr(0, space)).value_or(0);
    if (space != std::string_view::npos && h.flash != 0)
        h.undo = parse_number(v.substr(space + 1)).value_or(0);
}

History read_history(const std::string &dir, const std::string &part, bool inventory)
{
    History h;
    h.dir = dir;
    h.last = read_number_file(dir + "/" + counter_name(part));
    read_flash_file(dir + "/" + flash_name(part), h);
    static const std::regex pattern(R"(^([A-Za-z0-9_]+)-([0-9]+)\.entry$)");
    std::error_code ec;
    for (const auto &de : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = de.path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, pattern) || m[1] != part)
            continue;
        std::optional<std::string> text = read_regular(de.path().string(), max_entry_size);
        if (!text && !std::filesystem::exists(std::filesystem::symlink_status(de.path(), ec)))
            continue; // pruned by a writer meanwhile
        std::optional<HistoryEntry> e = text ? parse_entry(*text) : std::nullopt;
        if (!e || name != entry_name(part, e->generation)) {
            h.unreadable.push_back(de.path().string());
            continue;
        }
        e->path = de.path().string();
        judge(*e, inventory);
        h.last = std::max(h.last, e->generation);
        h.entries.push_back(std::move(*e));
    }
    std::sort(h.entries.begin(), h.entries.end(), [](const HistoryEntry &a, const HistoryEntry &b) {
        return a.generation < b.generation;
    });
    return h;
}

// Adds `e` as the next generation, so that a number is never given out
// twice: the counter, then the entry, each synced before its rename, and
// the directory synced once for both. After a power cut either name may be
// missing, never the bytes behind it: the entry alone still gives out its
// number (the next one counts from the highest of counter and entries),
// and the counter alone leaves a gap. Only pruning the entry leaves the
// counter to remember it, and the counter is durable by then.
const HistoryEntry &add_entry(History &h, const std::string &part, HistoryEntry e, bool inventory)
{
    e.generation = h.last + 1;
    put_in_place(h.dir, counter_name(part), std::to_string(e.generation) + "\n");
    h.last = e.generation;
    fault_point("history");
    put_in_place(h.dir, entry_name(part, e.generation), format_entry(e));
    sync_dir(h.dir);
    e.path = h.dir + "/" + entry_name(part, e.generation);
    judge(e, inventory);
    h.entries.push_back(std::move(e));
    return h.entries.back();
}

// Drops entries beyond history_kept: first the oldest that do not verify,
// then the oldest of the rest; never the factory image, the newest that
// verifies, the last good one or `current` (what flash holds).
void prune(History &h, uint64_t current)
{
    while (h.entries.size() > history_kept) {
        const HistoryEntry *factory = h.factory(), *newest = h.newest_verifying(),
                           *good = h.last_good();
        auto keep = [&](const HistoryEntry &e) {
            return &e == factory || &e == newest || &e == good || e.generation == current;
        };
        auto victim = std::find_if(h.entries.begin(), h.entries.end(),
                                   [&](const HistoryEntry &e) { return !e.verifies && !keep(e); });
        if (victim == h.entries.end())
            victim = std::find_if(h.entries.begin(), h.entries.end(),
                                  [&](const HistoryEntry &e) { return !keep(e); });
        if (victim == h.entries.end())
            return;
        if (::unlink(victim->path.c_str()) != 0 && errno != ENOENT)
            throw Failure("cannot prune " + printable(victim->path) + ": " + std::strerror(errno));
        h.entries.erase(victim);
    }
}

std::string prepare_dir(const Context &ctx)
{
    make_dir(fixed_path(ctx, "/flash"));
    make_dir(fixed_path(ctx, "/flash/config"));
    std::string dir = history_dir(ctx);
    make_dir(dir);
    return dir;
}

std::string command_text(const Context &ctx)
{
    return ctx.command.empty() ? "apdesc" : ctx.command;
}

} // namespace

const HistoryEntry *History::find(uint64_t generation) const
{
    for (const auto &e : entries)
        if (e.generation == generation)
            return &e;
    return nullptr;
}

const HistoryEntry *History::holding(std::span<const uint8_t> bytes) const
{
    std::span<const uint8_t> t = trimmed(bytes);
    for (const auto &e : entries)
        if (std::equal(e.image.begin(), e.image.end(), t.begin(), t.end()))
            return &e;
    return nullptr;
}

const HistoryEntry *History::holding_image(std::span<const uint8_t> bytes) const
{
    if (const HistoryEntry *e = holding(bytes))
        return e;
    ImageReport r = check_image(bytes);
    if (!r.decodable)
        return nullptr;
    std::span<const uint8_t> image = bytes.first(r.length);
    for (const auto &e : entries)
        if (e.image.size() >= image.size() && check_image(e.image).length == r.length &&
            std::equal(image.begin(), image.end(), e.image.begin()))
            return &e;
    return nullptr;
}

const HistoryEntry *History::newest_verifying() const
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->verifies)
            return &*it;
    return nullptr;
}

const HistoryEntry *History::last_good() const
{
    const HistoryEntry *e = find(flash);
    return e && e->verifies ? e : newest_verifying();
}

const HistoryEntry *History::factory() const
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->factory && it->verifies)
            return &*it;
    for (const auto &e : entries)
        if (e.verifies)
            return &e;
    return nullptr;
}

std::string history_dir(const Context &ctx)
{
    return fixed_path(ctx, "/flash/config/apdesc");
}

std::span<const uint8_t> trimmed(std::span<const uint8_t> bytes)
{
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0xFF)
        --n;
    return bytes.first(n);
}

bool history_has_backups(const Context &ctx, const std::string &part)
{
    return !list_backups(history_dir(ctx), part).empty();
}

History load_history(const Context &ctx, const std::string &part, bool take_in)
{
    const bool inventory = holds_inventory(ctx, part);
    if (!take_in)
        return read_history(history_dir(ctx), part, inventory);
    const std::string dir = prepare_dir(ctx);
    History h = read_history(dir, part, inventory);
    std::vector<Backup> backups = list_backups(dir, part);
    if (backups.empty())
        return h;
    // Each backup becomes the next generation, its parent the one before;
    // one already taken in (a run that stopped half-way) is found by its
    // image. The files go only once every entry is durable.
    const HistoryEntry *prev = h.last_good();
    uint64_t parent = prev ? prev->generation : 0;
    std::vector<std::string> taken;
    for (const Backup &b : backups) {
        std::optional<std::string> text = read_regular(b.path, max_entry_size);
        if (!text) {
            std::fprintf(stderr,
                         "apdesc: warning: cannot read the backup %s; left as it is, out of "
                         "the history\n",
                         printable(b.path).c_str());
            continue;
        }
        taken.push_back(b.path);
        HistoryEntry e;
        e.image.assign(text->begin(), text->end());
        e.image.resize(trimmed(e.image).size());
        if (const HistoryEntry *kept = h.holding(e.image)) {
            parent = kept->generation;
            continue;
        }
        e.parent = parent;
        e.time = b.time;
        e.command = "(backup " + printable(b.name) + ")";
        parent = add_entry(h, part, std::move(e), inventory).generation;
    }
    for (const std::string &path : taken)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw Failure("cannot remove the backup " + printable(path) +
                          " taken into the history: " + std::strerror(errno));
    sync_dir(dir);
    prune(h, parent);
    return h;
}

namespace {

BeforeWrite keep_found(const Context &ctx, const std::string &part, std::span<const uint8_t> found)
{
    History h = load_history(ctx, part, true);
    if (const HistoryEntry *e = h.holding(found))
        return {e->generation, e->path};
    HistoryEntry e;
    e.image.assign(found.begin(), found.end());
    e.image.resize(trimmed(e.image).size());
    judge(e, holds_inventory(ctx, part));
    const HistoryEntry *good = h.last_good();
    const uint64_t good_gen = good ? good->generation : 0;
    // A torn or foreign image that does not verify is no state to go back
    // to: the write's parent is the last good one. The first write of a
    // unit keeps whatever it finds, unless that is erased flash.
    if (e.image.empty() || (!e.verifies && !h.entries.empty()))
        return {good_gen, ""};
    e.parent = good_gen;
    e.time = utc_now();
    e.command = "(found in flash by: " + command_text(ctx) + ")";
    const HistoryEntry &added = add_entry(h, part, std::move(e), holds_inventory(ctx, part));
    BeforeWrite out{added.generation, added.path};
    prune(h, out.parent);
    return out;
}

} // namespace

BeforeWrite history_before_write(const Context &ctx, const std::string &part,
                                 std::span<const uint8_t> found)
{
    try {
        return keep_found(ctx, part, found);
    } catch (const Failure &f) {
        throw Failure("cannot keep the history of partition \"" + part + "\": " + f.what() +
                      "; nothing written");
    }
}

AfterWrite history_after_write(const Context &ctx, const std::string &part,
                               std::span<const uint8_t> produced, uint64_t parent, bool factory,
                               bool restore)
{
    try {
        const bool inventory = holds_inventory(ctx, part);
        History h = load_history(ctx, part, false);
        HistoryEntry e;
        e.image.assign(produced.begin(), produced.end());
        e.image.resize(trimmed(e.image).size());
        judge(e, inventory);
        e.factory = factory && e.verifies;
        if (const HistoryEntry *kept = h.holding(e.image)) {
            // Kept once; a factory write of an image kept before marks it.
            if (e.factory && !kept->factory) {
                HistoryEntry marked = *kept;
                marked.factory = true;
                durable_write(h.dir, entry_name(part, marked.generation), format_entry(marked));
            }
            const uint64_t generation = kept->generation;
            const bool back =
                !restore && parent != 0 && parent != generation && parent != kept->parent;
            durable_write(h.dir, flash_name(part),
                          std::to_string(generation) +
                              (back ? " " + std::to_string(parent) : std::string()) + "\n");
            return {generation, kept->path};
        }
        e.parent = parent;
        e.time = utc_now();
        e.command = command_text(ctx);
        const HistoryEntry &added = add_entry(h, part, std::move(e), inventory);
        AfterWrite out{added.generation, added.path};
        durable_write(h.dir, flash_name(part), std::to_string(out.generation) + "\n");
        h.flash = out.generation;
        prune(h, out.generation);
        return out;
    } catch (const Failure &f) {
        std::fprintf(stderr,
                     "apdesc: warning: the write stands, but its image is not kept in the "
                     "history: %s\n",
                     f.what());
        return {};
    }
}

} // namespace apdesc::tool
