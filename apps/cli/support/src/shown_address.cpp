#include "support/shown_address.hpp"

#include <cstddef>

namespace zz::support {
namespace {

constexpr std::string_view hidden = "***";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with its %XX escapes decoded (a malformed escape stays as it is).
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%', so a "%4" at the end or "%zz" is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

}  // namespace

std::string shown_address(std::string_view address) {
  std::string shown(address);
  std::size_t authority_end = 0;
  if (const std::size_t scheme_end = shown.find("://"); scheme_end != std::string::npos) {
    const std::size_t authority = scheme_end + 3;
    authority_end = shown.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = shown.size();
    // The last "@" ends the user information, so a password holding an
    // unescaped "@" is hidden whole.
    const std::size_t at = shown.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= authority && at < authority_end) {
      // The first colon after the authority's start separates user from password; with no colon
      // before the "@" there is only a user name and nothing is hidden.
      const std::size_t colon = shown.find(':', authority);
      if (colon < at) {
        shown.replace(colon + 1, at - colon - 1, hidden);
        // authority_end shifts by the change in length; a 2-character password grows the text by
        // 1.
        authority_end += hidden.size() - (at - colon - 1);
        // A web address is shown with its path, which is "/" when empty.
        const bool web = shown.starts_with("http://") || shown.starts_with("https://");
        if (web && (authority_end == shown.size() || shown[authority_end] != '/')) shown.insert(authority_end, "/");
      }
    }
  }
  // Without a scheme authority_end stays 0, so the whole text is searched for a query.
  const std::size_t query = shown.find('?', authority_end);
  if (query == std::string::npos) return shown;
  std::size_t query_end = shown.find('#', query);
  if (query_end == std::string::npos) query_end = shown.size();
  for (std::size_t start = query + 1; start < query_end;) {
    std::size_t end = shown.find('&', start);
    if (end == std::string::npos || end > query_end) end = query_end;
    const std::size_t equals = shown.find('=', start);
    // The name is compared after decoding, so "pass%77ord" is hidden as well; a parameter with no
    // "=" is left alone.
    if (equals < end && percent_decoded(std::string_view(shown).substr(start, equals - start)) == "password") {
      const std::size_t length = end - equals - 1;
      shown.replace(equals + 1, length, hidden);
      // Both ends shift by the change in length so that the next parameter and the fragment are
      // still found.
      end = end - length + hidden.size();
      query_end = query_end - length + hidden.size();
    }
    start = end + 1;
  }
  return shown;
}

}  // namespace zz::support
