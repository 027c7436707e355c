// apdesc: what the subcommand groups share: the run context, the two kinds of
// error and the registration function of each group.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace apdesc::tool {

// Exit codes of the tool.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1; // a failure, an unhealthy unit, a missing value or unknown name
constexpr int exit_usage = 2;   // the command line is wrong

// The exit status as --help states it.
constexpr const char *exit_status_help =
    "Exit status: 0 success; 1 failure: the library or the AP reported one, the inventory\n"
    "does not verify, the country code is INVLD, a value asked for is missing, or a model,\n"
    "controller, TLV type or build key is unknown; 2 usage: the command line is wrong.\n"
    "--json (anywhere on the line) prints one JSON document (\"schema\": \"apdesc/1\").";

// A failure reported by the library or the platform: exit code 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be carried out as given: exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Failure naming a library call and its result code.
[[noreturn]] void fail_call(const std::string &call, int32_t code, const std::string &meaning);

// State of one run: the simulated AP's root and the action the chosen
// subcommand asked for. Parsing only records the action; main runs it once
// the whole command line has been accepted.
struct Context {
    std::string root = "./apdesc-sim"; // --root, $APDESC_ROOT or the default
    double wait = 10;                  // --wait: seconds a writer waits for another one
    bool json = false;                 // --json: one JSON document instead of text
    std::string command;               // the command line after "apdesc", escaped
    std::function<void()> action;

    // Makes `fn` the action of subcommand `sub`.
    void on(CLI::App *sub, std::function<void()> fn);
};

// What shell completion offers for the value of an option or positional:
// file or directory names, or the names of a catalogue.
enum class Candidates {
    none,
    files,
    directories,
    ap_types,    // the AP type table
    hw_models,   // the models with a hardware definition
    ap_models,   // the AP model catalogue
    controllers, // the controller model catalogue
    countries,   // the country table
};
// Makes shell completion offer `kind` and `words` for the value of `opt`.
void complete_with(CLI::Option *opt, Candidates kind, std::vector<std::string> words = {});

#ifdef APDESC_SIMULATOR
void add_sim_commands(CLI::App &app, Context &ctx); // simulator builds only
#endif
void add_catalogue_commands(CLI::App &app, Context &ctx);
void add_mfg_commands(CLI::App &app, Context &ctx);
void add_provision_command(CLI::App &app, Context &ctx);
void add_ccode_commands(CLI::App &app, Context &ctx);
void add_regulatory_commands(CLI::App &app, Context &ctx);
void add_identity_commands(CLI::App &app, Context &ctx);
void add_inventory_commands(CLI::App &app, Context &ctx);
// The hidden `completion` subcommand: the bash and zsh scripts made from
// the command tree of `app`, which must be complete when it runs.
void add_completion_command(CLI::App &app, Context &ctx);

} // namespace apdesc::tool
