// apdesc completion: shell completion generated from the tool's own command
// tree, so that it always offers the subcommands and options the parser
// takes.
//
// Both scripts share one candidate function written in the common subset
// of bash and zsh (zsh runs it under `emulate sh`). It walks the words
// typed so far down the command tree and prints what may come next, one
// candidate a line; "@files" and "@dirs" ask the shell for file names.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "apdesc.h"
#include "cli.hpp"

namespace apdesc::tool {
namespace {

struct Hint {
    Candidates kind = Candidates::none;
    std::vector<std::string> words;
};

// The hints given with complete_with, for the life of the process.
std::map<const CLI::Option *, Hint> &hints()
{
    static std::map<const CLI::Option *, Hint> map;
    return map;
}

// One command of the tree: its words after "apdesc", its subcommands, the
// options it takes (its own and those its parents let fall through to it)
// and its positionals in order.
struct Command {
    std::string path;
    const CLI::App *app = nullptr;
    std::vector<std::string> subcommands;
    std::vector<const CLI::Option *> options;
    std::vector<const CLI::Option *> positionals;
};

bool is_help(const CLI::Option *o)
{
    return o->get_name() == "--help" || o->get_name() == "--help-all";
}

void walk(const CLI::App &app, const std::string &path, std::vector<const CLI::Option *> inherited,
          std::vector<Command> &out)
{
    Command c;
    c.path = path;
    c.app = &app;
    for (const CLI::Option *o : app.get_options()) {
        if (o->get_positional())
            c.positionals.push_back(o);
        else
            c.options.push_back(o);
    }
    // An option of its own hides a parent's of the same name.
    for (const CLI::Option *o : inherited)
        if (std::none_of(c.options.begin(), c.options.end(), [&](const CLI::Option *mine) {
                return mine->get_name() == o->get_name();
            }))
            c.options.push_back(o);
    // A subcommand that falls through also takes its parents' options.
    std::vector<const CLI::Option *> passed;
    for (const CLI::Option *o : c.options)
        if (!is_help(o))
            passed.push_back(o);
    std::vector<const CLI::App *> subs = app.get_subcommands([](const CLI::App *) { return true; });
    for (const CLI::App *s : subs)
        c.subcommands.push_back(s->get_name());
    out.push_back(c);
    for (const CLI::App *s : subs)
        walk(*s, path.empty() ? s->get_name() : path + " " + s->get_name(),
             s->get_fallthrough() ? passed : std::vector<const CLI::Option *>{}, out);
}

std::vector<std::string> names_of(const CLI::Option *o)
{
    std::vector<std::string> names;
    for (const std::string &s : o->get_snames())
        names.push_back("-" + s);
    for (const std::string &l : o->get_lnames())
        names.push_back("--" + l);
    return names;
}

// Flags expect no value.
bool takes_value(const CLI::Option *o)
{
    return o->get_expected_max() > 0;
}

// What a hint offers: fixed words, or the names of one of the catalogues.
std::vector<std::string> candidates(const Hint &h)
{
    std::vector<std::string> out = h.words;
    switch (h.kind) {
    case Candidates::none:
        break;
    case Candidates::files:
        out.push_back("@files");
        break;
    case Candidates::directories:
        out.push_back("@dirs");
        break;
    case Candidates::ap_types:
        for (int32_t i = 0; i < __n_ap_types; ++i)
            if (__ap_types[i].type != AP_TYPE_UNKNOWN && __ap_types[i].name != nullptr)
                out.push_back(__ap_types[i].name);
        break;
    case Candidates::hw_models:
        for (int32_t i = 0; i < getApHwInfoCount(); ++i)
            out.push_back(getApString(getApHwInfoArray()[i].ap_type));
        break;
    case Candidates::ap_models:
        for (int32_t i = 0; i < __n_am_types; ++i)
            if (__ap_models[i] != nullptr && __ap_models[i]->internal_model != nullptr)
                out.push_back(__ap_models[i]->internal_model);
        break;
    case Candidates::controllers:
        for (int32_t i = 0; i < __n_sm_types; ++i)
            if (__switch_models[i] != nullptr && __switch_models[i]->internal_model != nullptr)
                out.push_back(__switch_models[i]->internal_model);
        break;
    case Candidates::countries:
        for (int32_t i = 0; i < wifi_num_cc_mappings; ++i)
            if (country_code_mapping[i].code != nullptr)
                out.push_back(country_code_mapping[i].code);
        break;
    }
    return out;
}

std::vector<std::string> candidates(const CLI::Option *o)
{
    auto it = hints().find(o);
    return it == hints().end() ? std::vector<std::string>{} : candidates(it->second);
}

// A word as a shell pattern or argument in single quotes.
std::string sh_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// printf '%s\n' WORD...: the candidates, one a line.
std::string print_words(const std::vector<std::string> &words)
{
    std::string out = "printf '%s\\n'";
    for (const std::string &w : words)
        out += " " + sh_quote(w);
    return out;
}

// The candidate function and its four tables, as case statements.
std::string candidate_function(const std::vector<Command> &tree)
{
    std::string subs, opts, valued, positionals, values;
    for (const Command &c : tree) {
        const std::string key = sh_quote(c.path);
        if (!c.subcommands.empty())
            subs += "    " + key + ") " + print_words(c.subcommands) + " ;;\n";
        std::vector<std::string> names;
        for (const CLI::Option *o : c.options) {
            for (const std::string &n : names_of(o)) {
                names.push_back(n);
                if (!takes_value(o))
                    continue;
                valued += "    " + sh_quote(c.path + "|" + n) + ") return 0 ;;\n";
                std::vector<std::string> v = candidates(o);
                if (!v.empty())
                    values += "    " + sh_quote(c.path + "|" + n) + ") " + print_words(v) + " ;;\n";
            }
        }
        if (!names.empty())
            opts += "    " + key + ") " + print_words(names) + " ;;\n";
        // Positionals by index; one that takes any number of words takes
        // every index from its own on.
        for (size_t i = 0; i < c.positionals.size(); ++i) {
            const CLI::Option *p = c.positionals[i];
            std::string name = p->get_name(true);
            bool many = p->get_items_expected_max() > 1;
            positionals +=
                "    " +
                (many ? sh_quote(c.path + "|") + "*" : sh_quote(c.path + "|" + std::to_string(i))) +
                ") echo " + sh_quote(name) + " ;;\n";
            std::vector<std::string> v = candidates(p);
            if (!v.empty())
                values += "    " + sh_quote(c.path + "|" + name) + ") " + print_words(v) + " ;;\n";
        }
    }
    return R"sh(_apdesc_subcommands() {
  case $1 in
)sh" + subs +
           R"sh(  esac
}

_apdesc_options() {
  case $1 in
)sh" + opts +
           R"sh(  esac
}

