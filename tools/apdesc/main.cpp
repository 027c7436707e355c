// apdesc: what the platform-description library knows about an AP and its
// product family, from the command line. Runs against a simulated AP on a
// workstation (--root, $APDESC_ROOT) and against the AP itself.
#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "ap.hpp"
#include "cli.hpp"
#include "output.hpp"

namespace apdesc::tool {
namespace {

// `apdesc --version`: the tool's version, the library it runs with, the
// build information the library carries and how the tool was built.
std::string version_text()
{
    std::string library = "libapdesc.so." APDESC_SOVERSION;
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void *>(&getApString), &where) != 0 && where.dli_fname) {
        char real[PATH_MAX];
        library = ::realpath(where.dli_fname, real) ? real : where.dli_fname;
    }
    const bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    std::string compiler =
#if defined(__clang__)
        "clang " __clang_version__;
#elif defined(__GNUC__)
        "GCC " __VERSION__;
#else
        "unknown compiler";
#endif
    return std::string("apdesc ") + APDESC_VERSION + "\n" + //
           "library: libapdesc " + APDESC_VERSION + ", " + library + "\n" +
           "build information: build number " + oem_get_build_number() + ", build prefix " +
           (__build_model.build_prefix ? __build_model.build_prefix : "") + "\n" +
           "target: " + APDESC_TARGET + ", " + (big_endian ? "big" : "little") + "-endian, " +
           std::to_string(sizeof(void *) * CHAR_BIT) + "-bit pointers\n" +
           "built with: " + compiler + ", " + APDESC_BUILD_TYPE + " build, " +
#ifdef APDESC_SIMULATOR
           "simulator (fixed paths under $APDESC_ROOT)";
#elif defined(APDESC_PLATFORM_LINUX)
           "Linux board (MTD flash, fixed paths as they stand)";
#else
           "AP (fixed paths as they stand)";
#endif
}

using AddCommands = void (*)(CLI::App &, Context &);

// Each group of subcommands and the words it adds to the top of the tree.
struct Group {
    AddCommands add;
    std::initializer_list<std::string_view> words;
};

const Group groups[] = {
#ifdef APDESC_SIMULATOR
    {add_sim_commands, {"sim"}},
#endif
    {add_catalogue_commands, {"models", "show", "check", "channels"}},
    {add_mfg_commands, {"mfg"}},
    {add_provision_command, {"provision"}},
    {add_ccode_commands, {"ccode"}},
    {add_regulatory_commands, {"regdomain"}},
    {add_identity_commands, {"identity", "controller", "apmodel", "build"}},
    {add_inventory_commands, {"inventory"}},
    // The completion script describes the whole tree: never built alone.
    {add_completion_command, {}},
};

// The words of the command line that say what it does: argv without the
// global options that say where and how it runs (--root DIR, --wait S,
// --json).
std::vector<std::string_view> command_words(int argc, char **argv)
{
    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--root" || arg == "--wait") {
            ++i;
            continue;
        }
        if (arg == "--json" || arg.starts_with("--root=") || arg.starts_with("--wait="))
            continue;
        words.push_back(arg);
    }
    return words;
}

// The group whose subcommand the command line names, or nullptr when it
// names none of them or asks for something of the whole tree (--help,
// --version, a word no group has): one run builds the options of one group
// only, the others only where the whole tree is asked about.
const Group *named_group(const std::vector<std::string_view> &words)
{
    if (words.empty() || words.front().starts_with("-"))
        return nullptr;
    for (const Group &g : groups)
        for (std::string_view w : g.words)
            if (w == words.front())
                return &g;
    return nullptr;
}

} // namespace

} // namespace apdesc::tool

using namespace apdesc::tool;

// Only the parser's set-up can throw outside the handlers below, and
// std::terminate is the right end for that.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char **argv)
{
    CLI::App app{"apdesc: the platform description of a Vorna AP and its product family.\n"
#ifdef APDESC_SIMULATOR
                 "Runs against the simulated AP under --root (or $APDESC_ROOT).",
#else
                 "Runs against the AP it is started on.",
#endif
                 "apdesc"};
    app.fallthrough();
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand");
    app.set_version_flag("--version", version_text,
                         "Print the version, the library and build information, and exit");
    Context ctx;
#ifndef APDESC_PLATFORM_LINUX
    CLI::Option *root = app.add_option("--root", ctx.root, "Root directory of the simulated AP")
                            ->envname("APDESC_ROOT")
                            ->capture_default_str();
    complete_with(root, Candidates::directories);
#endif
    app.add_option("--wait", ctx.wait,
                   "Seconds a write waits while another apdesc writes the same data")
        ->check(CLI::Validator(
            [](std::string &v) {
                // strtod takes "nan" and "inf", which no wait can be.
                return std::isfinite(std::strtod(v.c_str(), nullptr)) ? std::string()
                                                                      : "not a finite number";
            },
            "", "finite"))
        ->check(CLI::Range(0.0, 3600.0))
        ->capture_default_str();
    // One flag for every subcommand: subcommands pass options they do not
    // know on to their parent (fallthrough), so --json is taken anywhere.
    app.add_flag("--json", ctx.json, "Print one JSON document instead of text (any subcommand)");
    app.footer(exit_status_help);

    const std::vector<std::string_view> words = command_words(argc, argv);
    if (const Group *g = named_group(words))
        g->add(app, ctx);
    else
        for (const Group &each : groups)
            each.add(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        // A word that names no subcommand is reported as such, not as a
        // missing subcommand.
        std::vector<std::string> rest = app.remaining();
        std::string what = e.what();
        if (app.get_subcommands().empty() && !rest.empty())
            what = "unknown subcommand \"" + rest.front() + "\"";
        return report_failure(exit_usage, what + " (see apdesc --help)");
    }
    // The command line for the history, without the options that say
    // where and how it ran rather than what it wrote.
    for (std::string_view arg : words) {
        if (!ctx.command.empty())
            ctx.command += ' ';
        ctx.command += arg.empty() || arg.find(' ') != arg.npos ? in_quotes(arg) : printable(arg);
    }
    try {
        use_root(ctx);
        set_json_output(ctx.json);
        if (ctx.action)
            ctx.action();
        // What could not reach standard output (a full disk, a closed pipe)
        // is a failure, not a success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return report_failure(exit_failure,
                                  std::string("standard output: ") + std::strerror(errno));
        return exit_ok;
    } catch (const UsageError &e) {
        (void)std::fflush(stdout); // the failure is reported below either way
        return report_failure(exit_usage, e.what());
    } catch (const Failure &e) {
        (void)std::fflush(stdout);
        return report_failure(exit_failure, e.what());
    } catch (const std::exception &e) {
        (void)std::fflush(stdout);
        return report_failure(exit_failure, e.what());
    }
}
