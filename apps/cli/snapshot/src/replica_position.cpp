#include "snapshot/replica_position.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "contracts/json_record.hpp"
#include "support/file_read.hpp"
#include "support/file_replace.hpp"
#include "support/path_resolve.hpp"

namespace zz::snapshot {

using support::read_input_file;
using support::replace_file;
using support::resolve_links;

namespace json = zz::contracts::json;

namespace {

std::string head_text(const std::optional<zz::contracts::ContentHash>& head) {
  return head ? head->to_string() : "none";
}

}  // namespace

std::expected<Succession, SnapshotError> succession(const std::optional<ReplicaPosition>& accepted,
                                                    const std::optional<zz::contracts::Timestamp>& serving_expiry,
                                                    const ReplicaPosition& candidate,
                                                    const zz::contracts::Timestamp& candidate_expiry) {
  if (!accepted || candidate.chain_sequence > accepted->chain_sequence) return Succession::Advance;
  if (candidate.chain_sequence < accepted->chain_sequence) {
    return std::unexpected(SnapshotError::rollback(candidate.chain_sequence, accepted->chain_sequence));
  }
  if (candidate.chain_head != accepted->chain_head) {
    return std::unexpected(SnapshotError::conflict(candidate.chain_sequence, head_text(candidate.chain_head),
                                                   head_text(accepted->chain_head)));
  }
  // The same state published again (a timer keeping it fresh): only a later
  // expiry is news; an older copy of it replayed is ignored.
  if (!serving_expiry || candidate_expiry > *serving_expiry) return Succession::Refresh;
  return Succession::Unchanged;
}

std::expected<std::optional<ReplicaPosition>, std::string> load_replica_position(const std::string& path) {
  if (struct stat info{}; ::stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  auto text = read_input_file(path);
  if (!text) return std::unexpected(text.error().text());
  auto document = json::parse(*text);
  if (!document) return std::unexpected(path + ": " + document.error().message);
  auto position = json::read<ReplicaPosition>(*document);
  if (!position) return std::unexpected(path + ": " + position.error().message);
  return std::optional<ReplicaPosition>(std::move(*position));
}

std::expected<void, std::string> save_replica_position(const std::string& path, const ReplicaPosition& position) {
  json::Document scratch;
  const std::string text = json::write_pretty(json::write(position, scratch.GetAllocator()));
  if (auto replaced = replace_file(resolve_links(path), text, 0600); !replaced) {
    return std::unexpected(path + ": " + replaced.error().message());
  }
  return {};
}

}  // namespace zz::snapshot

namespace zz::contracts::json {

using zz::snapshot::ReplicaPosition;

namespace {

constexpr auto position_fields =
    record_fields<ReplicaPosition>("struct ReplicaPosition", "ReplicaPosition",
                                   required("chain_sequence", &ReplicaPosition::chain_sequence),
                                   nullable("chain_head", &ReplicaPosition::chain_head));

}  // namespace

Read<ReplicaPosition> Codec<ReplicaPosition>::read(const Value& v) { return read_record(v, position_fields); }

Value Codec<ReplicaPosition>::write(const ReplicaPosition& position, Allocator& alloc) {
  return write_record(position, position_fields, alloc);
}

void Codec<ReplicaPosition>::emit(const ReplicaPosition& position, Emitter& out) {
  emit_record(position, position_fields, out);
}

}  // namespace zz::contracts::json
