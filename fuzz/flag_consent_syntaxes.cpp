// The option value syntaxes of the flag and consent commands. The first input
// byte picks the parser, the rest is the option's text (for --fact lists,
// NUL-separated occurrences). Accepted values are stored through their JSON
// forms, so each must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options/flag_consent_parsers.hpp"
#include "fuzz_support/fuzz_support.hpp"

using zz::options::parse_actor_type;
using zz::options::parse_consent_scope;
using zz::options::parse_criteria;
using zz::options::parse_environment;
using zz::options::parse_flag_kind;
using zz::options::parse_flag_value;
using zz::options::parse_guarded_capability;
using zz::options::parse_key_values;
using zz::options::parse_kill_switch_state;
using zz::options::parse_percentage;
using zz::options::parse_variant_list;
using zz::contracts::trim_white_space;

namespace {

namespace ve = zz::labs;

// Each accepted value is stored through its JSON form, so the written text is read back as T and
// must compare equal to the original; a value that reads back as anything else would change
// silently once saved.
template <class T>
void check_stored(const T& value, std::string_view what) {
  zz_fuzz::check_written_form(value, what);
  auto again = zz_fuzz::read_text<T>(zz_fuzz::written(value));
  zz_fuzz::require(again && *again == value, std::string(what) + ": reads back as another value");
}

void check_percentage(std::string_view text) {
  // A refusal is always acceptable here; only an accepted value above 100 counts as a failure.
  auto percent = parse_percentage(text);
  if (percent) zz_fuzz::require(*percent <= 100, "percentage above 100 accepted");
}

void check_flag_value(std::string_view text) {
  auto value = parse_flag_value(text);
  if (!value) return;
  // Only the branch the parsed value holds is checked: a percentage must be at most 100 and a
  // variant name must follow the slug rules.
  if (const std::uint8_t* percent = value->as_percentage()) zz_fuzz::require(*percent <= 100, "flag value: percentage above 100");
  if (const std::string* name = value->as_variant()) zz_fuzz::require(zz_fuzz::follows_slug_rules(*name), "flag value: variant not a slug");
  check_stored(*value, "flag value");
}

void check_variant_list(std::string_view text) {
  auto names = parse_variant_list(text);
  if (!names) return;
  for (std::size_t i = 0; i < names->size(); ++i) {
    zz_fuzz::require(zz_fuzz::follows_slug_rules((*names)[i]), "variant list: piece not a slug");
    // Strict less-than means the accepted list has no out-of-order pieces and no duplicates, so
    // ["a", "a"] fails as well as ["b", "a"].
    if (i > 0) zz_fuzz::require((*names)[i - 1] < (*names)[i], "variant list: not an ascending set");
  }
}

void check_criteria(std::string_view text) {
  auto criteria = parse_criteria(text);
  if (criteria) check_stored(*criteria, "criteria");
}

void check_key_values(std::string_view text) {
  std::vector<std::string> occurrences;
  std::size_t start = 0;
  // The test is <= so that empty text, or text ending in a NUL, still yields a final empty
  // occurrence. "a\0b" gives "a" and "b", and "a\0" gives "a" and "". find returning npos is
  // clamped to size, and start = size + 1 ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    occurrences.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto map = parse_key_values("--fact", occurrences);
  if (!map) return;
  // Repeated keys may merge into one entry, but an occurrence can never add more than one key.
  zz_fuzz::require(map->size() <= occurrences.size(), "key values: more keys than occurrences");
  for (const auto& [key, value] : *map) {
    zz_fuzz::require(!key.empty(), "key values: empty key");
    zz_fuzz::require(trim_white_space(key) == key, "key values: key not trimmed");
  }
}

void check_scope(std::string_view text) {
  auto scope = parse_consent_scope(text);
  if (scope) check_stored(*scope, "consent scope");
}

// `which` is 0 to 4 here, since the caller passes its selector minus 6. Every value from 4 upward
// reaches the kill-switch parser.
void check_keyword_parsers(std::uint8_t which, std::string_view text) {
  switch (which) {
    case 0: {
      auto kind = parse_flag_kind(text);
      if (kind) check_stored(*kind, "flag kind");
      break;
    }
    case 1: {
      auto capability = parse_guarded_capability(text);
      if (capability) check_stored(*capability, "guarded capability");
      break;
    }
    case 2: {
      auto tier = parse_environment(text);
      if (tier) check_stored(*tier, "environment");
      break;
    }
    case 3: {
      auto role = parse_actor_type(text);
      if (role) check_stored(*role, "actor type");
      break;
    }
    default: {
      auto state = parse_kill_switch_state(text);
      // Exactly the two words are accepted, with no trimming or case folding, so " on" and "ON"
      // must be refused.
      zz_fuzz::require(state.has_value() == (text == "on" || text == "off"), "kill switch: accepts exactly on|off");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = zz_fuzz::text_of(data + 1, size - 1);
  // The selector byte is not part of the option text. Modulo 11 maps 0 to 5 onto the value parsers
  // and 6 to 10 onto the five keyword parsers.
  const auto which = static_cast<std::uint8_t>(data[0] % 11);
  switch (which) {
    case 0: check_percentage(text); break;
    case 1: check_flag_value(text); break;
    case 2: check_variant_list(text); break;
    case 3: check_criteria(text); break;
    case 4: check_key_values(text); break;
    case 5: check_scope(text); break;
    default: check_keyword_parsers(static_cast<std::uint8_t>(which - 6), text); break;
  }
  return 0;
}
