#pragma once
// The one place where the program says what went wrong.

#include <string_view>

namespace zz::support {

// Flushes standard output, then writes "error: {text}" and a line break to
// standard error, followed by `trailer` when one is given. Control characters
// in `text` are escaped, so the report stays one line and cannot drive the
// terminal (texts may carry content read from files or the command line).
// Returns `status`, the run's exit status.
int report_error(std::string_view text, int status = 1, std::string_view trailer = {});

// Flushes standard output, then writes "note: {text}" and a line break to
// standard error, control characters escaped as report_error does.
void report_note(std::string_view text);

// The same for the one report made when memory has run out: `text` is written
// as it is, and nothing is allocated.
int report_error_unallocated(const char* text, int status = 1);

}  // namespace zz::support
