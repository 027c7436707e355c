// The library's fixed file paths. On the AP they are used as they stand; a
// simulator build resolves them under $APDESC_ROOT and touches no file at all
// while that variable is unset.
#pragma once

#include <cstddef>

namespace apdesc {

constexpr size_t path_max = 512;

// Writes the path to use for `fixed` (an absolute path) into `out`. False
// when no file may be touched: simulator build without $APDESC_ROOT, or a
// path that does not fit.
bool resolve_path(const char *fixed, char (&out)[path_max]);

} // namespace apdesc
