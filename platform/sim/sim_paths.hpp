// Paths under the simulated root, for the simulation's own sources.
#pragma once

#include <climits>

namespace apdesc::sim {

// `fixed` under $APDESC_ROOT, in `out`: false when the root is unset or the
// path is longer than the system takes (as the open or mkdir would have
// failed).
[[gnu::visibility("hidden")]] bool path_under_root(char (&out)[PATH_MAX], const char *fixed);

} // namespace apdesc::sim
