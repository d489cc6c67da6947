#pragma once
// The trust store file: the Ed25519 public keys an operator has explicitly
// trusted to sign policy rulesets, in the order they were added.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_read.hpp"
#include "trust/public_key.hpp"
#include "support/unique_fd.hpp"

namespace zz::trust {

// A failure of the trust store or of the key parser; text() is the whole
// message, which the caller prints or wraps.
class TrustStoreError {
 public:
  // "{path}: {os error text}"
  [[nodiscard]] static TrustStoreError os(const std::string& path, int error);
  // The store could not be read or is not UTF-8 text: the read error's text.
  [[nodiscard]] static TrustStoreError unreadable(const support::InputFileError& error);
  // "trust store {path}: {reader's message}"
  [[nodiscard]] static TrustStoreError not_a_store(const std::string& path, const std::string& reason);
  // A key that does not parse: the key parser's text, unprefixed.
  [[nodiscard]] static TrustStoreError key(const std::string& parser_text);

  // The exact text.
  [[nodiscard]] const std::string& text() const { return text_; }
  friend bool operator==(const TrustStoreError&, const TrustStoreError&) = default;

 private:
  explicit TrustStoreError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// An exclusive lock on one trust store, held across its read, change and
// write so that runs adding keys to the same store take turns instead of
// losing each other's keys. It is a lock file beside the store ("{store}.lock",
// links to the store followed first), created when missing and never replaced
// or removed; the store's own replacement by rename leaves it alone. Taken
// after the state's lock and never the other way round, and never the same
// lock as any state's, so runs cannot wait on each other in a circle.
class TrustStoreLock {
 public:
  // Waits until the lock is held. Failing to create or lock the file is
  // "{store path}: {os error}".
  [[nodiscard]] static std::expected<TrustStoreLock, TrustStoreError> acquire(const std::string& store_path);
  TrustStoreLock(TrustStoreLock&&) noexcept = default;
  TrustStoreLock& operator=(TrustStoreLock&&) = delete;
  TrustStoreLock(const TrustStoreLock&) = delete;

 private:
  explicit TrustStoreLock(support::UniqueFd file) : file_(std::move(file)) {}
  support::UniqueFd file_;  // closing it releases the lock
};

// The trusted keys as stored: entry texts in the order added, no two equal
// after add(). Entries are checked only when taken as keys.
class TrustStore {
 public:
  // An empty store.
  TrustStore() = default;
  explicit TrustStore(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  // The store at `path`. A path whose metadata cannot be read (typically one
  // that does not exist) is an empty store. A read failure is "{path}: {os
  // error}", content that is not a trust store document is "trust store
  // {path}: {reader's message}".
  [[nodiscard]] static std::expected<TrustStore, TrustStoreError> load(const std::string& path);

  // Adds a key given as hex text: parsed as parse_verifying_key does (its
  // error leaves the store unchanged), then stored trimmed with ASCII letters
  // in lower case at the end, unless an equal entry is already there.
  [[nodiscard]] std::expected<void, TrustStoreError> add(std::string_view text);

  // The file's text: pretty JSON {"trusted_keys": [...]} with two-space
  // indentation, one entry per line, no final line break.
  [[nodiscard]] std::string render() const;

  // Replaces the file at `path` atomically with render(): readers see the old
  // store or the new one, never a part. A new file gets the process's default
  // permissions (0666 less the umask), an existing one keeps its mode and,
  // where this process may set them, its owner and group. A
  // failure is "{path}: {os error}" and leaves the old file as it was.
  [[nodiscard]] std::expected<void, TrustStoreError> save(const std::string& path) const;

  // Every entry parsed with parse_verifying_key, in order; the first failure
  // is returned unchanged.
  [[nodiscard]] std::expected<std::vector<zz::crypto::VerifyingKey>, TrustStoreError> verifying_keys() const;

  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace zz::trust