_apdesc_takes_value() {
  case "$1|$2" in
)sh" + valued +
           R"sh(  esac
  return 1
}

_apdesc_positional() {
  case "$1|$2" in
)sh" + positionals +
           R"sh(  esac
}

_apdesc_values() {
  case "$1|$2" in
)sh" + values +
           R"sh(  esac
}

# _apdesc_candidates N WORD...: what may stand as word N (0 being the
# command itself) after the words before it.
_apdesc_candidates() {
  [ -n "${ZSH_VERSION-}" ] && emulate -L sh
  local n=$1 path= at=1 index=0 word option= sub s
  shift 2
  while [ "$at" -lt "$n" ] && [ $# -gt 0 ]; do
    word=$1
    shift
    at=$((at + 1))
    if [ -n "$option" ]; then
      option=
      continue
    fi
    case $word in
      --*=*) ;;
      -*) _apdesc_takes_value "$path" "$word" && option=$word ;;
      *)
        sub=
        for s in $(_apdesc_subcommands "$path"); do
          [ "$s" = "$word" ] && sub=$s
        done
        if [ -n "$sub" ]; then
          path=${path:+$path }$sub
          index=0
        else
          index=$((index + 1))
        fi
        ;;
    esac
  done
  if [ -n "$option" ]; then
    _apdesc_values "$path" "$option"
    return
  fi
  case ${1-} in
    -*) _apdesc_options "$path" ;;
    *)
      _apdesc_subcommands "$path"
      _apdesc_values "$path" "$(_apdesc_positional "$path" "$index")"
      ;;
  esac
}
)sh";
}

