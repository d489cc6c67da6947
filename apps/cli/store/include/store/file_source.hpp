#pragma once

#include <memory>
#include <string>

#include "store/state_source.hpp"

namespace zz::store {

// The state file at `path` (links followed) as a source: each state is read
// with the state file's reader, must exist and have an audit chain that
// verifies under its own key (a state extending the one served before has only
// its new signatures checked). Its directory is watched with inotify from the
// start on; a file renamed or written there under the state's name is read
// again. A failure to watch is "inotify: {os error}" or "watching {directory}:
// {os error}".
[[nodiscard]] std::unique_ptr<StateSource> file_state_source(const std::string& path);

}  // namespace zz::store
