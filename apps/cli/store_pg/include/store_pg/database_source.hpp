#pragma once

#include <memory>

#include "crypto/secret.hpp"
#include "store/state_source.hpp"

namespace zz::store_pg {

// The state in the database the libpq connection URI `uri` names, as a source
// for a long-lived reader: its start connects through a StateDatabaseReader
// (which wipes the address once connected), and each state read is checked
// as the state file's source checks it (store/chain_check.hpp). A poll reads
// again when the reader says the state may have changed; the connection's
// socket is its descriptor, and it wants a poll at least once a second. Its
// location is the address as messages show it (shown_address).
[[nodiscard]] std::unique_ptr<store::StateSource> database_state_source(zz::crypto::SecretText uri);

}  // namespace zz::store_pg
