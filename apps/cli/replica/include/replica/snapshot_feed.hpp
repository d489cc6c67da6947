#pragma once
// An evaluation replica's feed of signed snapshots, a source of states for the
// evaluation service: fetched from a file path or an http(s) address
// (conditionally, so an unchanged snapshot costs one short answer), checked
// as `snapshot verify` checks them, refused when older than what the replica
// accepted before, and yielded as the state to serve until the snapshot
// expires.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "crypto/secret.hpp"
#include "net/http_get.hpp"
#include "store/state_source.hpp"
#include "snapshot/replica_position.hpp"

namespace zz::replica {

// The most a snapshot may hold, fetched or read.
inline constexpr std::size_t max_snapshot_bytes = 512 * 1024 * 1024;

struct SnapshotFeedSettings {
  // A file path, or an address starting with http:// or https://.
  std::string source;
  // A snapshot must verify under one of these.
  std::vector<zz::crypto::VerifyingKey> keys;
  // Where the highest position accepted is kept across restarts, if anywhere.
  std::optional<std::string> replica_state;
  // Bearer token for the file server (addresses only).
  std::optional<zz::crypto::SecretText> token;
  // Certificate authorities trusted for https besides the system's.
  std::optional<std::string> ca_file;
  // How often to look for a newer snapshot.
  std::chrono::milliseconds poll_interval{5000};
  net::TransferLimits limits = {.max_body_bytes = max_snapshot_bytes};
};

// Whether `source` names an http(s) address rather than a file.
[[nodiscard]] bool is_snapshot_url(const std::string& source);

class SnapshotFeed final : public store::StateSource {
 public:
  // Reads the remembered position; failure: "--replica-state {path}: {reason}".
  [[nodiscard]] static std::expected<std::unique_ptr<SnapshotFeed>, std::string> open(
      SnapshotFeedSettings settings);

  // The first poll, which must find a snapshot to serve: its refusal's reason,
  // or "the snapshot source had nothing to serve".
  [[nodiscard]] std::expected<store::ServedState, std::string> start(zz::contracts::Timestamp now) override;
  // Looks for a snapshot newer than the one served. What was found and
  // refused is not looked at again until the source changes. Refusal reasons
  // read "snapshot {location}: {reason}".
  [[nodiscard]] store::PollOutcome poll(zz::contracts::Timestamp now) override;
  // None: the feed is polled every poll_interval.
  [[nodiscard]] int descriptor() const override { return -1; }
  [[nodiscard]] std::optional<std::chrono::milliseconds> interval() const override {
    return settings_.poll_interval;
  }
  [[nodiscard]] store::SourceKind kind() const override { return store::SourceKind::Snapshots; }
  // The source as messages show it: an address without its password, or a
  // path escaped for the terminal.
  [[nodiscard]] const std::string& location() const override { return location_; }

 private:
  explicit SnapshotFeed(SnapshotFeedSettings settings);

  // The snapshot's text when the source changed since the last look.
  struct Fetched {
    std::optional<std::string> text;  // none: unchanged
  };
  [[nodiscard]] std::expected<Fetched, std::string> fetch();

  SnapshotFeedSettings settings_;
  std::string location_;
  std::optional<snapshot::ReplicaPosition> accepted_;
  std::optional<zz::contracts::Timestamp> serving_until_;
  // Validators of the last response, for the next conditional request.
  std::optional<std::string> etag_;
  std::optional<std::string> last_modified_;
  // Identity of the file last read: device, inode, size, modification time.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };
  std::optional<FileIdentity> file_seen_;
};

}  // namespace zz::replica
