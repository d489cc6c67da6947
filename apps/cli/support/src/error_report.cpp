/*
 * Writes "error: " and "note: " lines to standard error with control characters escaped, flushing
 * standard output first so earlier output appears before them.
 */
#include "support/error_report.hpp"

#include <cstdio>
#include <string>

#include "contracts/quote.hpp"

namespace zz::support {

int report_error(std::string_view text, int status, std::string_view trailer) {
  std::fflush(stdout);
  std::string line = "error: " + zz::contracts::escaped_controls(text) + "\n";
  // The trailer goes after the line break and is not escaped.
  line += trailer;
  std::fwrite(line.data(), 1, line.size(), stderr);
  return status;
}

void report_note(std::string_view text) {
  std::fflush(stdout);
  const std::string line = "note: " + zz::contracts::escaped_controls(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Builds no string and escapes nothing: the text is written exactly as given.
int report_error_unallocated(const char* text, int status) {
  std::fflush(stdout);
  std::fputs("error: ", stderr);
  std::fputs(text, stderr);
  std::fputs("\n", stderr);
  return status;
}

}  // namespace zz::support
