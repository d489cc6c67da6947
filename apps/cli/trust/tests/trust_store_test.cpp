/*
 * Tests for the trust store and its key parser: parsing must accept trimmed hex in either case and
 * refuse other input with exact error texts, `add` must keep entries normalized, ordered and
 * unique, and a refused key must leave the store as it was. `load` and `save` are checked against
 * real files in a temporary directory, covering round trips, error texts that carry the path,
 * entries checked only when `verifying_keys` is called, replacement through a new file, permission
 * modes, and symlinks. The keys come from freshly generated signing keys, so only their shape is
 * fixed from run to run.
 */
#include "trust/trust_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/keys.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using zz::trust::TrustStore;

namespace {

using zz::trust::TrustStore;
using zz_test::TempDir;
using zz_test::read_file;
using zz_test::write_file;

std::string new_key_hex() { return zz::crypto::SigningKey::generate().verifying_key().to_hex(); }

// ASCII upper-casing is enough because hex digits are ASCII. The cast to unsigned char keeps bytes
// above 0x7F from reaching toupper as negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Sets the umask for one test and restores it.
class UmaskGuard {
 public:
  // umask is process-wide and returns the old mask, so the destructor can put it back even when an
  // assertion leaves the scope early.
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

const std::string not_a_point = "0200000000000000000000000000000000000000000000000000000000000000";
const std::string point_text =
    "validation failed: invalid ed25519 public key: signature error: Cannot decompress Edwards point";

TEST(ParseVerifyingKey, AcceptsTrimmedHexInEitherCase) {
  const std::string hex = new_key_hex();
  // The last case pads with non-ASCII Unicode spaces (ideographic space, no-break space, paragraph
  // separator), so trimming must handle more than ASCII whitespace.
  for (const std::string& text : {hex, upper(hex), "  " + hex + "\t\n", "\u3000" + hex + "\u00a0\u2029"}) {
    SCOPED_TRACE(text);
    auto key = zz::trust::parse_verifying_key(text);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(key->to_hex(), hex);
  }
}

TEST(ParseVerifyingKey, RefusesWithExactTexts) {
  const std::string hex = new_key_hex();
  struct Row {
    std::string text;
    std::string error;
  };
  // The length check runs on bytes before any hex check. For example, é is two bytes in UTF-8, so
  // 63 hex digits plus é count as 65. With 62 hex digits plus é, the length of 64 passes and the
  // hex check fails.
  const std::vector<Row> rows = {
      {hex + "ab", "expected a 64-character hex Ed25519 public key, got 66 characters"},
      {hex.substr(1), "expected a 64-character hex Ed25519 public key, got 63 characters"},
      {"", "expected a 64-character hex Ed25519 public key, got 0 characters"},
      // Length counts bytes, not characters.
      {hex.substr(1) + "\u00e9", "expected a 64-character hex Ed25519 public key, got 65 characters"},
      {hex.substr(2) + "\u00e9", "invalid hex"},
      {"g" + hex.substr(1), "invalid hex"},
      {hex.substr(0, 30) + " " + hex.substr(31), "invalid hex"},
      {"0x" + hex.substr(2), "invalid hex"},
      {not_a_point, point_text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto key = zz::trust::parse_verifying_key(row.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().text(), row.error);
  }
}

TEST(TrustStore, MissingFileIsEmptyAndSavesAnEmptyArray) {
  TempDir dir;
  const std::string path = dir.file("trust.json");
  auto store = TrustStore::load(path);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_TRUE(store->entries().empty());
  ASSERT_TRUE(store->save(path).has_value());
  // An empty store still writes the key with an empty array, pretty-printed with a two-space
  // indent and no trailing newline.
  EXPECT_EQ(read_file(path), "{\n  \"trusted_keys\": []\n}");
}

TEST(TrustStore, AddTrimsFoldsCaseKeepsOrderAndSkipsDuplicates) {
  TempDir dir;
  const std::string path = dir.file("trust.json");
  const std::string first = new_key_hex();
  const std::string second = new_key_hex();
  TrustStore store;
  // Entries are stored trimmed and lower-case, in the order first added. Adding `first` again, or
  // `second` in upper case, is accepted but adds nothing.
  ASSERT_TRUE(store.add("  " + upper(first) + " \n").has_value());
  ASSERT_TRUE(store.add(second).has_value());
  ASSERT_TRUE(store.add(first).has_value());
  ASSERT_TRUE(store.add(upper(second)).has_value());
  EXPECT_EQ(store.entries(), (std::vector<std::string>{first, second}));

  ASSERT_TRUE(store.save(path).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"trusted_keys\": [\n    \"" + first + "\",\n    \"" + second + "\"\n  ]\n}");

  auto loaded = TrustStore::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->entries(), store.entries());
  auto keys = loaded->verifying_keys();
  ASSERT_TRUE(keys.has_value()) << keys.error().text();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].to_hex(), first);
  EXPECT_EQ((*keys)[1].to_hex(), second);
}

TEST(TrustStore, RefusedKeyLeavesTheStoreUnchanged) {
  const std::string kept = new_key_hex();
  TrustStore store({kept});
  // The first text fails the length check (65 characters) and the second fails only the key check,
  // so both refusal paths are shown to leave the store unchanged.
  for (const std::string& text : {kept + "0", not_a_point}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(store.add(text).has_value());
    EXPECT_EQ(store.entries(), std::vector<std::string>{kept});
  }
}

