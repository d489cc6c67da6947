#include "usage_error.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "contracts/quote.hpp"

namespace zz::app {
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
// name and the part after "=" in "--name=value". `carriers` gets the index of
// every word that holds one.
std::vector<std::string_view> secret_values(std::span<const std::string_view> words, const UsageVocabulary& vocabulary,
                                            std::vector<std::size_t>* carriers = nullptr) {
  std::vector<std::string_view> values;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (!names_secret(word, vocabulary)) continue;
    if (const auto eq = word.find('='); eq != std::string_view::npos) {
      values.push_back(word.substr(eq + 1));
      if (carriers != nullptr) carriers->push_back(i);
    } else if (i + 1 < words.size()) {
      values.push_back(words[++i]);
      if (carriers != nullptr) carriers->push_back(i);
    }
  }
  return values;
}

// A whole word of the draft starts or ends where the draft does or at one of
// these.
bool is_boundary(char c) {
  return c == ' ' || c == '\'' || c == '"' || c == ',' || c == ':' || c == '=' || c == '\t' || c == '\n';
}

// Whether `word` stands in `draft` as a whole word.
bool stands_in(std::string_view draft, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t at = draft.find(word); at != std::string_view::npos; at = draft.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || is_boundary(draft[at - 1])) && (end == draft.size() || is_boundary(draft[end]))) return true;
  }
  return false;
}

constexpr std::string_view unexpected_words = "The following arguments were not expected: ";

// The parser lists the words it did not expect in an order of its own; they
// are listed in the order they were typed. A list that is not made of whole
// typed words is left as it is.
std::string in_typed_order(std::string_view draft, std::span<const std::string_view> words) {
  if (!draft.starts_with(unexpected_words)) return std::string(draft);
  std::string_view listed = draft.substr(unexpected_words.size());
  std::vector<bool> used(words.size(), false);
  std::vector<std::size_t> picked;
  while (!listed.empty()) {
    // The longest typed word the list goes on with; of equal ones the last
    // typed, since the parser gives up on the words at the end.
    std::optional<std::size_t> best;
    for (std::size_t i = words.size(); i-- > 0;) {
      const std::string_view word = words[i];
      if (used[i] || word.empty() || !listed.starts_with(word)) continue;
      if (listed.size() != word.size() && listed[word.size()] != ' ') continue;
      if (!best || word.size() > words[*best].size()) best = i;
    }
    if (!best) return std::string(draft);
    used[*best] = true;
    picked.push_back(*best);
    listed.remove_prefix(std::min(listed.size(), words[*best].size() + 1));
  }
  std::sort(picked.begin(), picked.end());
  std::string text(unexpected_words);
  for (std::size_t n = 0; n < picked.size(); ++n) {
    if (n > 0) text += ' ';
    text += words[picked[n]];
  }
  return text;
}

// The known name `word` most likely stands for: the nearest one of its kind
// (option or command word) within the near distance, the first declared among
// equally near ones. Nothing for a known name itself, and one- or two-letter
// names are never offered.
std::optional<std::string_view> closest_name(std::string_view word, std::span<const std::string> names) {
  const bool is_option = word.starts_with("-");
  std::optional<std::string_view> best;
  std::size_t best_distance = near_name_distance + 1;
  for (const std::string& name : names) {
    if (name == word) return std::nullopt;
    if (name.size() <= 2 || name.starts_with("-") != is_option) continue;
    if (const std::size_t distance = edit_distance(word, name); distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

// One "did you mean" line for each misspelt command word the draft complains
// about and each misspelt option name typed, in the order typed. A secret's
// value is never taken for a misspelt word.
std::vector<std::string> suggestions(std::string_view draft, std::span<const std::string_view> words,
                                     const UsageVocabulary& vocabulary) {
  std::vector<std::size_t> carriers;
  secret_values(words, vocabulary, &carriers);
  std::vector<std::string_view> offered;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (std::find(carriers.begin(), carriers.end(), i) != carriers.end()) continue;
    const std::string_view word = words[i].starts_with("-") ? name_part(words[i]) : words[i];
    if (!word.starts_with("-") && !stands_in(draft, word)) continue;
    if (std::find(offered.begin(), offered.end(), word) != offered.end()) continue;
    const auto name = closest_name(word, vocabulary.names);
    if (!name) continue;
    offered.push_back(word);
    lines.push_back("did you mean '" + std::string(*name) + "' for '" + std::string(word) + "'?");
  }
  return lines;
}

// `text` with every occurrence of a secret value replaced.
void hide_secrets(std::string& text, std::span<const std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t found = text.find(secret); found != std::string::npos; found = text.find(secret, found)) {
      text.replace(found, secret.size(), hidden);
      found += hidden.size();
    }
  }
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

std::string render_usage_error(std::string_view parser_draft, std::span<const std::string_view> words,
                               const UsageVocabulary& vocabulary) {
  const std::string draft = in_typed_order(parser_draft, words);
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
  hide_secrets(text, secrets);
  return zz::contracts::escaped_controls(text);
}

std::string usage_hints(std::string_view parser_draft, std::span<const std::string_view> words,
                        const UsageVocabulary& vocabulary) {
  const std::string draft = in_typed_order(parser_draft, words);
  std::vector<std::string_view> secrets = secret_values(words, vocabulary);
  std::sort(secrets.begin(), secrets.end(), [](std::string_view x, std::string_view y) { return x.size() > y.size(); });
  std::string text;
  for (std::string line : suggestions(draft, words, vocabulary)) {
    hide_secrets(line, secrets);
    text += zz::contracts::escaped_controls(line) + "\n";
  }
  return text;
}

}  // namespace zz::app
