#pragma once
// Reading a whole small file (a ruleset, a trust store, a sealed key).

#include <expected>
#include <string>
#include <system_error>

namespace zozidaruva {

// The whole content of the file at `path`, read to its end (an interrupted
// read is retried). A file that opens but does not read, such as a directory,
// is an error, never an empty text. Failures are the operating system's error;
// callers word them with their own path or option.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::string& path);

// The same for an open descriptor (standard input, say), read from where it
// stands to its end; the descriptor stays open.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_descriptor(int fd);

}  // namespace zozidaruva
