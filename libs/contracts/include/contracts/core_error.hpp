#pragma once

#include <cstdint>
#include <string>

namespace tandrel_contracts {

// Kinds of CoreError, in declaration order.
enum class CoreErrorKind : std::uint8_t {
  InvalidIdentifier,
  UnsupportedVersion,
  CanonicalSerialization,
  SignatureVerification,
  UnknownAlgorithm,
  EnvelopeExpired,
  EncryptionFailed,
  DecryptionFailed,
  Validation,
};

// The error of every shared-contract operation: a kind plus the texts it carries.
// Only its text() ever reaches a user.
class CoreError {
 public:
  // "invalid {kind_word} identifier: {reason}"
  static CoreError invalid_identifier(std::string kind_word, std::string reason);
  // "unsupported contract version: {found} (supported {lowest}..={highest})"
  static CoreError unsupported_version(std::string found, std::string lowest, std::string highest);
  // "canonical serialization failed: {reason}"
  static CoreError canonical_serialization(std::string reason);
  // "signature verification failed"
  static CoreError signature_verification();
  // "unknown or rejected algorithm: {name}"
  static CoreError unknown_algorithm(std::string name);
  // "envelope expired at {expiry}"
  static CoreError envelope_expired(std::string expiry_text);
  // "encryption failed"
  static CoreError encryption_failed();
  // "decryption failed"
  static CoreError decryption_failed();
  // "validation failed: {reason}"
  static CoreError validation(std::string reason);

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

}  // namespace tandrel_contracts
