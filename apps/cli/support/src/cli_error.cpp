/*
 * Builds CliError values for fixed failure kinds, each a message with its own lead-in placed
 * before the system's, reader's or database's own text.
 */
#include "support/cli_error.hpp"

namespace zz::support {

CliError CliError::not_found() { return message("not found"); }

CliError CliError::state_io(std::string_view os_text) {
  return message("reading/writing state file: " + std::string(os_text));
}

CliError CliError::state_corrupt(std::string_view reader_text) {
  return message("state file is corrupt or from an incompatible version: " + std::string(reader_text));
}

CliError CliError::state_database(std::string_view reason) {
  return message("state database: " + std::string(reason));
}

}  // namespace zz::support
