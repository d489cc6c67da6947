/*
 * Writes command results to standard output: in JSON mode the value as one compact line with
 * sorted keys, otherwise the given text, each followed by a newline.
 */
#include "output.hpp"

#include <cstdio>
#include <string>

namespace zozidaruva {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void emit(OutputMode mode, std::string_view text, const tandrel_contracts::json::Value& value) {
  if (mode == OutputMode::Json) {
    // JSON mode ignores the text and text mode ignores the value, so callers pass both.
    std::string line = tandrel_contracts::json::write_compact_sorted(value);
    line += '\n';
    print(line);
  } else {
    std::string line(text);
    line += '\n';
    print(line);
  }
}

}  // namespace zozidaruva
