#pragma once

#include <cstdint>
#include <string>

namespace zz::contracts {

// Each kind of CoreError with its text, "{}" filled with the error's values in
// order.
#define ZZ_CORE_ERRORS(X)                                                       \
  X(InvalidIdentifier, "invalid {} identifier: {}")                             \
  X(UnsupportedVersion, "unsupported contract version: {} (supported {}..={})") \
  X(CanonicalSerialization, "canonical serialization failed: {}")               \
  X(SignatureVerification, "signature verification failed")                     \
  X(UnknownAlgorithm, "unknown or rejected algorithm: {}")                      \
  X(EnvelopeExpired, "envelope expired at {}")                                  \
  X(EncryptionFailed, "encryption failed")                                      \
  X(DecryptionFailed, "decryption failed")                                      \
  X(Validation, "validation failed: {}")

// Kinds of CoreError, in declaration order.
enum class CoreErrorKind : std::uint8_t {
#define ZZ_ERROR_KIND(kind, text) kind,
  ZZ_CORE_ERRORS(ZZ_ERROR_KIND)
#undef ZZ_ERROR_KIND
};

// The error of every shared-contract operation: a kind plus the texts it
// carries. Only its text() ever reaches a user.
class CoreError {
 public:
  // One named constructor per kind; the texts are the rows of ZZ_CORE_ERRORS.
  [[nodiscard]] static CoreError invalid_identifier(std::string kind_word, std::string reason);
  [[nodiscard]] static CoreError unsupported_version(std::string found, std::string lowest, std::string highest);
  [[nodiscard]] static CoreError canonical_serialization(std::string reason);
  [[nodiscard]] static CoreError signature_verification();
  [[nodiscard]] static CoreError unknown_algorithm(std::string name);
  [[nodiscard]] static CoreError envelope_expired(std::string expiry_text);
  [[nodiscard]] static CoreError encryption_failed();
  [[nodiscard]] static CoreError decryption_failed();
  [[nodiscard]] static CoreError validation(std::string reason);

  [[nodiscard]] CoreErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  CoreError(CoreErrorKind kind, std::string a = {}, std::string b = {}, std::string c = {})
      : kind_(kind), a_(std::move(a)), b_(std::move(b)), c_(std::move(c)) {}

  CoreErrorKind kind_;
  std::string a_;
  std::string b_;
  std::string c_;
};

}  // namespace zz::contracts
