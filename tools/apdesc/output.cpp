/*
 * Turns command results into text for a person or for a program, and one process-wide switch keeps
 * the two apart. Once set_json_output has turned JSON on, Table::print, heading and line return at
 * once, so the switch has to be set before they are called; print_json itself does not consult it.
 * The escaping functions share the \xNN form made by printf_text and differ in how they treat NUL,
 * newline and backslash. capture_stdout swaps the file descriptor below stdio, so it also catches
 * output from code that knows nothing of this tool. Failure messages go to standard error,
 * followed by the last note left by note_written.
 */
#include "output.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <stdexcept>

#include "cli.hpp"

namespace apdesc::tool {
namespace {

// Set by heading, line and Table::print once they have printed, and read by heading to decide on
// its separating empty line. It stays false while JSON output is on, because those functions
// return before reaching it.
bool printed_anything = false;
bool json_output = false; // --json: only the document reaches standard output

// Tables are cut to max_width for a person at a terminal only; a pipe or a
// file gets every cell whole. Asked once, before any capture of standard
// output can redirect it.
bool cut_tables()
{
    static const bool on_terminal = ::isatty(STDOUT_FILENO) == 1;
    return on_terminal;
}

} // namespace

// A C variadic, so that the compiler checks each format against its arguments.
// NOLINTNEXTLINE(cert-dcl50-cpp)
std::string printf_text(const char *fmt, ...)
{
    // The text is formatted twice, once to learn its length and once to fill the string. The first
    // vsnprintf uses up args, so the second needs its own copy.
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        // The size passed includes the terminating NUL, which lands on the string's own
        // terminator. For "0x0103", n is 6 and the limit is 7; a limit of 6 would lose the last
        // character.
        if (std::vsnprintf(text.data(), text.size() + 1, fmt, again) != n)
            text.clear();
    }
    va_end(again);
    return text;
}

void set_json_output(bool on)
{
    json_output = on;
}

