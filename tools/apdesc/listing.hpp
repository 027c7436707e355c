// apdesc: the inventory listings in the library's own layout (invent_mfginfo's
// card tree, invent_dump's flat list), drawn by the library's own renderer
// (internal/listing.hpp) from the decoded cards, so that every value from
// flash reaches the terminal escaped.
#pragma once

#include <string>
#include <vector>

#include "image.hpp"

namespace apdesc::tool {

// The listing of `cards`: the tree of invent_mfginfo (`tree`) or the list
// of invent_dump. Text values end at a NUL byte as the library prints them;
// non-printable bytes and the backslash are escaped (\x1b, \\).
std::string inventory_listing(const std::vector<Card> &cards, bool tree);

} // namespace apdesc::tool
