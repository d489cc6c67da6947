/*
 * Fills a message pattern. Each "{}" takes the next value in turn, "{N}" with a single digit takes
 * value N, and any other '{' is copied as is. A placeholder without a value becomes nothing.
 */
#include "contracts/error_text.hpp"

namespace zz::contracts {

std::string fill_error_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = values.begin();
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t mark = pattern.find('{', at);
    if (mark == std::string_view::npos) {
      out.append(pattern.substr(at));
      break;
    }
    out.append(pattern.substr(at, mark - at));
    const std::string_view rest = pattern.substr(mark);
    if (rest.starts_with("{}")) {
      if (next != values.end()) out.append(*next++);
      at = mark + 2;
    } else if (rest.size() >= 3 && rest[1] >= '0' && rest[1] <= '9' && rest[2] == '}') {
      const auto index = static_cast<std::size_t>(rest[1] - '0');
      if (index < values.size()) out.append(values.begin()[index]);
      at = mark + 3;
    } else {
      out.push_back('{');
      at = mark + 1;
    }
  }
  return out;
}

}  // namespace zz::contracts
