#include "state_stores.hpp"

#include "crypto/secret.hpp"
#include "file_store.hpp"
#include "state_database.hpp"

namespace zozidaruva {

bool names_state_database(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::expected<std::unique_ptr<StateStore>, CliError> open_state_store(std::string location) {
  if (names_state_database(location)) {
    return database_state_store(tandrel_crypto::SecretText(std::move(location)));
  }
  return file_state_store(location);
}

}  // namespace zozidaruva
