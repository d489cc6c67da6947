#pragma once

#include <memory>
#include <string>

#include "state_store.hpp"

namespace zz::store {

// The state as one file: the directory lock of StateLock, load_state and
// save_state (state_file.hpp). A missing file starts a fresh state.
[[nodiscard]] std::unique_ptr<StateStore> file_state_store(const std::string& path);

}  // namespace zz::store
