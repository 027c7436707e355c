#include "transaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "ap.hpp"
#include "history.hpp"
#include "internal/ccode_record.hpp"
#include "internal/text.hpp"
#include "internal/write_framing.hpp"
#include "output.hpp"
#ifdef APDESC_SIMULATOR
#include "apdesc_sim.hpp"
#endif

namespace apdesc::tool {
namespace {

std::string seconds_text(double s)
{
    return printf_text("%g", s);
}

// Text of a TLV up to its first NUL, at most `max` bytes, as the library's
// readers hand it out (a buffer of max + 1 bytes).
std::string tlv_text(const Tlv *t, size_t max)
{
    if (t == nullptr)
        return {};
    std::string s(t->data.begin(), t->data.end());
    s = s.substr(0, std::min(s.find('\0'), max));
    return s;
}

// The partition's name in messages.
std::string part_name(const ap_flash_partition &p)
{
    return std::string("partition \"") + p.name + "\"";
}

// One framed WriteApFlash of the whole partition (console silenced, flash
// unlocked, then locked and the level put back), with the tool's fault
// points inside. What the framing could not put back goes into `unclean`.
int32_t framed_write(const ap_flash_partition &p, std::span<const uint8_t> bytes,
                     std::string &unclean)
{
    framing::ending how;
    int32_t rc = framing::write_framed(p, bytes.data(), how, fault_point);
    if (!how.flash_locked() && unclean.find("lock flash") == std::string::npos)
        unclean += "; the flash driver did not take \"lock flash\", so the flash is left unlocked";
    if (!how.console_back() && unclean.find("console") == std::string::npos)
        unclean += "; the console level cannot be put back";
    return rc;
}

bool read_whole(const ap_flash_partition &p, std::vector<uint8_t> &out)
{
    out.assign(p.size, 0);
    return ReadApFlash(p.offset, p.size, out.data(), p.device) == 0;
}

} // namespace

void fault_point(const char *step)
{
#ifdef APDESC_SIMULATOR
    sim::step(step);
#else
    (void)step;
#endif
}

WriterLock::WriterLock(const Context &ctx, const std::string &name)
    : fixed_("/var/lock/apdesc-" + name + ".lock"), path_(fixed_path(ctx, fixed_))
{
    int err = 0;
    const double wait = std::isfinite(ctx.wait) && ctx.wait > 0 ? std::min(ctx.wait, 86400.0) : 0;
    const auto wait_ms = static_cast<uint32_t>(wait * 1000);
    switch (framing::take_lock(fixed_.c_str(), wait_ms, fd_, err)) {
    case framing::lock_result::locked:
        break;
    case framing::lock_result::busy:
        throw Failure("another apdesc is writing \"" + name + "\" (" + path_ +
                      " is locked); gave up after " + seconds_text(ctx.wait) +
                      " s, nothing written (--wait SECONDS waits longer)");
    case framing::lock_result::not_regular:
        throw Failure("the lock file " + path_ + " is not a regular file");
    case framing::lock_result::no_files:
        throw Failure("cannot lock " + path_ + ": the path is too long");
    case framing::lock_result::failed:
        throw Failure("cannot lock " + path_ + ": " + std::strerror(err));
    }
    if (name != "mfg")
        return;
    // A write of flash that did not end: a writer died between silencing
    // the console and putting it back, or the driver did not lock the flash.
    switch (framing::recover_unfinished()) {
    case framing::recovery::nothing:
        break;
    case framing::recovery::repaired:
        std::fprintf(stderr,
                     "apdesc: warning: an earlier write of \"%s\" was interrupted; the flash is "
                     "locked and the console level put back (if \"mfg\" does not verify, "
                     "apdesc inventory restore writes the last good image back)\n",
                     name.c_str());
        break;
    case framing::recovery::failed:
        std::fprintf(stderr,
                     "apdesc: warning: an earlier write of \"%s\" was interrupted, and the flash "
                     "cannot be locked or the console level put back; the next write tries again\n",
                     name.c_str());
        break;
    }
}

WriterLock::~WriterLock()
{
    ::close(fd_); // releases the lock
}

void WriterLock::check_held() const
{
    if (!framing::lock_still_held(fixed_.c_str(), fd_))
        throw Failure("the lock file " + path_ +
                      " was removed or replaced while this apdesc held it, so another writer may "
                      "hold it now; nothing written");
}

std::string describe_image(std::span<const uint8_t> bytes)
{
    ImageReport r = check_image(bytes);
    if (!r.ok())
        return "no valid inventory image (" + r.problem() + ")";
    const Card *c0 = find_card(r.cards, 0);
    std::string out = "an image of " + std::to_string(r.length) + " bytes";
    if (c0 == nullptr)
        return out + " without card 0";
    const Tlv *serial = c0->find(INVENT_TLV_SERIAL);
    const Tlv *mac = c0->find(INVENT_TLV_WIRED_MAC);
    Binding b = ccode_binding(r.cards);
    out += ", serial " + (serial ? format_value(INVENT_TLV_SERIAL, serial->data) : "(none)");
    out += ", wired MAC " + (mac ? format_value(INVENT_TLV_WIRED_MAC, mac->data) : "(none)");
    if (b.record.empty())
        out += ", no country code record";
    else
        out += ", country code record " +
               printable(
                   std::span(reinterpret_cast<const uint8_t *>(b.record.data()), b.record.size())) +
               " (" + binding_name(b.state) + ")";
    return out;
}

Written
write_partition_locked(const Context &ctx, const ap_flash_partition &part,
                       const std::function<PlannedWrite(const std::vector<uint8_t> &)> &plan)
{
    const std::string name = part_name(part);
    WriterLock lock(ctx, "mfg");
    fault_point("locked");
    Written w;
    // Read twice (three times when they differ), so that a glitch of one
    // read never becomes the image that is edited and written back.
    w.before = read_partition(part);
    if (std::vector<uint8_t> again = read_partition(part); again != w.before) {
        std::vector<uint8_t> third = read_partition(part);
        if (third != w.before && third != again)
            throw Failure("three reads of " + name + " from flash disagree; nothing written");
        w.before = std::move(third);
    }
    fault_point("read");
    PlannedWrite pw = plan(w.before);
    if (!pw.skip && pw.image.size() != part.size)
        throw Failure(name + ": image of " + std::to_string(pw.image.size()) +
                      " bytes for a partition of " + std::to_string(part.size));
    if (pw.skip || pw.image == w.before) {
        w.after = w.before; // nothing to write, or flash already holds it
        return w;
    }
    // The history first leads back to what flash holds (durable before any
    // byte of flash is written); the image the write produces becomes an
    // entry only once it has read back as meant. A crash at any step leaves
    // either the old image, kept, or a torn or unrecorded one, for which
    // restore writes the last good entry.
    const BeforeWrite kept = history_before_write(ctx, part.name, w.before);
    w.backup = kept.path;
    fault_point("backup");
    lock.check_held();

    // What the framing left undone: reported in the end however the write
    // went, and repaired by the next writer.
    std::string unclean;
    std::string problem;
    bool write_ok = true;
    if (int32_t rc = framed_write(part, pw.image, unclean); rc != 0) {
        problem = "WriteApFlash of " + name + " failed with " + std::to_string(rc);
        write_ok = false;
    }
    fault_point("write");

    // The check first, as it says what flash holds in the data's own terms.
    auto judge = [&](const std::vector<uint8_t> &flash) -> std::string {
        if (pw.check)
            if (std::string wrong = pw.check(flash); !wrong.empty())
                return wrong;
        if (flash == pw.image)
            return {};
        auto diff = std::mismatch(flash.begin(), flash.end(), pw.image.begin());
        return name + " reads back from flash differently from what was written (from offset " +
               std::to_string(diff.first - flash.begin()) + ")";
    };
    std::vector<uint8_t> after;
    bool have_after = read_whole(part, after);
    if (!have_after)
        problem += std::string(problem.empty() ? "" : "; ") + "reading " + name +
                   " back from flash failed";
    else if (problem.empty())
        problem = judge(after);
    fault_point("readback");
    // A write that landed: what flash holds kept as the history's next
    // generation, and noted, so that a failure after it (standard output
    // full or closed) still says that the unit was written and where its
    // record is.
    auto landed = [&](std::vector<uint8_t> flash) {
        const AfterWrite entry =
            history_after_write(ctx, part.name, flash, kept.parent, pw.factory, pw.restore);
        w.generation = entry.generation;
        note_written("the \"" + std::string(part.name) +
                     "\" partition was written and reads back as meant; " +
                     (entry.generation != 0
                          ? "its image is generation " + std::to_string(entry.generation) +
                                " in the history (" + entry.path + ")"
                          : std::string("its image could not be kept in the history")) +
                     ", and apdesc --json mfg prints its values again");
        if (!unclean.empty())
            throw Failure(name + " written and read back from flash" + unclean +
                          "; the next write puts it right");
        w.wrote = true;
        w.after = std::move(flash);
    };
    if (problem.empty()) {
        landed(std::move(after));
        return w;
    }

    // Put the previous contents back, but only over what this write left.
    const std::string backup = kept.parent == 0
                                   ? std::string("; the history holds no image that verifies")
                                   : "; generation " + std::to_string(kept.parent) +
                                         " of the history holds the last good image";
    std::vector<uint8_t> now;
    if (!read_whole(part, now))
        throw Failure(problem + "; flash cannot be read to put the previous contents back" +
                      backup + unclean);
    if (now == w.before)
        throw Failure(problem + "; flash unchanged" + unclean);
    // A write that reported success, where only the first read-back went
    // wrong: a second read from flash decides.
    if (write_ok && judge(now).empty()) {
        landed(std::move(now));
        return w;
    }
    if (have_after && now != after)
        throw Failure(problem + "; flash changed after this write, so it is not written over; " +
                      "flash now holds " + describe_image(now) + backup + unclean);
    int32_t rc = framed_write(part, w.before, unclean);
    fault_point("restore");
    bool restored = rc == 0 && read_whole(part, now) && now == w.before;
    if (restored)
        throw Failure(problem + "; previous contents restored: " + describe_image(now) + unclean);
    if (!read_whole(part, now))
        throw Failure(problem + "; restoring the previous contents failed too" + backup + unclean);
    throw Failure(problem + "; restoring the previous contents failed too; flash now holds " +
                  describe_image(now) + backup + " (apdesc inventory restore writes it)" + unclean);
}

const char *binding_name(Binding::State s)
{
    switch (s) {
    case Binding::State::verified:
        return "verified";
    case Binding::State::invalid:
        return "invalid";
    case Binding::State::none:
        break;
    }
    return "none";
}

Binding ccode_binding(const std::vector<Card> &cards)
{
    Binding b;
    const Card *c0 = find_card(cards, 0);
    if (c0 == nullptr)
        return b;
    // As get_ap_ccode reads them: the record into 64 bytes, the serial into 32.
    const Tlv *serial = c0->find(INVENT_TLV_SERIAL);
    b.serial = tlv_text(serial, ccode::reader_serial_size - 1);
    const Tlv *t = c0->find(ccode::record_tlv);
    if (t == nullptr)
        return b;
    b.record = ccode::tlv_record_text(t->data);
    ccode::reading r = ccode::verify_record(b.record, [&](std::string_view &text) {
        text = b.serial;
        return serial != nullptr;
    });
    b.state = r.state == ccode::record_state::verified  ? Binding::State::verified
              : r.state == ccode::record_state::invalid ? Binding::State::invalid
                                                        : Binding::State::none;
    b.country = r.country;
    return b;
}

std::string ccode_record(const std::string &country, const std::string &serial)
{
    char text[CCODE_TLV_TEXT_MAX];
    int32_t n = ccode::format_record(text, sizeof text, country, serial);
    if (n < 0)
        throw Failure("cannot make the country code record of " + in_quotes(country));
    return {text, static_cast<size_t>(n)};
}

namespace {

// The cards of an image without card 0's "Country" TLV, for comparing all
// but the record.
std::vector<Card> without_country(std::vector<Card> cards)
{
    for (auto &c : cards)
        if (c.number == 0)
            std::erase_if(c.tlvs, [](const Tlv &t) { return t.type == INVENT_TLV_COUNTRY; });
    return cards;
}

bool same_cards(const std::vector<Card> &a, const std::vector<Card> &b)
{
    auto same_tlv = [](const Tlv &x, const Tlv &y) { return x.type == y.type && x.data == y.data; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Card &x, const Card &y) {
        return x.number == y.number && x.parent == y.parent &&
               std::equal(x.tlvs.begin(), x.tlvs.end(), y.tlvs.begin(), y.tlvs.end(), same_tlv);
    });
}

// What is wrong with "mfg" as read back after a country code write (`cc`)
// or erase (`cc` empty), or "".
std::string check_ccode(std::span<const uint8_t> before, std::span<const uint8_t> after,
                        const std::string &cc)
{
    ImageReport r = check_image(after);
    if (!r.ok())
        return "\"mfg\" as read back from flash holds no valid inventory image (" + r.problem() +
               ")";
    ImageReport old = check_image(before);
    if (!same_cards(without_country(old.cards), without_country(r.cards)))
        return "\"mfg\" as read back from flash differs from before in more than the country code "
               "record: " +
               describe_image(after);
    if (!std::equal(after.begin() + r.length, after.end(), before.begin() + r.length))
        return "\"mfg\" as read back from flash has bytes after the image changed";
    Binding b = ccode_binding(r.cards);
    auto shown = [](const std::string &s) {
        return printable(std::span(reinterpret_cast<const uint8_t *>(s.data()), s.size()));
    };
    if (cc.empty()) {
        if (!b.record.empty())
            return "flash still holds the country code record " + shown(b.record);
        return {};
    }
    if (b.record.empty())
        return "flash holds no country code record, not " + cc;
    if (b.record != ccode_record(cc, b.serial) || b.state != Binding::State::verified)
        return "flash holds the country code record " + shown(b.record) + " (" +
               binding_name(b.state) + "), not " + cc + " bound to serial number " +
               shown(b.serial);
    return {};
}

// The partition of `before` with the country code record of `cc` bound to
// `serial`, or without a record (`cc` empty), built as ap_write_ccode and
// ap_erase_ccode build it: on an inventory model the store's save of the
// work buffer over the partition's first bytes, else the "cc" partition's
// text and erased bytes. `call` names the library call in messages.
std::vector<uint8_t> ccode_partition(const std::vector<uint8_t> &before, bool tlv,
                                     const std::string &cc, const std::string &serial,
                                     const std::string &call)
{
    const bool erase = cc.empty();
    auto failed = [&](int32_t rc) {
        std::string meaning = erase ? ccode_erase_meaning(rc) : ccode_write_meaning(rc);
        if (meaning.find("not written") == std::string::npos)
            meaning += "; nothing written";
        return Failure(call + " failed with " + std::to_string(rc) + ": " + meaning);
    };
    std::vector<uint8_t> image = before;
    if (!tlv) {
        if (erase)
            std::fill(image.begin(), image.end(), 0xFF);
        else if (!ccode::format_cc_partition(image.data(), image.size(), cc, serial))
            throw failed(CCODE_WRITE_ERR_TEXT);
        return image;
    }
    if (before.size() < CCODE_WORK_BUFFER_SIZE)
        throw failed(erase ? CCODE_ERASE_ERR_INIT : CCODE_WRITE_ERR_INIT);
    std::vector<uint8_t> work(before.begin(), before.begin() + CCODE_WORK_BUFFER_SIZE);
    // The store holds one inventory: taken over from the readers, as the
    // library's writer takes it, and theirs again (read anew) afterwards.
    ap_manuf_delete_inventory();
    // Each step of the store fails as the library's writer would.
    auto step = [&](int32_t code, const std::function<void()> &fn) {
        try {
            fn();
        } catch (const Failure &) {
            throw failed(code);
        }
    };
    std::optional<Store> store;
    step(erase ? CCODE_ERASE_ERR_INIT : CCODE_WRITE_ERR_INIT, [&] {
        store.emplace(work);
        store->load();
    });
    if (erase) {
        step(CCODE_ERASE_ERR_NO_RECORD,
             [&] { store->remove_tlv(ccode::record_card, ccode::record_tlv); });
    } else {
        char text[CCODE_TLV_TEXT_MAX];
        int32_t n = ccode::format_record(text, sizeof text, cc, serial);
        if (n < 0)
            throw failed(CCODE_WRITE_ERR_TEXT);
        // A card 0 that is not in use would be left out of the saved image.
        std::vector<uint8_t> kept;
        step(CCODE_WRITE_ERR_TLV, [&] {
            store->add_tlv(
                ccode::record_card, ccode::record_tlv,
                std::span(reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n)));
            if (!store->get_tlv(ccode::record_card, ccode::record_tlv, kept))
                throw Failure("card 0 is not in use");
        });
    }
    std::vector<uint8_t> saved;
    step(erase ? CCODE_ERASE_ERR_SAVE : CCODE_WRITE_ERR_SAVE, [&] { saved = store->save(); });
    std::copy(saved.begin(), saved.end(), image.begin());
    return image;
}