TEST(TrustStore, LoadFailuresNameThePath) {
  TempDir dir;
  const std::string path = dir.file("trust.json");
  struct Row {
    std::string content;
    std::string error;
  };
  // Content that is not valid JSON for the store gets a "trust store <path>: " prefix, while
  // invalid UTF-8 and OS errors carry only the path.
  const std::vector<Row> rows = {
      {"{}", "trust store " + path + ": missing field `trusted_keys`"},
      {R"({"trusted_keys": "abc"})", "trust store " + path + ": invalid type: string \"abc\", expected a sequence"},
      {R"({"trusted_keys": [1]})", "trust store " + path + ": invalid type: integer `1`, expected a string"},
      {"[]", "trust store " + path + ": invalid type: sequence, expected struct TrustStore"},
      {"{\"trusted_keys\": [\"\xff\"]}", path + ": the file is not valid UTF-8 text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    write_file(path, row.content);
    auto store = TrustStore::load(path);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().text(), row.error);
  }

  write_file(path, "{\"trusted_keys\": [");
  auto truncated = TrustStore::load(path);
  ASSERT_FALSE(truncated.has_value());
  // Only the prefix and the position marker are checked, so the rest of the parser's message may
  // vary.
  EXPECT_TRUE(truncated.error().text().starts_with("trust store " + path + ": ")) << truncated.error().text();
  EXPECT_NE(truncated.error().text().find(" at line 1 column "), std::string::npos) << truncated.error().text();

  auto directory = TrustStore::load(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text(), dir.path() + ": Is a directory");
}

TEST(TrustStore, EntriesAreCheckedOnlyWhenTakenAsKeys) {
  TempDir dir;
  const std::string path = dir.file("trust.json");
  const std::string good = new_key_hex();
  // Unknown fields and malformed entries are allowed through `load`, and `add` and `save` still
  // succeed with them present.
  write_file(path, R"({"other": 1, "trusted_keys": [")" + good + R"(", "zz", ")" + not_a_point + R"("]})");
  auto store = TrustStore::load(path);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(store->entries(), (std::vector<std::string>{good, "zz", not_a_point}));
  ASSERT_TRUE(store->add(new_key_hex()).has_value());
  ASSERT_TRUE(store->save(path).has_value());

  auto keys = store->verifying_keys();
  ASSERT_FALSE(keys.has_value());
  // `verifying_keys` stops at the first bad entry in order, so "zz" is reported and `not_a_point`
  // is never reached.
  EXPECT_EQ(keys.error().text(), "expected a 64-character hex Ed25519 public key, got 2 characters");
}

TEST(TrustStore, SaveReplacesTheFileInsteadOfTruncatingIt) {
  TempDir dir;
  const std::string path = dir.file("trust.json");
  const std::string old_key = new_key_hex();
  TrustStore old_store({old_key});
  ASSERT_TRUE(old_store.save(path).has_value());
  const std::string old_bytes = read_file(path);

  // A reader that opened the old file keeps seeing all of it: the new store
  // arrives as a new file, never by cutting the old one down first.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  TrustStore new_store({old_key, new_key_hex()});
  ASSERT_TRUE(new_store.save(path).has_value());
  // The buffer is 16 bytes longer than the old file, so any change in length would show up in the
  // comparison.
  std::string seen(old_bytes.size() + 16, '\0');
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(seen, old_bytes);
  EXPECT_EQ(read_file(path), new_store.render());

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The directory must hold only the target afterwards, so the temporary file used for the
  // replacement has to be renamed or removed.
  EXPECT_EQ(names, std::vector<std::string>{"trust.json"}) << "no temporary file is left behind";
}

TEST(TrustStore, SaveKeepsPermissionsAndLinks) {
  TempDir dir;
  TrustStore store({new_key_hex()});
  {
    UmaskGuard mask(022);
    ASSERT_TRUE(store.save(dir.file("new-022.json")).has_value());
    // A new file gets 0666 masked by the umask: 0666 & ~022 = 0644, and 0666 & ~077 = 0600.
    EXPECT_EQ(zz_test::file_mode(dir.file("new-022.json")), 0644u);
  }
  {
    UmaskGuard mask(077);
    ASSERT_TRUE(store.save(dir.file("new-077.json")).has_value());
    EXPECT_EQ(zz_test::file_mode(dir.file("new-077.json")), 0600u);
    write_file(dir.file("existing.json"), "{\"trusted_keys\": []}");
    ASSERT_EQ(::chmod(dir.file("existing.json").c_str(), 0640), 0);
    ASSERT_TRUE(store.save(dir.file("existing.json")).has_value());
    // An existing file keeps its own mode (0640) even under umask 077.
    EXPECT_EQ(zz_test::file_mode(dir.file("existing.json")), 0640u);
  }

  // The link dangles at first. `save` must write through it to create target.json and leave
  // link.json as a symlink.
  ASSERT_EQ(::symlink("target.json", dir.file("link.json").c_str()), 0);
  ASSERT_TRUE(store.save(dir.file("link.json")).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.json")));
  EXPECT_EQ(read_file(dir.file("target.json")), store.render());
}

TEST(TrustStore, SaveFailureNamesThePath) {
  TempDir dir;
  const std::string path = dir.file("missing-dir/trust.json");
  auto saved = TrustStore().save(path);
  ASSERT_FALSE(saved.has_value());
  // A missing parent directory is not created, and the OS error text follows the path.
  EXPECT_EQ(saved.error().text(), path + ": No such file or directory");
}

}  // namespace
