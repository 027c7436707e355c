// Every capability query that takes an AP type and answers 0 without a
// hardware record, from the library's list: the table the catalogue and
// thread tests walk.
#pragma once

#include <cstdint>

#include "apdesc.h"

namespace apdesc::test {

using type_query = int32_t (*)(int32_t);

inline constexpr type_query type_queries[] = {
#define APDESC_FLAG_QUERY(name, word, mask) name,
#define APDESC_RECORD_QUERY(name)           name,
#include "apdesc_type_queries.def"
#undef APDESC_FLAG_QUERY
#undef APDESC_RECORD_QUERY
};

} // namespace apdesc::test
