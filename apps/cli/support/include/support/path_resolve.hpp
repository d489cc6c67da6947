#pragma once
// Paths: their directory and last name, and the file a path names once its
// symbolic links are followed.

#include <string>

namespace zz::support {

// The directory part of `path` ("." when it has none, "/" for a top-level name).
[[nodiscard]] std::string directory_of(const std::string& path);

// The last name of `path`.
[[nodiscard]] std::string base_name_of(const std::string& path);

// The file `path` names, as the kernel resolves it (its rules on following
// links apply), so a lock, a read and a replacing rename all work in the
// directory that really holds the file and a link stays a link. A link whose
// target does not exist yet names that target. A path the kernel refuses to
// resolve comes back unchanged, for the caller's open to report why.
[[nodiscard]] std::string resolve_links(const std::string& path);

}  // namespace zz::support
