// Bounded text copies into a caller's buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace apdesc {

// Copies at most size - 1 bytes of `text` into `buf` and terminates it.
// A size of 0 leaves `buf` untouched.
inline void copy_text(char *buf, uint32_t size, std::string_view text)
{
    if (size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The text of at most `max` bytes at `p`, ending early at a NUL byte.
inline std::string_view bounded_text(const char *p, size_t max)
{
    const void *nul = std::memchr(p, '\0', max);
    return {p, nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : max};
}

// A key text that a scan compares with many rows: equal, exactly or ignoring
// the case of the ASCII letters A to Z only (no locale), to a NUL-terminated
// row text. The key's first four bytes are prepared once as mask and target
// pairs held in registers during the scan, so most rows are rejected after a
// byte or two without a call. Row bytes are read in order, each only after
// the one before matched a non-NUL key byte: nothing past a row's terminator
// is ever read.
class text_key {
  public:
    enum class letter_case { exact, ignored };

    // A NUL-terminated key.
    constexpr text_key(const char *key, letter_case mode) : text_key(key, mode, true) {}

    // A key of a given length; with a NUL inside it equals no NUL-terminated
    // row.
    constexpr text_key(std::string_view key, letter_case mode)
        : text_key(key, mode, key.find('\0') == std::string_view::npos)
    {
    }

    // The first of table[0 .. count-1] whose text, `text_of(row)`, equals the
    // key, or nullptr; a row whose text is null matches nothing. A count of 0
    // or less finds nothing.
    template <typename T, typename TextOf>
    T *find_first(T *table, int64_t count, TextOf text_of) const
    {
        if (!valid_)
            return nullptr;
        if (key_.size() < head) {
            for (int64_t i = 0; i < count; ++i)
                if (matches_short(text_of(table[i])))
                    return &table[i];
            return nullptr;
        }
        const uint32_t m0 = mask_[0], m1 = mask_[1], m2 = mask_[2], m3 = mask_[3];
        const uint32_t t0 = target_[0], t1 = target_[1], t2 = target_[2], t3 = target_[3];
        auto head_matches = [=](const uint8_t *p) {
            return p != nullptr && (p[0] | m0) == t0 && (p[1] | m1) == t1 && (p[2] | m2) == t2 &&
                   (p[3] | m3) == t3;
        };
        // Two rows a step: the second row's text pointer loads while the
        // first row's bytes are compared.
        int64_t i = 0;
        for (; i + 2 <= count; i += 2) {
            const uint8_t *a = bytes_of(text_of(table[i]));
            const uint8_t *b = bytes_of(text_of(table[i + 1]));
            if (head_matches(a) && tail_matches(a))
                return &table[i];
            if (head_matches(b) && tail_matches(b))
                return &table[i + 1];
        }
        if (i < count) {
            const uint8_t *a = bytes_of(text_of(table[i]));
            if (head_matches(a) && tail_matches(a))
                return &table[i];
        }
        return nullptr;
    }

  private:
    static constexpr size_t head = 4;

    constexpr text_key(std::string_view key, letter_case mode, bool valid)
        : key_(key), caseless_(mode == letter_case::ignored), valid_(valid)
    {
        for (size_t j = 0; j < head; ++j) {
            uint8_t c = j < key.size() ? static_cast<uint8_t>(key[j]) : 0;
            mask_[j] = fold_mask(c);
            target_[j] = c | mask_[j];
        }
    }

    static const uint8_t *bytes_of(const char *text)
    {
        return reinterpret_cast<const uint8_t *>(text);
    }

    // 0x20 for a letter when case is ignored: a row byte b then matches the
    // key's lower-case letter t exactly when (b | 0x20) == t, that is when b
    // is t or its capital. 0 for every other byte: exact comparison. Words,
    // not bytes, so that the compares need no widening.
    constexpr uint32_t fold_mask(uint8_t c) const
    {
        auto lower = static_cast<uint8_t>(c | 0x20u);
        return caseless_ && lower >= 'a' && lower <= 'z' ? 0x20u : 0u;
    }

    // A key shorter than the head: its terminator is one of the head bytes.
    bool matches_short(const char *row) const
    {
        const auto *p = reinterpret_cast<const uint8_t *>(row);
        if (p == nullptr)
            return false;
        for (size_t j = 0; j <= key_.size(); ++j)
            if ((p[j] | mask_[j]) != target_[j])
                return false;
        return true;
    }

    // After the head matched: the rest of the key, then the row's end.
    bool tail_matches(const uint8_t *p) const
    {
        for (size_t j = head; j < key_.size(); ++j) {
            auto c = static_cast<uint8_t>(key_[j]);
            uint32_t m = fold_mask(c);
            if ((p[j] | m) != (c | m))
                return false;
        }
        return p[key_.size()] == '\0';
    }

    std::string_view key_;
    bool caseless_;
    bool valid_;
    uint32_t mask_[head]{};
    uint32_t target_[head]{};
};

inline bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

} // namespace apdesc
