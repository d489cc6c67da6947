#pragma once
// The text of a command-line usage error. Every usage error of the program is
// rendered here, whoever wrote the first draft of it (the parser or the
// command-line setup), so no value of a secret option can reach the terminal
// through one.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz::app {

// What a usage error may show of the command line.
struct UsageVocabulary {
  // Every command word and option name ("experiment", "--state", "-h").
  std::vector<std::string> names;
  // Options whose values are secrets ("--passphrase"); the word after one of
  // them, or after a name within the near distance of one, is never shown.
  std::vector<std::string> secret_options;
};

// The largest number of single-character edits (insertions, deletions,
// substitutions) by which a word may differ from a known name and still be
// shown: a misspelt option name stays readable in the error.
inline constexpr std::size_t near_name_distance = 2;

// `draft` with every word of the command line (`words`, without the program
// name) that is neither a known name nor near one replaced by "<value>"
// wherever it stands as a whole word; in "--name=value" only the name part
// can be shown. The values of secret options are replaced wherever they
// occur. The words the parser did not expect are listed in the order typed.
// Control characters are escaped as in the error reports.
[[nodiscard]] std::string render_usage_error(std::string_view draft, std::span<const std::string_view> words,
                                             const UsageVocabulary& vocabulary);

// The lines shown under the usage error `draft`: "did you mean 'NAME' for
// 'WORD'?" for each misspelt command word the error names and each misspelt
// option name typed (within the near distance of a known name of its kind,
// the nearest, the first declared of equally near ones), in the order typed,
// each ending in a line break. Empty when nothing is near; never a secret's value.
[[nodiscard]] std::string usage_hints(std::string_view draft, std::span<const std::string_view> words,
                                      const UsageVocabulary& vocabulary);

// The number of single-character edits that turn `a` into `b`.
[[nodiscard]] std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace zz::app
