// What the tool's main gives the tool sources that the fuzz targets compile.
#include "cli.hpp"

namespace apdesc::tool {

void fail_call(const std::string &call, int32_t code, const std::string &meaning)
{
    throw Failure(call + " failed with " + std::to_string(code) + ": " + meaning);
}

} // namespace apdesc::tool
