#pragma once

#include <string>
#include <string_view>

namespace zozidaruva {

// `text` followed by spaces up to `width` characters (counted as code points).
[[nodiscard]] inline std::string pad_right(std::string_view text, std::size_t width) {
  std::size_t characters = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  std::string out(text);
  if (characters < width) out.append(width - characters, ' ');
  return out;
}

}  // namespace zozidaruva
