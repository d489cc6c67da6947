#include "crypto/argon2id.hpp"

#include <argon2.h>

#include <cctype>

#include "crypto/secret.hpp"

namespace zz::crypto {

// Reasons are this system's own wording, so messages that quote them do not
// change with the library's; codes without an entry fall back to the
// library's text in lower case.
std::string Argon2Error::text() const {
  switch (code_) {
    case ARGON2_OUTPUT_TOO_SHORT: return "output is too short";
    case ARGON2_OUTPUT_TOO_LONG: return "output is too long";
    case ARGON2_PWD_TOO_SHORT: return "password is too short";
    case ARGON2_PWD_TOO_LONG: return "password is too long";
    case ARGON2_SALT_TOO_SHORT: return "salt is too short";
    case ARGON2_SALT_TOO_LONG: return "salt is too long";
    case ARGON2_TIME_TOO_SMALL: return "time cost is too small";
    case ARGON2_TIME_TOO_LARGE: return "time cost is too large";
    case ARGON2_MEMORY_TOO_LITTLE: return "memory cost is too small";
    case ARGON2_MEMORY_TOO_MUCH: return "memory cost is too large";
    case ARGON2_LANES_TOO_FEW: return "too few lanes";
    case ARGON2_LANES_TOO_MANY: return "too many lanes";
    case ARGON2_MEMORY_ALLOCATION_ERROR: return "memory allocation failed";
    default: break;
  }
  std::string reason = argon2_error_message(code_);
  for (char& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return reason;
}

std::expected<void, Argon2Error> argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                          const Argon2idParams& params, std::span<std::uint8_t> out) {
  wipe(out);
  // Lengths beyond 32 bits cannot be passed on; report them as the library
  // would for the largest lengths it takes.
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return std::unexpected(Argon2Error(ARGON2_PWD_TOO_LONG));
  if (salt.size() > ARGON2_MAX_SALT_LENGTH) return std::unexpected(Argon2Error(ARGON2_SALT_TOO_LONG));
  if (out.size() > ARGON2_MAX_OUTLEN) return std::unexpected(Argon2Error(ARGON2_OUTPUT_TOO_LONG));

  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // The library reads but never writes the password and salt unless asked
  // to clear them, which these flags do not.
  context.pwd = const_cast<std::uint8_t*>(password.data());
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = params.iterations;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  context.threads = params.lanes;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int result = argon2_ctx(&context, Argon2_id);
  if (result != ARGON2_OK) {
    wipe(out);
    return std::unexpected(Argon2Error(result));
  }
  return {};
}

}  // namespace zz::crypto
