#pragma once
// Replacing a whole file so that readers, and the file after a crash, show
// either the old content or the new one, never a mix.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace zz::support {

// Replaces the file at `path` with `bytes`, or creates it, after removing the
// litter of earlier replacements of `path` that were killed before their
// rename (remove_stale_temporaries). The bytes go to a temporary file in the
// same directory, named with this process's id, that has `mode` from its creation on
// (never a wider one, whatever the umask), and the owner and group of the file
// it replaces where this process may set them; it is written, synced and closed,
// renamed over `path`, and the directory is synced. A symbolic link at `path`
// is replaced, not followed: callers resolve links first. On failure the
// temporary file is removed and the operating system's error is returned; a
// failure before the rename leaves the old file as it was.
[[nodiscard]] std::expected<void, std::error_code> replace_file(const std::string& path, std::string_view bytes,
                                                                mode_t mode);

// The mode for replacing the file at `path`: an existing file keeps its own
// (links followed), a new one gets what a plain create would give it, 0666
// less the umask.
[[nodiscard]] mode_t mode_to_keep(const std::string& path);

// Removes the temporary files replace_file left next to `path` when its process
// died before the rename: those whose writer no longer runs. A temporary file
// another running process is still filling is left alone.
void remove_stale_temporaries(const std::string& path);

}  // namespace zz::support
