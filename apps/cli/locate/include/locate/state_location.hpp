#pragma once
// The one choice of where the state lives: a value of --state names a state
// file or, as a connection URI, a PostgreSQL database; serve's --snapshot
// names a feed of signed snapshots instead.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "replica/snapshot_feed.hpp"
#include "store/state_source.hpp"
#include "store/state_store.hpp"
#include "support/cli_error.hpp"

namespace zz::locate {

// Whether `location` names a database rather than a file: a connection URI
// beginning "postgresql://" or "postgres://".
[[nodiscard]] bool names_state_database(std::string_view location);

// The store a run writes through at `location`: the database of a connection
// URI (database_state_store, which wipes the address once connected), or else
// the state file at that path (file_state_store).
[[nodiscard]] std::expected<std::unique_ptr<store::StateStore>, support::CliError> open_state_store(
    std::string location);

// The source the evaluation service reads from: the feed of `snapshots` when
// they are given (its remembered position read now; failure "--replica-state
// {path}: {reason}"), else the state at `location`, a database listened to
// (database_state_source, connected when the source starts) or a state file
// watched for replacements (file_state_source).
[[nodiscard]] std::expected<std::unique_ptr<store::StateSource>, support::CliError> open_state_source(
    std::string location, std::optional<replica::SnapshotFeedSettings> snapshots);

}  // namespace zz::locate