// ccode set / erase: the partition built here with the record codec and
// written through the transaction under its own lock (a library writer
// called under it would wait for that lock).
Written ccode_transaction(const Context &ctx, const std::string &cc, bool erase)
{
    RunningAp ap = require_ap(ctx);
    const bool tlv = ap_has_tlv_inventory(ap.type) != 0;
    const ap_flash_partition *part = apflash_get_info_by_name(tlv ? "mfg" : "cc");
    const std::string call = erase ? "ap_erase_ccode" : "ap_write_ccode(\"" + cc + "\")";
    if (part == nullptr)
        throw Failure(call + " failed with " + std::to_string(CCODE_ERR_NO_PARTITION) + ": " +
                      (erase ? ccode_erase_meaning : ccode_write_meaning)(CCODE_ERR_NO_PARTITION));
    Written w = write_partition_locked(ctx, *part, [&](const std::vector<uint8_t> &before) {
        PlannedWrite pw;
        if (tlv) {
            ImageReport r = check_image(before);
            if (!r.ok())
                throw Failure("the \"mfg\" partition holds no valid inventory image (" +
                              r.problem() + "), so " + call + " cannot load it; nothing written");
            if (r.length > CCODE_WORK_BUFFER_SIZE)
                throw Failure("the inventory image in \"mfg\" is " + std::to_string(r.length) +
                              " bytes, more than the " + std::to_string(CCODE_WORK_BUFFER_SIZE) +
                              " the country code writer can load; nothing written");
            const Card *c0 = find_card(r.cards, 0);
            if (erase && (c0 == nullptr || c0->find(INVENT_TLV_COUNTRY) == nullptr))
                throw Failure(
                    "there is no country code record in \"mfg\" to erase; nothing written");
        }
        // The serial number as the library's writer reads it.
        char serial[ccode::writer_serial_size] = {};
        if (!erase) {
            int32_t rc = 0;
            capture_stdout([&] { rc = get_ap_serial_num(serial, sizeof serial); });
            if (rc != 0)
                throw Failure(call + " failed with " + std::to_string(CCODE_WRITE_ERR_SERIAL) +
                              ": " + ccode_write_meaning(CCODE_WRITE_ERR_SERIAL) +
                              "; nothing written");
        }
        const std::string serial_text(bounded_text(serial, sizeof serial));
        pw.image = ccode_partition(before, tlv, erase ? "" : cc, serial_text, call);
        pw.check = [&, before, serial_text](std::span<const uint8_t> after) -> std::string {
            if (tlv)
                return check_ccode(before, after, erase ? "" : cc);
            // The "cc" partition: the record text, then erased bytes.
            std::string want = erase ? "" : ccode_record(cc, serial_text);
            std::vector<uint8_t> expect(after.size(), 0xFF);
            std::copy_n(want.begin(), std::min(want.size(), expect.size()), expect.begin());
            return std::equal(after.begin(), after.end(), expect.begin())
                       ? std::string()
                       : "the \"cc\" partition as read back from flash does not hold " +
                             (erase ? std::string("only erased bytes") : "the record of " + cc);
        };
        return pw;
    });
    return w;
}

} // namespace

Written set_country_code(const Context &ctx, const std::string &cc)
{
    check_country_code(cc);
    return ccode_transaction(ctx, cc, false);
}

std::vector<uint8_t> erase_country_code(const Context &ctx)
{
    return ccode_transaction(ctx, "", true).after;
}

} // namespace apdesc::tool
