// Checks of hardware definition records: what the record format makes
// checkable about a model's flash layouts, lines, radios and flags. The tool
// runs them for a person (apdesc check, and before show and sim create use a
// layout) and the tests run them over every shipped record. They are not part
// of the library: a record that breaks them is a mistake in the catalogue's
// data, which the library's readers do not second-guess.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "apdesc.h"

namespace apdesc::checks {

// The model a record describes, for messages: its type table name, or
// "AP type N" for a type the table does not know.
std::string model_of(const ap_hw_info &rec);

// What is wrong with one flash variant, each problem a phrase without the
// model (empty: nothing).
std::vector<std::string> flash_variant_problems(const ap_flash_variant &v);

// What is wrong with one record, each problem a line that starts with the
// model's name.
std::vector<std::string> record_problems(const ap_hw_info &rec);

// What is wrong with a table of records: each record's problems, and the
// table's own (ascending types, each known to the type table).
std::vector<std::string> table_problems(std::span<const ap_hw_info> records);

} // namespace apdesc::checks
