// Private declarations shared by the identity sources.
#pragma once

#include <cstring>

#include "apdesc.h"

namespace apdesc {

// The conductor host name for an AP type: a build that still ships the
// legacy name as its default moves ILI-enabled types to the current one;
// any other default holds for every type.
inline const char *pick_conductor(const char *conductor_switch, bool ili_enabled)
{
    if (ili_enabled && std::strcmp(conductor_switch, LEGACY_CONDUCTOR_HOST) == 0)
        return CONDUCTOR_HOST;
    return conductor_switch;
}

// The first controller catalogue record whose internal model is `internal`
// (case-sensitive), or nullptr; a null name matches nothing.
const switch_model *find_switch_model(const char *internal);

} // namespace apdesc
