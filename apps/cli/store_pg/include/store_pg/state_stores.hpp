#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "support/cli_error.hpp"
#include "store/state_store.hpp"

namespace zz::store_pg {

// Whether `location` names a database rather than a file: a connection URI
// beginning "postgresql://" or "postgres://".
[[nodiscard]] bool names_state_database(std::string_view location);

// The store `location` names: the database of a connection URI
// (database_state_store, which wipes the address once connected), or else the
// state file at that path.
[[nodiscard]] std::expected<std::unique_ptr<store::StateStore>, support::CliError> open_state_store(std::string location);

}  // namespace zz::store_pg
