#include "contracts/core_error.hpp"

namespace tandrel_contracts {

CoreError CoreError::invalid_identifier(std::string kind_word, std::string reason) {
  return {CoreErrorKind::InvalidIdentifier, std::move(kind_word), std::move(reason)};
}
CoreError CoreError::unsupported_version(std::string found, std::string lowest, std::string highest) {
  return {CoreErrorKind::UnsupportedVersion, std::move(found), std::move(lowest), std::move(highest)};
}
CoreError CoreError::canonical_serialization(std::string reason) {
  return {CoreErrorKind::CanonicalSerialization, std::move(reason)};
}
CoreError CoreError::signature_verification() { return {CoreErrorKind::SignatureVerification}; }
CoreError CoreError::unknown_algorithm(std::string name) {
  return {CoreErrorKind::UnknownAlgorithm, std::move(name)};
}
CoreError CoreError::envelope_expired(std::string expiry_text) {
  return {CoreErrorKind::EnvelopeExpired, std::move(expiry_text)};
}
CoreError CoreError::encryption_failed() { return {CoreErrorKind::EncryptionFailed}; }
CoreError CoreError::decryption_failed() { return {CoreErrorKind::DecryptionFailed}; }
CoreError CoreError::validation(std::string reason) { return {CoreErrorKind::Validation, std::move(reason)}; }

std::string CoreError::text() const {
  switch (kind_) {
    case CoreErrorKind::InvalidIdentifier: return "invalid " + a_ + " identifier: " + b_;
    case CoreErrorKind::UnsupportedVersion:
      return "unsupported contract version: " + a_ + " (supported " + b_ + "..=" + c_ + ")";
    case CoreErrorKind::CanonicalSerialization: return "canonical serialization failed: " + a_;
    case CoreErrorKind::SignatureVerification: return "signature verification failed";
    case CoreErrorKind::UnknownAlgorithm: return "unknown or rejected algorithm: " + a_;
    case CoreErrorKind::EnvelopeExpired: return "envelope expired at " + a_;
    case CoreErrorKind::EncryptionFailed: return "encryption failed";
    case CoreErrorKind::DecryptionFailed: return "decryption failed";
    case CoreErrorKind::Validation: return "validation failed: " + a_;
  }
  return {};
}

}  // namespace tandrel_contracts
