#include "locate/state_location.hpp"

#include "crypto/secret.hpp"
#include "store/file_source.hpp"
#include "store/file_store.hpp"
#include "store_pg/database_source.hpp"
#include "store_pg/state_database.hpp"

namespace zz::locate {

using support::CliError;

bool names_state_database(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::expected<std::unique_ptr<store::StateStore>, CliError> open_state_store(std::string location) {
  if (names_state_database(location)) {
    return store_pg::database_state_store(zz::crypto::SecretText(std::move(location)));
  }
  return store::file_state_store(location);
}

std::expected<std::unique_ptr<store::StateSource>, CliError> open_state_source(
    std::string location, std::optional<replica::SnapshotFeedSettings> snapshots) {
  if (snapshots) {
    auto feed = replica::SnapshotFeed::open(std::move(*snapshots));
    if (!feed) return std::unexpected(CliError::message(std::move(feed).error()));
    return std::move(*feed);
  }
  if (names_state_database(location)) {
    return store_pg::database_state_source(zz::crypto::SecretText(std::move(location)));
  }
  return store::file_state_source(location);
}

}  // namespace zz::locate
