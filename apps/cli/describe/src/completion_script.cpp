/*
 * Writes bash, zsh and fish completion scripts from a CommandDescription tree. every_command
 * flattens the tree depth first into pairs of a path (the command words joined by spaces, empty
 * for the top) and the command. For bash and zsh, shared_functions writes case tables keyed on
 * those paths, plus _zozidaruva_path, which rebuilds the path from the words already typed; each
 * shell's driver then looks up values, options or words for that path. fish gets complete lines
 * guarded by a condition built from each path instead. completion_script picks the generator by
 * Shell.
 */
#include "describe/completion_script.hpp"

#include <utility>
#include <vector>

namespace zz::describe {
namespace {

// One command reached from the top by the words of `path` ("experiment create").
struct CommandAt {
  std::string path;
  // The pointer points into the tree passed to every_command, so the list is only used while that
  // tree is alive.
  const CommandDescription* command;
};

void collect(const CommandDescription& command, const std::string& path, std::vector<CommandAt>& out) {
  out.push_back({path, &command});
  for (const CommandDescription& sub : command.subcommands) {
    // Paths leave out the top name: "experiment", then "experiment create".
    collect(sub, path.empty() ? sub.name : path + " " + sub.name, out);
  }
}

std::vector<CommandAt> every_command(const CommandDescription& top) {
  std::vector<CommandAt> commands;
  collect(top, "", commands);
  return commands;
}

// {"a","b"} with "|" gives "a|b"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& words, std::string_view separator = " ") {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

std::vector<std::string> subcommand_names(const CommandDescription& command) {
  std::vector<std::string> names;
  for (const CommandDescription& sub : command.subcommands) names.push_back(sub.name);
  return names;
}

// Every name of every option is listed, both short and long; positional arguments have no names,
// so they add nothing.
std::vector<std::string> option_names(const CommandDescription& command) {
  std::vector<std::string> names;
  for (const OptionDescription& option : command.options) {
    names.insert(names.end(), option.names.begin(), option.names.end());
  }
  return names;
}

// The choices of the positional arguments of `command`.
std::vector<std::string> positional_choices(const CommandDescription& command) {
  std::vector<std::string> words;
  for (const OptionDescription& option : command.options) {
    // Only positional arguments (no names) add their choices.
    if (option.names.empty()) words.insert(words.end(), option.choices.begin(), option.choices.end());
  }
  return words;
}

// What the value of `option` completes to in the shared shell functions:
// "@file", "@any" or the choices.
std::string value_completion(const OptionDescription& option) {
  // The callers skip switches, so None only reaches the fallback in theory.
  switch (option.value) {
    case OptionValue::Choice:
      return joined(option.choices);
    case OptionValue::File:
      return "@file";
    case OptionValue::Text:
    case OptionValue::None:
      break;
  }
  return "@any";
}

// The lookup functions bash and zsh share, in the syntax both read: command
// words under a path, options of a path (with the global ones below the top),
// positional values of a path, and what the value of an option completes to
// (the status is 1 for a switch or an unknown option).
std::string shared_functions(const CommandDescription& top) {
  const std::vector<CommandAt> commands = every_command(top);
  // The top's own option names are the global ones, appended below for every path except the top,
  // which lists them already.
  const std::string globals = joined(option_names(top));
  std::string text;

  text += "_zozidaruva_subcommands() {\n  case \"$1\" in\n";
  for (const auto& [path, command] : commands) {
    // Commands without subcommands get no case, so the function prints nothing for them.
    if (command->subcommands.empty()) continue;
    text += "    \"" + path + "\") echo \"" + joined(subcommand_names(*command)) + "\" ;;\n";
  }
  text += "  esac\n}\n\n";

  text += "_zozidaruva_options() {\n  case \"$1\" in\n";
  for (const auto& [path, command] : commands) {
    std::string names = joined(option_names(*command));
    // For path "experiment create" with "--risk" and globals "-o --out", the list becomes "--risk
    // -o --out".
    if (!path.empty() && !globals.empty()) names += (names.empty() ? "" : " ") + globals;
    text += "    \"" + path + "\") echo \"" + names + "\" ;;\n";
  }
  text += "  esac\n}\n\n";

  text += "_zozidaruva_positionals() {\n  case \"$1\" in\n";
  for (const auto& [path, command] : commands) {
    const std::vector<std::string> words = positional_choices(*command);
    if (!words.empty()) text += "    \"" + path + "\") echo \"" + joined(words) + "\" ;;\n";
  }
  text += "  esac\n}\n\n";

  // Keys have the form "path|option", for example "experiment create|--risk".
  text += "_zozidaruva_value() {\n  case \"$1|$2\" in\n";
  for (const auto& [path, command] : commands) {
    for (const OptionDescription& option : command->options) {
      if (option.names.empty() || option.value == OptionValue::None) continue;
      std::vector<std::string> patterns;
      // Each name of the option becomes a case pattern, and the patterns are joined by | as
      // alternatives.
      for (const std::string& name : option.names) patterns.push_back("\"" + path + "|" + name + "\"");
      text += "    " + joined(patterns, "|") + ") echo \"" + value_completion(option) + "\" ;;\n";
    }
  }
  // A global option after some command word.
  for (const OptionDescription& option : top.options) {
    if (option.value == OptionValue::None) continue;
    std::vector<std::string> patterns;
    // "*|--out" matches under any path. These come after the per-command patterns, and case takes
    // the first match, so a command's own option of the same name wins.
    for (const std::string& name : option.names) patterns.push_back("*\"|" + name + "\"");
    text += "    " + joined(patterns, "|") + ") echo \"" + value_completion(option) + "\" ;;\n";
  }
  // Status 1 marks a switch or unknown option. _zozidaruva_path then skips the next word only
  // after an option that takes a value, and an "--opt=value" word never skips one.
  text += "    *) return 1 ;;\n  esac\n}\n\n";

  // The command words typed before the word being completed, options and
  // their values skipped.
  text +=
      "_zozidaruva_path() {\n"
      "  local command=\"\" word skip=0\n"
      "  for word in \"$@\"; do\n"
      "    if [[ $skip == 1 ]]; then skip=0; continue; fi\n"
      "    if [[ $word == -* ]]; then\n"
      "      [[ $word != *=* ]] && _zozidaruva_value \"$command\" \"$word\" >/dev/null && skip=1\n"
      "      continue\n"
      "    fi\n"
      "    if [[ \" $(_zozidaruva_subcommands \"$command\") \" == *\" $word \"* ]]; then\n"
      "      command=\"${command:+$command }$word\"\n"
      "    fi\n"
      "  done\n"
      "  echo \"$command\"\n"
      "}\n";
  return text;
}

std::string bash_script(const CommandDescription& top) {
  // The bash driver passes the words between the program name and the current word to build the
  // path. It completes a value when the previous word is a value-taking option (files, nothing, or
  // the choices), otherwise options when the word starts with '-', otherwise subcommand words
  // together with positional choices.
  return "# bash completion for zozidaruva, generated from its command tables\n\n" + shared_functions(top) +
         "\n"
         "_zozidaruva() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local command value\n"
         "  command=$(_zozidaruva_path \"${COMP_WORDS[@]:1:COMP_CWORD-1}\")\n"
         "  if [[ $prev == -* ]] && value=$(_zozidaruva_value \"$command\" \"$prev\"); then\n"
         "    case $value in\n"
         "      @file) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
         "      @any) COMPREPLY=() ;;\n"
         "      *) COMPREPLY=($(compgen -W \"$value\" -- \"$cur\")) ;;\n"
         "    esac\n"
         "    return 0\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$(_zozidaruva_options \"$command\")\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -W \"$(_zozidaruva_subcommands \"$command\") $(_zozidaruva_positionals "
         "\"$command\")\" -- \"$cur\"))\n"
         "  fi\n"
         "  return 0\n"
         "}\n"
         "complete -F _zozidaruva zozidaruva\n";
}

std::string zsh_script(const CommandDescription& top) {
  // The #compdef line lets zsh autoload the file. words is 1-based, so words[2,CURRENT-1] drops
  // the program name. ${=...} splits the echoed lists on spaces. The closing block runs the
  // function directly when it is autoloaded, and registers it with compdef when the file is
  // sourced.
  return "#compdef zozidaruva\n# zsh completion for zozidaruva, generated from its command tables\n\n" +
         shared_functions(top) +
         "\n"
         "_zozidaruva() {\n"
         "  local cur=${words[CURRENT]} prev=${words[CURRENT-1]}\n"
         "  local command value\n"
         "  local -a candidates\n"
         "  command=$(_zozidaruva_path \"${(@)words[2,CURRENT-1]}\")\n"
         "  if [[ $prev == -* ]] && value=$(_zozidaruva_value \"$command\" \"$prev\"); then\n"
         "    case $value in\n"
         "      @file) _files ;;\n"
         "      @any) _message 'value' ;;\n"
         "      *) candidates=(${=value}); compadd -a candidates ;;\n"
         "    esac\n"
         "    return\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    candidates=(${=$(_zozidaruva_options \"$command\")})\n"
         "  else\n"
         "    candidates=(${=$(_zozidaruva_subcommands \"$command\")} ${=$(_zozidaruva_positionals \"$command\")})\n"
         "  fi\n"
         "  compadd -a candidates\n"
         "}\n"
         "\n"
         "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
         "  _zozidaruva \"$@\"\n"
         "else\n"
         "  compdef _zozidaruva zozidaruva\n"
         "fi\n";
}

// `text` between single quotes as fish reads it.
std::string fish_quoted(std::string_view text) {
  // Quotes and backslashes get a backslash: it's becomes 'it\'s'.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The first sentence of a help text, short enough for a completion menu.
std::string summary(std::string_view help) {
  // The text runs up to the first ". ", or the whole help when there is none.
  std::string_view first = help.substr(0, help.find(". "));
  if (first.size() > 80) {
    // Cut before a character, never inside one.
    std::size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) --cut;
    // first[80] exists because the size is above 80. Stepping back over UTF-8 continuation bytes
    // (10xxxxxx) puts the cut at the start of a character.
    first = first.substr(0, cut);
  }
  return std::string(first);
}

std::string fish_script(const CommandDescription& top) {
  std::string text = "# fish completion for zozidaruva, generated from its command tables\n\n";
  // File completion is off by default; only the -F lines for FILE options turn it back on for
  // their values.
  text += "complete -c zozidaruva -f\n";
  const std::vector<CommandAt> commands = every_command(top);
  for (const auto& [path, command] : commands) {
    // Reached when every word of the path has been typed and none of the
    // command's own subcommands yet.
    std::string condition;
    if (path.empty()) {
      condition = "__fish_use_subcommand";
    } else {
      // For path "experiment create" the condition becomes "__fish_seen_subcommand_from
      // experiment; and __fish_seen_subcommand_from create", and "; and not ..." is added below
      // when the command has subcommands of its own.
      std::size_t start = 0;
      while (start <= path.size()) {
        const std::size_t space = path.find(' ', start);
        const std::string word = path.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (!condition.empty()) condition += "; and ";
        condition += "__fish_seen_subcommand_from " + word;
        if (space == std::string::npos) break;
        start = space + 1;
      }
      if (!command->subcommands.empty()) {
        condition += "; and not __fish_seen_subcommand_from " + joined(subcommand_names(*command));
      }
    }
    // The whole condition is quoted as one argument for -n.
    const std::string prefix = "complete -c zozidaruva -n " + fish_quoted(condition);
    for (const CommandDescription& sub : command->subcommands) {
      text += prefix + " -a " + fish_quoted(sub.name) + " -d " + fish_quoted(summary(sub.help)) + "\n";
    }
    for (const OptionDescription& option : command->options) {
      // Top-level options get no condition, so they complete after any command word; other options
      // complete only under their own path.
      std::string line = path.empty() ? "complete -c zozidaruva" : prefix;
      if (option.names.empty()) {
        // Positional choices are offered as plain arguments under the command's condition.
        if (!option.choices.empty()) text += prefix + " -a " + fish_quoted(joined(option.choices)) + "\n";
        continue;
      }
      for (const std::string& name : option.names) {
        // "--risk" becomes -l risk and "-o" becomes -s o.
        line += name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1);
      }
      switch (option.value) {
        case OptionValue::None:
          break;
        case OptionValue::Choice:
          // -x requires a value and turns off files, -r -F requires a value and allows files.
          line += " -x -a " + fish_quoted(joined(option.choices));
          break;
        case OptionValue::File:
          line += " -r -F";
          break;
        case OptionValue::Text:
          line += " -x";
          break;
      }
      text += line + " -d " + fish_quoted(summary(option.help)) + "\n";
    }
  }
  return text;
}

}  // namespace

std::optional<Shell> shell_named(std::string_view name) {
  if (name == "bash") return Shell::Bash;
  if (name == "zsh") return Shell::Zsh;
  if (name == "fish") return Shell::Fish;
  return std::nullopt;
}

std::string completion_script(const CommandDescription& top, Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return bash_script(top);
    case Shell::Zsh:
      return zsh_script(top);
    case Shell::Fish:
      return fish_script(top);
  }
  // Only reached for a value outside the enum, and then the script is empty.
  return {};
}

}  // namespace zz::describe
