/*
 * Keeps a list of trusted Ed25519 public keys as hex text in a JSON file with one member,
 * trusted_keys. load reads the file into the string list without checking the keys, and add checks
 * a key with parse_verifying_key and stores its trimmed, lowercased form once. verifying_keys
 * parses every stored string into a key. save renders the list and replaces the file that the
 * path's symbolic links lead to, through a renamed temporary file that keeps the old file's mode.
 */
#include "trust_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "contracts/hex.hpp"
#include "contracts/json.hpp"
#include "contracts/utf8.hpp"
#include "state_file.hpp"

namespace zozidaruva {
namespace {

// The file's document form; only its one field is read.
struct TrustStoreDocument {
  // Lowercase hex when added through add; load keeps whatever strings the file holds.
  std::vector<std::string> trusted_keys;
};

}  // namespace
}  // namespace zozidaruva

namespace tandrel_contracts::json {

template <>
struct Codec<zozidaruva::TrustStoreDocument> {
  static Read<zozidaruva::TrustStoreDocument> read(const Value& v) {
    const auto in = ZZ_TRY(ObjectReader::open(v, "struct TrustStore", {"trusted_keys"}));
    return zozidaruva::TrustStoreDocument{ZZ_TRY(in.required<std::vector<std::string>>("trusted_keys"))};
  }
  static Value write(const zozidaruva::TrustStoreDocument& document, Allocator& alloc) {
    return ObjectBuilder(alloc).field("trusted_keys", document.trusted_keys).build();
  }
};

}  // namespace tandrel_contracts::json

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;

// Two hex digits for each byte of the 32-byte key.
constexpr std::size_t key_hex_length = 64;

// The path, a colon and the system's text for the errno value.
std::string path_error(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot
// lead one.
std::size_t sequence_length(unsigned char lead) {
  // Examples: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4; continuation bytes 0x80 to 0xBF and bytes
  // from 0xF8 up give 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Expects 1 to 4 bytes already checked as valid UTF-8; e.g. E3 80 80 gives 0x03 << 12 = 0x3000,
// and C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// The white-space character that starts `text`, as its byte length, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t n = sequence_length(static_cast<unsigned char>(text.front()));
  // A truncated or invalid sequence counts as no space, so decode only sees valid UTF-8 and
  // trimming stops there.
  if (n == 0 || n > text.size() || !tandrel_contracts::is_valid_utf8(text.substr(0, n))) return 0;
  return is_unicode_white_space(decode(text.substr(0, n))) ? n : 0;
}

// The white-space character that ends `text`, as its byte length, or 0.
std::size_t trailing_space(std::string_view text) {
  // Takes the first tail whose first byte leads a sequence of exactly its length: for text ending
  // E3 80 80 the 1- and 2-byte tails start with continuation bytes and are skipped, the 3-byte
  // tail decodes to 0x3000 and 3 is returned.
  for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    const std::string_view tail = text.substr(text.size() - n);
    if (sequence_length(static_cast<unsigned char>(tail.front())) != n) continue;
    // An invalid tail ends the search with 0 rather than trying a longer one.
    if (!tandrel_contracts::is_valid_utf8(tail)) return 0;
    return is_unicode_white_space(decode(tail)) ? n : 0;
  }
  return 0;
}

