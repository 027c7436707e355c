/*
 * Maps fixed paths to the ones in use and opens regular files through them.
 */
#include "paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // snprintf returns the untruncated length, so 512 or more means the path was cut.
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

int open_regular_file(const char *fixed, int flags)
{
    char path[path_max];
    if (!resolve_path(fixed, path))
        return -1;
    int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Checked on the descriptor, so replacing the path after the open cannot change the answer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace apdesc
