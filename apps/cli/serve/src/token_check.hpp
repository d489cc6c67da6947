#pragma once
// The bearer token check. Only a digest of the token is kept, so the token
// itself can be wiped as soon as the check exists.

#include <string_view>

#include "crypto/secret.hpp"

namespace zz::serve {

class TokenCheck {
 public:
  explicit TokenCheck(std::string_view token);
  // Whether an Authorization header value is "Bearer " (scheme in any case)
  // followed by exactly the token; compared in constant time.
  [[nodiscard]] bool accepts(std::string_view authorization) const;

 private:
  zz::crypto::SecretArray<32> digest_;
};

}  // namespace zz::serve