std::string bash_script(const std::vector<Command> &tree)
{
    return "# bash completion for apdesc, generated by `apdesc completion bash`.\n"
           "# Install as share/bash-completion/completions/apdesc, or source it.\n\n" +
           candidate_function(tree) + R"sh(
_apdesc() {
  local cur=${COMP_WORDS[COMP_CWORD]} c IFS=$'\n'
  COMPREPLY=()
  for c in $(_apdesc_candidates "$COMP_CWORD" "${COMP_WORDS[@]}"); do
    case $c in
      @files) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -f -- "$cur")) ;;
      @dirs) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -d -- "$cur")) ;;
      "$cur"*) COMPREPLY+=("$c") ;;
    esac
  done
}
complete -F _apdesc apdesc
)sh";
}

std::string zsh_script(const std::vector<Command> &tree)
{
    return "#compdef apdesc\n"
           "# zsh completion for apdesc, generated by `apdesc completion zsh`.\n"
           "# Install as _apdesc in a directory of $fpath, or source it after compinit.\n\n" +
           candidate_function(tree) + R"sh(
_apdesc() {
  local c
  local -a plain
  for c in "${(@f)$(_apdesc_candidates $((CURRENT - 1)) "${words[@]}")}"; do
    case $c in
      @files) _files ;;
      @dirs) _files -/ ;;
      ?*) plain+=("$c") ;;
    esac
  done
  (( ${#plain} )) && compadd -a plain
  return 0
}

if [ "${funcstack[1]-}" = _apdesc ]; then
  _apdesc "$@"
elif (( $+functions[compdef] )); then
  compdef _apdesc apdesc
fi
)sh";
}

// One command a line: its words, a tab, its positionals, a tab, its options
// (each with all its names, "=" after one that takes a value).
std::string command_list(const std::vector<Command> &tree)
{
    std::string out;
    for (const Command &c : tree) {
        std::vector<std::string> pos, opts;
        for (const CLI::Option *p : c.positionals)
            pos.push_back(p->get_name(true));
        for (const CLI::Option *o : c.options) {
            std::string names;
            for (const std::string &n : names_of(o))
                names += (names.empty() ? "" : ",") + n;
            opts.push_back(names + (takes_value(o) ? "=" : ""));
        }
        auto joined = [](const std::vector<std::string> &v) {
            std::string s;
            for (const std::string &w : v)
                s += (s.empty() ? "" : " ") + w;
            return s;
        };
        out += c.path + "\t" + joined(pos) + "\t" + joined(opts) + "\n";
    }
    return out;
}

} // namespace

void complete_with(CLI::Option *opt, Candidates kind, std::vector<std::string> words)
{
    hints()[opt] = Hint{kind, std::move(words)};
}

void add_completion_command(CLI::App &app, Context &ctx)
{
    static std::string shell;
    CLI::App *c = app.add_subcommand(
        "completion", "Print the bash or zsh completion script (or the command list)");
    // Not listed in --help; the manual page tells how to use it.
    c->group("");
    const std::vector<std::string> shells = {"bash", "zsh", "commands"};
    complete_with(c->add_option("SHELL", shell, "bash, zsh, or commands for the command list")
                      ->required()
                      ->check(CLI::IsMember(shells)),
                  Candidates::none, shells);
    ctx.on(c, [&app] {
        std::vector<Command> tree;
        walk(app, "", {}, tree);
        std::string text = shell == "bash"  ? bash_script(tree)
                           : shell == "zsh" ? zsh_script(tree)
                                            : command_list(tree);
        std::fputs(text.c_str(), stdout);
    });
}

} // namespace apdesc::tool
