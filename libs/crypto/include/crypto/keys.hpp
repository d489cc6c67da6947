#pragma once
// Ed25519 keys and signatures.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"

namespace zz::crypto {

// A 64-byte Ed25519 signature.
struct Signature {
  std::array<std::uint8_t, 64> bytes{};

  // 128 lower-case hex digits, two per byte in order.
  [[nodiscard]] std::string to_hex() const;
  // Parses 128 hex digits in either case. Validation core errors:
  // "ed25519 signature must be 128 hex characters, got {byte length}",
  // "signature is not ASCII" for a digit pair that splits a multi-byte
  // character, "invalid hex in signature: {pair quoted}" for any other pair
  // that is not two hex digits. Pairs are examined in order; the first bad one
  // decides.
  [[nodiscard]] static std::expected<Signature, zz::contracts::CoreError> from_hex(std::string_view text);

  friend bool operator==(const Signature&, const Signature&) = default;
};

// Why a text is not an Ed25519 public key in hex (VerifyingKey::from_hex).
class KeyHexError {
 public:
  enum class Kind {
    WrongLength,     // not 64 bytes long
    InvalidHex,      // 64 bytes, but not 32 pairs of hex digits
    NotACurvePoint,  // 32 bytes that VerifyingKey::from_bytes refuses
  };
  static KeyHexError wrong_length(std::size_t length) { return KeyHexError(length); }
  static KeyHexError invalid_hex() { return KeyHexError(InvalidHex{}); }
  static KeyHexError not_a_curve_point(zz::contracts::CoreError error) { return KeyHexError(std::move(error)); }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(reason_.index()); }
  // "expected a 64-character hex Ed25519 public key, got {n} characters" (n
  // the length in bytes), "invalid hex", or from_bytes' core error text
  // "validation failed: invalid ed25519 public key: ...".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const KeyHexError&, const KeyHexError&) = default;

 private:
  struct InvalidHex {
    friend bool operator==(const InvalidHex&, const InvalidHex&) = default;
  };
  // In the order of Kind.
  using Reason = std::variant<std::size_t, InvalidHex, zz::contracts::CoreError>;
  explicit KeyHexError(Reason reason) : reason_(std::move(reason)) {}
  Reason reason_;
};

// A 32-byte Ed25519 public key.
class VerifyingKey {
 public:
  // Accepts exactly the encodings that decompress to a curve point. Anything
  // else fails with the validation core error
  // "invalid ed25519 public key: signature error: Cannot decompress Edwards point".
  [[nodiscard]] static std::expected<VerifyingKey, zz::contracts::CoreError> from_bytes(
      const std::array<std::uint8_t, 32>& bytes);
  // Parses exactly 64 hex digits in either case, nothing around them, into a
  // key as from_bytes does. Checked in this order: the length in bytes, the
  // digits, the point.
  [[nodiscard]] static std::expected<VerifyingKey, KeyHexError> from_hex(std::string_view text);

  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  // 64 lower-case hex digits.
  [[nodiscard]] std::string to_hex() const;
  // 64 lower-case hex digits of the BLAKE3 hash of the 32 key bytes, no prefix.
  [[nodiscard]] std::string fingerprint() const;

  // Plain Ed25519 verification of `signature` over `message` (no prefix, no
  // pre-hashing). A mismatch is the signature-verification core error, and so
  // is any signature under a small-order or non-canonically encoded key, or
  // one whose R is of small order or whose S is not reduced: such signatures
  // can be forged without the secret key.
  [[nodiscard]] std::expected<void, zz::contracts::CoreError> verify_bytes(std::string_view message,
                                                                               const Signature& signature) const;

  friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;

 private:
  explicit VerifyingKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  friend class SigningKey;

  std::array<std::uint8_t, 32> bytes_;
};

// An Ed25519 private key held as its 32-byte seed. The seed is overwritten with
// zeros when the key is destroyed; the expanded secret key exists only for the
// duration of one signing call.
class SigningKey {
 public:
  // A new key from 32 bytes of the operating system's entropy source.
  [[nodiscard]] static SigningKey generate();
  // Rebuilds the key from its seed.
  [[nodiscard]] static SigningKey from_bytes(const std::array<std::uint8_t, 32>& seed);

  // Every copy wipes its own seed when destroyed.
  SigningKey(const SigningKey& other) = default;
  SigningKey& operator=(const SigningKey& other) = default;
  ~SigningKey();

  // The secret seed, for callers that store or seal it.
  [[nodiscard]] const std::array<std::uint8_t, 32>& to_bytes() const { return seed_; }
  [[nodiscard]] const VerifyingKey& verifying_key() const { return verifying_key_; }

  // Plain Ed25519 signature of `message` (deterministic, no prefix, no
  // pre-hashing). Stops the process with "signature operation failed" should
  // the primitive ever report a failure.
  [[nodiscard]] Signature sign(std::string_view message) const;

 private:
  SigningKey(const std::array<std::uint8_t, 32>& seed, const VerifyingKey& verifying_key)
      : seed_(seed), verifying_key_(verifying_key) {}

  std::array<std::uint8_t, 32> seed_;
  VerifyingKey verifying_key_;
};

}  // namespace zz::crypto

namespace zz::contracts::json {

// A JSON string read with Signature::from_hex; written with to_hex.
template <>
struct Codec<zz::crypto::Signature> {
  static Read<zz::crypto::Signature> read(const Value& v);
  static Value write(const zz::crypto::Signature& s, Allocator& alloc);
  static void emit(const zz::crypto::Signature& s, Emitter& out) { out.string(s.to_hex()); }
};

}  // namespace zz::contracts::json
