// apdesc: what the subcommand groups and main share (cli.hpp).
#include "cli.hpp"

namespace apdesc::tool {

void fail_call(const std::string &call, int32_t code, const std::string &meaning)
{
    throw Failure(call + " failed with " + std::to_string(code) + ": " + meaning);
}

void Context::on(CLI::App *sub, std::function<void()> fn)
{
    // Callbacks run innermost first: a parent's default action never
    // replaces the action of the subcommand that was given.
    sub->callback([this, fn = std::move(fn)] {
        if (!action)
            action = fn;
    });
}

} // namespace apdesc::tool
