// First-match (and last-match) scans over a table bounded by a count.
#pragma once

#include <cstdint>
#include <span>

namespace apdesc {

// The first of table[0 .. count-1] that satisfies `pred`, or nullptr. A count
// of 0 or less finds nothing.
template <typename T, typename Pred> constexpr T *find_first(T *table, int64_t count, Pred pred)
{
    for (int64_t i = 0; i < count; ++i)
        if (pred(table[i]))
            return &table[i];
    return nullptr;
}

// find_first for cheap predicates without side effects (a key compared with
// a field): four rows are tested per step with one branch, then the first
// match is picked out of the step's rows, so the scan runs with few branch
// mispredictions. The predicate may be applied to rows after the match.
template <typename T, typename Pred>
constexpr T *find_first_cheap(T *table, int64_t count, Pred pred)
{
    int64_t i = 0;
    for (; i + 4 <= count; i += 4)
        if ((int{pred(table[i])} | int{pred(table[i + 1])} | int{pred(table[i + 2])} |
             int{pred(table[i + 3])}) != 0)
            break;
    for (; i < count; ++i)
        if (pred(table[i]))
            return &table[i];
    return nullptr;
}

// Index of the first match, or -1.
template <typename T, typename Pred>
constexpr int64_t find_first_index(T *table, int64_t count, Pred pred)
{
    for (int64_t i = 0; i < count; ++i)
        if (pred(table[i]))
            return i;
    return -1;
}

// The last of table[0 .. count-1] that satisfies `pred`, or nullptr.
template <typename T, typename Pred> constexpr T *find_last(T *table, int64_t count, Pred pred)
{
    T *found = nullptr;
    for (int64_t i = 0; i < count; ++i)
        if (pred(table[i]))
            found = &table[i];
    return found;
}

// The same scans over a span.
template <typename T, typename Pred> constexpr T *find_first(std::span<T> table, Pred pred)
{
    return find_first(table.data(), static_cast<int64_t>(table.size()), pred);
}

template <typename T, typename Pred> constexpr T *find_last(std::span<T> table, Pred pred)
{
    return find_last(table.data(), static_cast<int64_t>(table.size()), pred);
}

} // namespace apdesc