// Strips whole white-space characters from both ends until none is left; the result views the
// caller's text, which must outlive it.
std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::expected<std::string, TrustStoreError> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(TrustStoreError(path_error(path, errno)));
  std::string content;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(TrustStoreError(path_error(path, error)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Advances the view past each partial write; on false, errno holds the failing write's error for
// the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "a/k.json" gives "a/.k.json.tmp-" plus 12 random lowercase letters or digits, beside the target
// so the rename stays in one directory.
std::string temporary_name_for(const std::string& path) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += alphabet[device() % (sizeof alphabet - 1)];
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return prefix + "." + base + ".tmp-" + suffix;
}

// Writes a complete new file beside `path` and renames it over the path, so a
// crash or a full disk never leaves a truncated store behind. Returns errno.
int replace_file_atomically(const std::string& path, std::string_view bytes) {
  struct stat existing{};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  const std::string temp = temporary_name_for(path);
  // 0666 lets the umask decide a new file's mode, as a plain create would.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  // Called as fail(errno) so errno is read before close and unlink run; removing the temporary
  // leaves the old file untouched.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  // Copies all permission bits (07777) of an existing store; a new store keeps what the umask left
  // of 0666.
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
  }
  // Syncing the directory makes the rename durable; its failure is ignored.
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace

std::expected<tandrel_crypto::VerifyingKey, TrustStoreError> parse_verifying_key(std::string_view text) {
  // Surrounding Unicode white space is ignored, so a key pasted with a trailing newline still
  // parses.
  const std::string_view trimmed = trim_white_space(text);
  // The count is in bytes after trimming, e.g. a 63-digit key is reported as 63 characters.
  if (trimmed.size() != key_hex_length) {
    return std::unexpected(TrustStoreError("expected a 64-character hex Ed25519 public key, got " +
                                           std::to_string(trimmed.size()) + " characters"));
  }
  // Every character is checked before decoding, so any non-hex byte gives the same "invalid hex"
  // error.
  for (const char c : trimmed) {
    if (tandrel_contracts::hex_digit_value(c) < 0) return std::unexpected(TrustStoreError("invalid hex"));
  }
  std::array<std::uint8_t, 32> bytes{};
  if (tandrel_contracts::decode_hex_pairs(trimmed, bytes)) return std::unexpected(TrustStoreError("invalid hex"));
  // from_bytes may still refuse the 32 bytes; its error text is passed on.
  auto key = tandrel_crypto::VerifyingKey::from_bytes(bytes);
  if (!key) return std::unexpected(TrustStoreError(key.error().text()));
  return *key;
}

std::expected<TrustStore, TrustStoreError> TrustStore::load(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return TrustStore();
  const std::string content = ZZ_TRY(read_whole_file(path));
  // Checked before parsing, so a file that is not UTF-8 gets its own message naming the path.
  if (!tandrel_contracts::is_valid_utf8(content)) {
    return std::unexpected(TrustStoreError(path + ": the file is not valid UTF-8 text"));
  }
  auto document = json::parse(content);
  if (!document) return std::unexpected(TrustStoreError("trust store " + path + ": " + document.error().message));
  auto store = json::read<TrustStoreDocument>(*document);
  if (!store) return std::unexpected(TrustStoreError("trust store " + path + ": " + store.error().message));
  // The strings are kept as read; only verifying_keys parses them as keys.
  return TrustStore(std::move(store->trusted_keys));
}

std::expected<void, TrustStoreError> TrustStore::add(std::string_view text) {
  // The parsed key is only a check and is discarded; the stored form is the text.
  ZZ_TRY(parse_verifying_key(text));
  std::string entry(trim_white_space(text));
  // Lowercasing the trimmed text makes keys that differ only in case or surrounding space one
  // entry, e.g. a key in capitals followed by a newline matches the same key in lowercase.
  for (char& c : entry) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A key already present is success with no change; new keys go at the end, keeping insertion
  // order.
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
  if (const int error = replace_file_atomically(resolve_state_path(path), render()); error != 0) {
    return std::unexpected(TrustStoreError(path_error(path, error)));
  }
  return {};
}

std::expected<std::vector<tandrel_crypto::VerifyingKey>, TrustStoreError> TrustStore::verifying_keys() const {
  std::vector<tandrel_crypto::VerifyingKey> keys;
  keys.reserve(entries_.size());
  // One stored string that fails to parse fails the whole call; no partial list is returned.
  for (const std::string& entry : entries_) keys.push_back(ZZ_TRY(parse_verifying_key(entry)));
  return keys;
}

}  // namespace zozidaruva
