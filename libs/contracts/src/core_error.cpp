/*
 * Builds core errors from a kind and up to three text fields, then turns them into messages. Each
 * factory stores its arguments in order in the fields that text() later substitutes. text() looks
 * up the kind's pattern and fills it through fill_error_text.
 */
#include "contracts/core_error.hpp"

#include <string_view>

#include "contracts/error_text.hpp"

namespace zz::contracts {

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
CoreError CoreError::unknown_algorithm(std::string name) { return {CoreErrorKind::UnknownAlgorithm, std::move(name)}; }
CoreError CoreError::envelope_expired(std::string expiry_text) {
  return {CoreErrorKind::EnvelopeExpired, std::move(expiry_text)};
}
CoreError CoreError::encryption_failed() { return {CoreErrorKind::EncryptionFailed}; }
CoreError CoreError::decryption_failed() { return {CoreErrorKind::DecryptionFailed}; }
CoreError CoreError::validation(std::string reason) { return {CoreErrorKind::Validation, std::move(reason)}; }

namespace {

// One pattern per ZZ_CORE_ERRORS entry, in the macro's order. text() indexes it by the kind's
// numeric value, so the enum must list kinds in that same order.
constexpr std::string_view core_error_texts[] = {
#define ZZ_ERROR_TEXT(kind, text) text,
    ZZ_CORE_ERRORS(ZZ_ERROR_TEXT)
#undef ZZ_ERROR_TEXT
};

}  // namespace

std::string CoreError::text() const {
  // All three fields are always passed. A pattern uses only those its placeholders name, and a
  // placeholder beyond them is dropped.
  return fill_error_text(core_error_texts[static_cast<std::size_t>(kind_)], {a_, b_, c_});
}

}  // namespace zz::contracts
