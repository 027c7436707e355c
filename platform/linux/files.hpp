// Small files of the board's file system, read whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace apdesc::linux_platform {

// The first bytes (at most 64 KiB) of a regular or proc file, in memory of
// its own that is freed when it goes out of scope.
class SmallFile {
  public:
    explicit SmallFile(const char *path);
    SmallFile(const SmallFile &) = delete;
    SmallFile &operator=(const SmallFile &) = delete;
    ~SmallFile();

    // The bytes read, or nothing when the file could not be opened or read
    // (or memory for it was not to be had).
    std::optional<std::string_view> text() const;

  private:
    char *bytes_ = nullptr;
    size_t size_ = 0;
    bool read_ = false;
};

} // namespace apdesc::linux_platform
