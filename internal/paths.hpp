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

// Opens the file at a fixed path in a world-writable directory (/tmp) with
// `flags` (O_RDONLY, or O_WRONLY | O_CREAT), and only when it is a regular
// file: a symbolic link is not followed, a FIFO or device neither blocks the
// open nor is kept. The descriptor, or -1 as for a missing file. Nothing is
// truncated here; a writer empties the file itself once it holds it.
int open_regular_file(const char *fixed, int flags);

} // namespace apdesc
