// apdesc: every piece of output goes through here: aligned tables and
// headings for people, one JSON document per run for programs, and the
// capture of what the library prints on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace apdesc::tool {

using json = nlohmann::ordered_json;

// Human output on a terminal stays within this many columns.
constexpr size_t max_width = 100;

// Columns aligned on their widest cell, two spaces apart. On a terminal, a
// table too wide for max_width has its widest columns cut to fit, each cut
// marked with "..."; written to a pipe or a file, no cell is cut.
class Table {
  public:
    Table() = default;
    explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}

    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }
    void print(size_t indent = 2) const;

  private:
    std::vector<std::string> headers_;
    std::vector<std::vector<std::string>> rows_;
};

// With --json, standard output carries only the document: tables, headings
// and lines print nothing.
void set_json_output(bool on);

// A heading line, preceded by an empty line unless it is the first output.
void heading(const std::string &title);
// One line of text, indented like a table.
void line(const std::string &text, size_t indent = 2);

// Version of the JSON documents, the "schema" member of every one.
constexpr const char *json_schema_version = "apdesc/1";

// The one JSON document of a --json run, its "schema" member first.
void print_json(const json &doc);

// Runs `fn` with standard output redirected into memory and returns what
// the library (or anything else) printed meanwhile.
std::string capture_stdout(const std::function<void()> &fn);
// Passes text the library printed on to standard error, each line marked,
// so that standard output keeps only the tool's own document.
void forward_to_stderr(const std::string &printed);

// Writes all of `bytes` to `fd`, going on after an interrupted or short
// write; false when the descriptor takes no more.
bool write_all(int fd, std::span<const uint8_t> bytes);

// A write that reached flash, noted by the command that made it, so that a
// failure after it (standard output full or closed) still says that the
// unit was written and where its record is.
void note_written(const std::string &what);
// "apdesc: WHAT" on standard error, with message_text's escaping, then the
// note of a write made before the failure; returns `status`.
int report_failure(int status, std::string_view what);
// A message for a terminal: every byte outside printable ASCII as \xNN, so
// that no path, argument or file content in it can move the cursor or forge
// a line. Text already escaped by printable or in_quotes stays as it is.
std::string message_text(std::string_view text);

// Formatting shared by the subcommands.
// printf into a string as long as the text takes.
std::string printf_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string hex32(uint32_t v);                         // "0x0002f000"
std::string hex16(uint32_t v);                         // "0x0103"
std::string hex_bytes(std::span<const uint8_t> bytes); // "0a1bff"
std::string mac_text(std::span<const uint8_t> bytes);  // "02:56:4e:00:00:01"
std::string size_text(uint64_t bytes);                 // "128 KiB", "32 MiB", "100 B"
std::string yes_no(int32_t v);                         // "yes" / "no"
// Text up to a NUL for a terminal: bytes outside printable ASCII as \xNN,
// the backslash as \\, so that no byte from flash or a file can move the
// cursor or forge a line.
std::string printable(std::span<const uint8_t> bytes);
std::string printable(std::string_view text);
// The same for text of several lines: newlines and tabs stay, NULs escaped.
std::string escape_lines(std::string_view text);
// Whether the bytes are UTF-8 that a JSON string can carry exactly.
bool valid_utf8(std::span<const uint8_t> bytes);
std::string hex_json(std::span<const uint8_t> bytes); // "0x0a1bff": byte strings in JSON
// Text from the command line or a file in a message: in quotes, every byte
// that is not printable ASCII (NUL and CR too) as \xNN.
std::string in_quotes(std::string_view text);
std::string join(const std::vector<std::string> &parts, const std::string &sep);

} // namespace apdesc::tool
