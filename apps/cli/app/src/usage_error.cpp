#include "usage_error.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "contracts/quote.hpp"

namespace zozidaruva {
namespace {

constexpr std::string_view hidden = "<value>";

bool is_near(std::string_view word, std::span<const std::string> names) {
  return std::any_of(names.begin(), names.end(),
                     [word](const std::string& name) { return edit_distance(word, name) <= near_name_distance; });
}

// How one word of the command line is shown, or nothing when it is shown as it is.
std::optional<std::string> replacement(std::string_view word, const UsageVocabulary& vocabulary) {
  if (is_near(word, vocabulary.names)) return std::nullopt;
  if (word.starts_with("-")) {
    if (const auto eq = word.find('='); eq != std::string_view::npos) {
      const std::string_view name = word.substr(0, eq);
      return (is_near(name, vocabulary.names) ? std::string(name) : std::string(hidden)) + "=" + std::string(hidden);
    }
  }
  return std::string(hidden);
}

// The name part of an option word ("--passphrase" of "--passphrase=x").
std::string_view name_part(std::string_view word) { return word.substr(0, word.find('=')); }

// Whether `word` names a secret option, or is near enough to one to be taken
// for it by whoever typed it.
bool names_secret(std::string_view word, const UsageVocabulary& vocabulary) {
  return word.starts_with("-") && is_near(name_part(word), vocabulary.secret_options);
}

// The values of secret options in `words`: the word after a secret option's
// name and the part after "=" in "--name=value".
std::vector<std::string_view> secret_values(std::span<const std::string_view> words,
                                            const UsageVocabulary& vocabulary) {
  std::vector<std::string_view> values;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (!names_secret(word, vocabulary)) continue;
    if (const auto eq = word.find('='); eq != std::string_view::npos) {
      values.push_back(word.substr(eq + 1));
    } else if (i + 1 < words.size()) {
      values.push_back(words[++i]);
    }
  }
  return values;
}

// A whole word of the draft starts or ends where the draft does or at one of
// these.
bool is_boundary(char c) {
  return c == ' ' || c == '\'' || c == '"' || c == ',' || c == ':' || c == '=' || c == '\t' || c == '\n';
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string render_usage_error(std::string_view draft, std::span<const std::string_view> words,
                               const UsageVocabulary& vocabulary) {
  // Longest first, so a word is replaced whole before any shorter word inside it.
  std::vector<std::pair<std::string_view, std::string>> replaced;
  for (const std::string_view word : words) {
    if (word.empty()) continue;
    if (auto shown_as = replacement(word, vocabulary)) replaced.emplace_back(word, std::move(*shown_as));
  }
  std::vector<std::string_view> secrets = secret_values(words, vocabulary);
  for (const std::string_view secret : secrets) {
    if (!secret.empty()) replaced.emplace_back(secret, std::string(hidden));
  }
  std::stable_sort(replaced.begin(), replaced.end(),
                   [](const auto& x, const auto& y) { return x.first.size() > y.first.size(); });

  std::string text;
  std::size_t at = 0;
  while (at < draft.size()) {
    const bool starts_word = at == 0 || is_boundary(draft[at - 1]);
    bool matched = false;
    for (const auto& [word, shown_as] : replaced) {
      if (!starts_word || draft.substr(at, word.size()) != word) continue;
      const std::size_t end = at + word.size();
      if (end < draft.size() && !is_boundary(draft[end])) continue;
      text += shown_as;
      at = end;
      matched = true;
      break;
    }
    if (!matched) text += draft[at++];
  }

  // A secret the parser showed inside some other word is still hidden.
  std::sort(secrets.begin(), secrets.end(), [](std::string_view x, std::string_view y) { return x.size() > y.size(); });
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t found = text.find(secret); found != std::string::npos; found = text.find(secret, found)) {
      text.replace(found, secret.size(), hidden);
      found += hidden.size();
    }
  }
  return tandrel_contracts::escaped_controls(text);
}

}  // namespace zozidaruva
