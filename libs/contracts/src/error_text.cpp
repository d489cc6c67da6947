#include "contracts/error_text.hpp"

namespace tandrel_contracts {

std::string fill_error_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = values.begin();
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t mark = pattern.find("{}", at);
    if (mark == std::string_view::npos) {
      out.append(pattern.substr(at));
      break;
    }
    out.append(pattern.substr(at, mark - at));
    if (next != values.end()) out.append(*next++);
    at = mark + 2;
  }
  return out;
}

}  // namespace tandrel_contracts