void Table::print(size_t indent) const
{
    if (json_output)
        return;
    size_t ncols = headers_.size();
    // A row may have more cells than there are headers, or there may be no headers at all; width
    // needs an entry for the longest row because measure and emit index it by cell.
    for (const auto &r : rows_)
        ncols = std::max(ncols, r.size());
    if (ncols == 0)
        return;
    std::vector<size_t> width(ncols, 0);
    auto measure = [&](const std::vector<std::string> &cells) {
        for (size_t i = 0; i < cells.size(); ++i)
            width[i] = std::max(width[i], cells[i].size());
    };
    measure(headers_);
    for (const auto &r : rows_)
        measure(r);

    // On a terminal, narrow the widest column, one character at a time,
    // until the table fits max_width or every column is down to min_cut.
    constexpr size_t min_cut = 8;
    if (cut_tables()) {
        // Two spaces stand between neighbouring columns. With indent 2 and widths 10, 60 and 50,
        // used is 2 + 4 + 120 = 126; the loop takes 26 characters off the two wide columns, which
        // end at 42 each, and leaves the first at 10.
        size_t used = indent + 2 * (ncols - 1);
        for (size_t w : width)
            used += w;
        while (used > max_width) {
            auto widest = std::max_element(width.begin(), width.end());
            // The widest column is already at the minimum, so no other can give way either and the
            // table stays wider than max_width. This floor also keeps width[i] - 3 in emit from
            // going below zero.
            if (*widest <= min_cut)
                break;
            --*widest;
            --used;
        }
    }

    auto emit = [&](const std::vector<std::string> &cells) {
        std::string out(indent, ' ');
        for (size_t i = 0; i < cells.size(); ++i) {
            std::string cell = cells[i];
            if (cell.size() > width[i])
                cell = cell.substr(0, width[i] - 3) + "...";
            out += cell;
            // The last cell of a row gets no padding, and a row with fewer cells than the table
            // simply ends early.
            if (i + 1 < cells.size())
                out += std::string(width[i] - cell.size() + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        std::printf("%s\n", out.c_str());
    };
    if (!headers_.empty())
        emit(headers_);
    for (const auto &r : rows_)
        emit(r);
    printed_anything = true;
}

void heading(const std::string &title)
{
    if (json_output)
        return;
    if (printed_anything)
        std::printf("\n");
    std::printf("%s\n", message_text(title).c_str());
    printed_anything = true;
}

void line(const std::string &text, size_t indent)
{
    if (json_output)
        return;
    std::printf("%s%s\n", std::string(indent, ' ').c_str(), message_text(text).c_str());
    printed_anything = true;
}

void print_json(const json &doc)
{
    // The ordered json type keeps insertion order, so starting with this member puts it first,
    // ahead of those copied from doc.
    json out = {{"schema", json_schema_version}};
    for (const auto &[key, value] : doc.items())
        out[key] = value;
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw and leave the run without its document.
    std::string text = out.dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

std::string capture_stdout(const std::function<void()> &fn)
{
    // What is still buffered belongs to the real standard output.
    if (std::fflush(stdout) != 0)
        throw Failure("standard output: " + std::string(std::strerror(errno)));
    int mem = ::memfd_create("apdesc-stdout", MFD_CLOEXEC);
    int saved = mem < 0 ? -1 : ::dup(STDOUT_FILENO);
    if (saved < 0 || ::dup2(mem, STDOUT_FILENO) < 0) {
        if (mem >= 0)
            ::close(mem);
        if (saved >= 0)
            ::close(saved);
        throw Failure("cannot capture standard output: " + std::string(std::strerror(errno)));
    }
    // A destructor does the restoring so that standard output comes back even when fn throws. The
    // flush must precede dup2, or text still buffered by stdio would come out on the real standard
    // output.
    struct Restore {
        int saved;
        ~Restore()
        {
            (void)std::fflush(stdout); // into the memory file, which takes it
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
    };
    {
        // The inner block ends before the reading starts, so everything fn printed has been
        // flushed into the memory file by then.
        Restore restore{saved};
        fn();
    }
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    off_t at = 0;
    // The duplicated descriptor shares its file offset with mem, and the writes have left it at
    // the end. pread with its own position reads from the start regardless.
    while ((n = ::pread(mem, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    ::close(mem);
    return text;
}

void forward_to_stderr(const std::string &printed)
{
    size_t start = 0;
    while (start < printed.size()) {
        size_t end = printed.find('\n', start);
        // The last line may lack a newline; start then becomes size + 1, which ends the loop.
        // Empty lines are dropped.
        if (end == std::string::npos)
            end = printed.size();
        std::string text = escape_lines(printed.substr(start, end - start));
        if (!text.empty())
            std::fprintf(stderr, "apdesc: library: %s\n", text.c_str());
        start = end + 1;
    }
}

bool write_all(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too, since retrying it could loop forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string hex32(uint32_t v)
{
    return printf_text("0x%08x", v);
}

std::string hex16(uint32_t v)
{
    return printf_text("0x%04x", v);
}

std::string hex_bytes(std::span<const uint8_t> bytes)
{
    std::string out;
    for (uint8_t b : bytes)
        out += printf_text("%02x", b);
    return out;
}

std::string mac_text(std::span<const uint8_t> bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
        out += printf_text(i ? ":%02x" : "%02x", bytes[i]);
    return out;
}

// Uses a larger unit only when it divides the size exactly, so no digits are lost: 131072 gives
// "128 KiB", 1536 stays "1536 B", and 1 MiB plus 1 KiB gives "1025 KiB".
std::string size_text(uint64_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

std::string yes_no(int32_t v)
{
    return v ? "yes" : "no";
}

std::string printable(std::span<const uint8_t> bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        if (b == 0)
            break;
        // Doubling the backslash keeps a literal \x41 in the data distinct from an escaped byte.
        if (b == '\\')
            out += "\\\\";
        else if (b >= 0x20 && b < 0x7f)
            out += static_cast<char>(b);
        else
            out += printf_text("\\x%02x", b);
    }
    return out;
}

std::string printable(std::string_view text)
{
    return printable(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::string escape_lines(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        // char may be signed; without this conversion a byte such as 0xe9 would be negative and
        // print as \xffffffe9.
        auto b = static_cast<uint8_t>(ch);
        if (b == '\\')
            out += "\\\\";
        else if (b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7f))
            out += ch;
        else
            out += printf_text("\\x%02x", b);
    }
    return out;
}

bool valid_utf8(std::span<const uint8_t> bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t b = bytes[i];
        // The number of continuation bytes follows from the lead byte's top bits. The value 9
        // marks a byte that cannot start a character, such as a stray continuation byte.
        size_t more = b < 0x80           ? 0
                      : (b >> 5) == 0x6  ? 1
                      : (b >> 4) == 0xE  ? 2
                      : (b >> 3) == 0x1E ? 3
                                         : 9;
        // Rejects a character cut off by the end of the input, before the loop below reads its
        // continuation bytes.
        if (more == 9 || i + more >= bytes.size() + (more ? 0 : 1))
            return false;
        // The mask keeps the payload bits of the lead byte: 5, 4 or 3 of them. For C3 A9 it leaves
        // 3, and the next step gives 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = more == 0 ? b : b & (0x3Fu >> more);
        for (size_t k = 1; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (bytes[i + k] & 0x3Fu);
        }
        static constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms are refused by the least value for each length: C0 80 decodes to 0, below
        // 0x80. Surrogates and values above 0x10FFFF are not characters either.
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

std::string hex_json(std::span<const uint8_t> bytes)
{
    return "0x" + hex_bytes(bytes);
}

namespace {
// Holds one note only; a later note_written replaces the earlier one.
std::string written_note;
} // namespace

void note_written(const std::string &what)
{
    written_note = what;
}

int report_failure(int status, std::string_view what)
{
    std::fprintf(stderr, "apdesc: %s\n", message_text(what).c_str());
    if (!written_note.empty())
        std::fprintf(stderr, "apdesc: %s\n", message_text(written_note).c_str());
    return status;
}

// Unlike printable, it leaves the backslash alone, so text already escaped passes through
// unchanged instead of having its backslashes doubled.
std::string message_text(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        auto b = static_cast<uint8_t>(ch);
        if (b >= 0x20 && b < 0x7f)
            out += ch;
        else
            out += printf_text("\\x%02x", b);
    }
    return out;
}

std::string in_quotes(std::string_view text)
{
    return "\"" + message_text(text) + "\"";
}

std::string join(const std::vector<std::string> &parts, const std::string &sep)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? sep : "") + parts[i];
    return out;
}

} // namespace apdesc::tool
