// Private declarations shared by the catalogue's sources.
#pragma once

namespace apdesc {

// Name of row 0, the unknown AP, and the answer of the name lookups when
// nothing matches: one string object for both.
extern const char ap_unknown_name[];

} // namespace apdesc
