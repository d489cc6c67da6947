/*
 * Checks that each CoreError factory listed here renders its fixed prefix followed by its detail,
 * by comparing text() against the exact expected string.
 */
#include "contracts/core_error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zz::contracts::CoreError;

TEST(CoreError, EveryKindShowsItsText) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // unsupported_version takes the found version, then the lowest and highest supported, printed as
  // an inclusive range; signature, encryption and decryption failures carry no detail at all.
  const std::vector<Case> cases = {
      {CoreError::invalid_identifier("Slug", "must not be empty"), "invalid Slug identifier: must not be empty"},
      {CoreError::unsupported_version("0", "1", "1"), "unsupported contract version: 0 (supported 1..=1)"},
      {CoreError::canonical_serialization("value is not representable as JSON: x"),
       "canonical serialization failed: value is not representable as JSON: x"},
      {CoreError::signature_verification(), "signature verification failed"},
      {CoreError::unknown_algorithm("md5"), "unknown or rejected algorithm: md5"},
      {CoreError::envelope_expired("2025-03-01T10:00:00Z"), "envelope expired at 2025-03-01T10:00:00Z"},
      {CoreError::encryption_failed(), "encryption failed"},
      {CoreError::decryption_failed(), "decryption failed"},
      {CoreError::validation("envelope associated data does not match the expected context"),
       "validation failed: envelope associated data does not match the expected context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
