/*
 * Turns a snapshot source into states to serve by fetching, verifying and deciding succession, in
 * that order, on each poll. fetch reads either over HTTP, with conditional validators, or from a
 * file gated by its stat identity, and gives no text when the source is unchanged, which poll
 * answers with NothingNew before any verification. A verified snapshot is weighed by succession
 * against accepted_ and serving_until_. An advance is saved to the replica state file before those
 * two members change. start is the first poll, and any outcome but a served state makes it fail.
 */
#include "replica/snapshot_feed.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/file_read.hpp"
#include "support/output.hpp"
#include "support/shown_address.hpp"
#include "snapshot/signed_snapshot.hpp"

namespace zz::replica {

using net::HttpGetRequest;
using net::http_get;
using snapshot::ReplicaPosition;
using snapshot::SnapshotError;
using snapshot::Succession;
using snapshot::load_replica_position;
using snapshot::registry_of;
using snapshot::save_replica_position;
using snapshot::succession;
using snapshot::verify_snapshot;
using support::FileKinds;
using support::TextFileRead;
using support::read_text_file;
using support::shown;
using support::shown_address;

namespace {

using store::NothingNew;
using store::PollOutcome;
using store::PollRefusal;
using store::ServedState;

// Gives the short refusal label that metrics use for a snapshot error kind; a value outside the
// listed kinds yields "other".
std::string_view kind_label(SnapshotError::Kind kind) {
  switch (kind) {
    case SnapshotError::Kind::Unreadable: return "unreadable";
    case SnapshotError::Kind::Context: return "context";
    case SnapshotError::Kind::Signature: return "signature";
    case SnapshotError::Kind::Expired: return "expired";
    case SnapshotError::Kind::Rollback: return "rollback";
    case SnapshotError::Kind::Conflict: return "conflict";
  }
  return "other";
}

}  // namespace

bool is_snapshot_url(const std::string& source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

SnapshotFeed::SnapshotFeed(SnapshotFeedSettings settings)
    : settings_(std::move(settings)),
      location_(is_snapshot_url(settings_.source) ? shown_address(settings_.source) : shown(settings_.source)) {}

// The feed is built before the position is loaded, so a load failure discards it; the loader's
// text is only prefixed with the flag name.
std::expected<std::unique_ptr<SnapshotFeed>, std::string> SnapshotFeed::open(SnapshotFeedSettings settings) {
  std::unique_ptr<SnapshotFeed> feed(new SnapshotFeed(std::move(settings)));
  if (feed->settings_.replica_state) {
    auto position = load_replica_position(*feed->settings_.replica_state);
    if (!position) return std::unexpected("--replica-state " + position.error());
    feed->accepted_ = *position;
  }
  return feed;
}

// A refusal gives its own full reason; NothingNew, from an unchanged source or an Unchanged
// succession, gives the fixed text.
std::expected<ServedState, std::string> SnapshotFeed::start(zz::contracts::Timestamp now) {
  PollOutcome outcome = poll(now);
  if (auto* state = std::get_if<ServedState>(&outcome)) return std::move(*state);
  if (auto* refusal = std::get_if<PollRefusal>(&outcome)) return std::unexpected(std::move(refusal->reason));
  return std::unexpected("the snapshot source had nothing to serve");
}

// Validators are replaced only after a 200, so a transport error or other status keeps the
// previous ones for the next conditional request.
std::expected<SnapshotFeed::Fetched, std::string> SnapshotFeed::fetch() {
  const std::string& source = settings_.source;
  if (is_snapshot_url(source)) {
    HttpGetRequest request{.url = source,
                           .bearer_token = settings_.token ? settings_.token->view() : std::string_view(),
                           .ca_file = settings_.ca_file,
                           .if_none_match = etag_,
                           .if_modified_since = last_modified_};
    auto response = http_get(request, settings_.limits);
    if (!response) return std::unexpected(std::move(response).error().reason);
    // The server confirmed the validators still match: no text, which poll reports as NothingNew.
    if (response->status == 304) return Fetched{};
    if (response->status != 200) {
      return std::unexpected("the server answered " + std::to_string(response->status) + " without a snapshot");
    }
    etag_ = std::move(response->etag);
    last_modified_ = std::move(response->last_modified);
    return Fetched{std::move(response->body)};
  }
  // Any difference in device, inode, size or modification time counts as a change; a replaced file
  // has a new inode even with equal size and time.
  struct stat info{};
  if (::stat(source.c_str(), &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const FileIdentity identity{info.st_dev, info.st_ino, info.st_size,
                              static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec};
  // Same identity as last read: the file is not opened at all.
  if (file_seen_ == identity) return Fetched{};
  auto text = read_text_file(source, TextFileRead{.kinds = FileKinds::regular_only, .max_bytes = max_snapshot_bytes});
  if (!text) {
    // "{path}: {reason}": the path is named by the caller already.
    std::string reason = text.error().text();
    // Drops the "{path}: " prefix, e.g. source "s.json" and "s.json: too large" leave "too large"
    // (6 + 2 characters skipped).
    return std::unexpected(reason.substr(source.size() + 2));
  }
  // Recorded only after a successful read, so a failed read is retried next poll; but it is
  // recorded before verification, so a refused file is not examined again until its identity
  // changes.
  file_seen_ = identity;
  return Fetched{std::move(*text)};
}

PollOutcome SnapshotFeed::poll(zz::contracts::Timestamp now) {
  // Prefix for every refusal reason, built from location_ so no password or raw control characters
  // appear.
  const std::string named = "snapshot " + location_ + ": ";
  auto fetched = fetch();
  if (!fetched) return PollRefusal{"fetch", named + fetched.error()};
  if (!fetched->text) return NothingNew{};

  auto verified = verify_snapshot(*fetched->text, settings_.keys, now);
  if (!verified) return PollRefusal{std::string(kind_label(verified.error().kind())), named + verified.error().text()};
  const ReplicaPosition candidate{verified->payload.chain_sequence, verified->payload.chain_head};
  const auto expires_at = verified->payload.expires_at;
  const auto decided = succession(accepted_, serving_until_, candidate, expires_at);
  // Rollbacks and conflicts arrive here as errors and keep their kind label.
  if (!decided) return PollRefusal{std::string(kind_label(decided.error().kind())), named + decided.error().text()};
  if (*decided == Succession::Unchanged) return NothingNew{};
  // Only an advance is written to the state file; any other succession is still served below, in
  // memory.
  if (*decided == Succession::Advance && settings_.replica_state) {
    // Remembered before it is served: a replica that restarts never goes
    // back behind a snapshot it has served.
    if (auto saved = save_replica_position(*settings_.replica_state, candidate); !saved) {
      // Nothing is served and accepted_ is untouched, yet a file source is not re-read until it
      // changes, because file_seen_ is already set.
      return PollRefusal{"replica-state", named + "cannot remember its position: --replica-state " + saved.error()};
    }
  }
  // Updated last, so every refusal above leaves the previous position and expiry in place.
  accepted_ = candidate;
  serving_until_ = expires_at;
  return ServedState{
      .registry = registry_of(std::move(verified->payload)),
      .chain_sequence = candidate.chain_sequence,
      .valid_until = expires_at,
  };
}

}  // namespace zz::replica
