#pragma once
// Reading a small file the service is pointed at (certificate, key, token).

#include <expected>
#include <string>

#include "serve/service.hpp"

namespace vellari_serve {

// The whole text of `path`; failure: "{path}: {os error text}".
[[nodiscard]] std::expected<std::string, ServeError> read_file_text(const std::string& path);

}  // namespace vellari_serve
