#pragma once
// The form a bearer token takes (RFC 6750's b64token), for the tokens the tool
// sends and the one its service accepts.

#include <string_view>

namespace zz::support {

// Whether `token` is a b64token: one or more of the ASCII letters and digits
// and "-._~+/", then any number of "=".
[[nodiscard]] bool is_bearer_token(std::string_view token);

}  // namespace zz::support
