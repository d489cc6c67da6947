#include "store_pg/state_stores.hpp"

#include "crypto/secret.hpp"
#include "store/file_store.hpp"
#include "store_pg/state_database.hpp"

namespace zz::store_pg {

using store::StateStore;
using store::file_state_store;
using support::CliError;

bool names_state_database(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::expected<std::unique_ptr<StateStore>, CliError> open_state_store(std::string location) {
  if (names_state_database(location)) {
    return database_state_store(zz::crypto::SecretText(std::move(location)));
  }
  return file_state_store(location);
}

}  // namespace zz::store_pg
