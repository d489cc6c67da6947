#include "crypto/secret.hpp"

#include <sodium.h>

#include <utility>

namespace zz::crypto {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  // Growing within the capacity never moves the buffer; it makes the whole
  // buffer part of the text, so all of it can be overwritten.
  text.resize(text.capacity());
  wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// Moving a vector hands over its buffer; the buffer this one held until now
// is wiped first.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretText::SecretText(std::string&& text) : text_(std::move(text)) { wipe(text); }

// A short text is copied, not handed over, by a string's move, so the source
// is wiped after every move.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = std::move(other.text_);
    wipe(other.text_);
  }
  return *this;
}

}  // namespace zz::crypto
