#include "trust/trust_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contracts/json_record.hpp"
#include "contracts/utf8.hpp"
#include "support/file_read.hpp"
#include "support/file_replace.hpp"
#include "support/path_resolve.hpp"
#include "support/unique_fd.hpp"

namespace zz::trust {

using support::InputFileError;
using support::UniqueFd;
using support::mode_to_keep;
using support::read_input_text;
using support::replace_file;
using support::resolve_links;
namespace {

// The file's document form; only its one field is read.
struct TrustStoreDocument {
  std::vector<std::string> trusted_keys;
};

}  // namespace
}  // namespace zz::trust

namespace zz::contracts::json {

template <>
struct Codec<zz::trust::TrustStoreDocument> {
  static constexpr auto fields = record_fields<zz::trust::TrustStoreDocument>(
      "struct TrustStore", "TrustStore", required("trusted_keys", &zz::trust::TrustStoreDocument::trusted_keys));

  static Read<zz::trust::TrustStoreDocument> read(const Value& v) { return read_record(v, fields); }
  static Value write(const zz::trust::TrustStoreDocument& document, Allocator& alloc) {
    return write_record(document, fields, alloc);
  }
};

}  // namespace zz::contracts::json

namespace zz::trust {
namespace {

namespace json = zz::contracts::json;

}  // namespace

TrustStoreError TrustStoreError::os(const std::string& path, int error) {
  return TrustStoreError(path + ": " + std::strerror(error));
}
TrustStoreError TrustStoreError::unreadable(const InputFileError& error) { return TrustStoreError(error.text()); }
TrustStoreError TrustStoreError::not_a_store(const std::string& path, const std::string& reason) {
  return TrustStoreError("trust store " + path + ": " + reason);
}
TrustStoreError TrustStoreError::key(const std::string& parser_text) { return TrustStoreError(parser_text); }

std::expected<TrustStoreLock, TrustStoreError> TrustStoreLock::acquire(const std::string& store_path) {
  const std::string lock_path = resolve_links(store_path) + ".lock";
  // Read-only is enough to lock, so anyone who may read the store may take
  // turns on it; a new file gets the default mode like a new store.
  UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.is_open()) return std::unexpected(TrustStoreError::os(store_path, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(TrustStoreError::os(store_path, errno));
  }
  return TrustStoreLock(std::move(fd));
}

std::expected<TrustStore, TrustStoreError> TrustStore::load(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return TrustStore();
  auto read = read_input_text(path);
  if (!read) return std::unexpected(TrustStoreError::unreadable(read.error()));
  auto document = json::parse(*read);
  if (!document) return std::unexpected(TrustStoreError::not_a_store(path, document.error().message));
  auto store = json::read<TrustStoreDocument>(*document);
  if (!store) return std::unexpected(TrustStoreError::not_a_store(path, store.error().message));
  return TrustStore(std::move(store->trusted_keys));
}

std::expected<void, TrustStoreError> TrustStore::add(std::string_view text) {
  if (auto key = parse_verifying_key(text); !key) return std::unexpected(TrustStoreError::key(key.error().text()));
  std::string entry(zz::contracts::trim_white_space(text));
  for (char& c : entry) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string& present : entries_) {
    if (present == entry) return {};
  }
  entries_.push_back(std::move(entry));
  return {};
}

std::string TrustStore::render() const {
  json::Document scratch;
  const json::Value value = json::write(TrustStoreDocument{entries_}, scratch.GetAllocator());
  return json::write_pretty(value);
}

std::expected<void, TrustStoreError> TrustStore::save(const std::string& path) const {
  // A symbolic link stays a link: the file it points to is the one replaced.
  // Replacing rather than rewriting in place means a crash or a full disk
  // leaves the previous store intact instead of an empty or partial one.
  const std::string target = resolve_links(path);
  auto replaced = replace_file(target, render(), mode_to_keep(target));
  if (!replaced) return std::unexpected(TrustStoreError::os(path, replaced.error().value()));
  return {};
}

std::expected<std::vector<zz::crypto::VerifyingKey>, TrustStoreError> TrustStore::verifying_keys() const {
  std::vector<zz::crypto::VerifyingKey> keys;
  keys.reserve(entries_.size());
  for (const std::string& entry : entries_) {
    auto key = parse_verifying_key(entry);
    if (!key) return std::unexpected(TrustStoreError::key(key.error().text()));
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace zz::trust
