#include "paths.hpp"

#include <cstdio>
#include <cstdlib>

namespace apdesc {

bool resolve_path(const char *fixed, char (&out)[path_max])
{
#ifdef APDESC_SIMULATOR
    const char *root = std::getenv("APDESC_ROOT");
    if (root == nullptr || root[0] == '\0')
        return false;
    int n = std::snprintf(out, sizeof out, "%s%s", root, fixed);
#else
    int n = std::snprintf(out, sizeof out, "%s", fixed);
#endif
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

} // namespace apdesc
