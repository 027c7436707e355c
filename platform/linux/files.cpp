#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace apdesc::linux_platform {
namespace {

constexpr size_t most = size_t{64} * 1024;
// The first allocation, doubled as the file needs: most hold a line or two.
constexpr size_t first_size = 4096;

// All the bytes of `fd` up to `most` into `bytes` (which grows by doubling);
// false when a read or an allocation fails.
bool read_all(int fd, char *&bytes, size_t &size)
{
    size_t room = 0;
    while (size < most) {
        if (size == room) {
            room = room == 0 ? first_size : room * 2 < most ? room * 2 : most;
            auto *larger = static_cast<char *>(std::realloc(bytes, room));
            if (larger == nullptr)
                return false;
            bytes = larger;
        }
        ssize_t n = ::read(fd, bytes + size, room - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

SmallFile::SmallFile(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        read_ = read_all(fd, bytes_, size_);
    ::close(fd);
}

SmallFile::~SmallFile()
{
    std::free(bytes_);
}

std::optional<std::string_view> SmallFile::text() const
{
    if (!read_)
        return std::nullopt;
    return std::string_view(bytes_, size_);
}

} // namespace apdesc::linux_platform
