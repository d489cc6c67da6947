#include "snapshot/signed_snapshot.hpp"

#include <utility>

#include "contracts/ids.hpp"
#include "crypto/envelope_purpose.hpp"
#include "crypto/signed_envelope.hpp"

namespace zz::snapshot {

using store::CliState;

namespace json = zz::contracts::json;
using zz::contracts::Timestamp;

SnapshotError SnapshotError::unreadable(const std::string& reason) {
  return {Kind::Unreadable, "not a signed snapshot: " + reason};
}
SnapshotError SnapshotError::context(const std::string& reason) {
  return {Kind::Context, "not a signed snapshot: " + reason};
}
SnapshotError SnapshotError::signature() {
  return {Kind::Signature, "signature verification failed under every given public key"};
}
SnapshotError SnapshotError::expired(const Timestamp& expires_at) {
  return {Kind::Expired, "expired at " + expires_at.to_rfc3339()};
}
SnapshotError SnapshotError::rollback(std::uint64_t sequence, std::uint64_t highest) {
  return {Kind::Rollback, "sequence " + std::to_string(sequence) + " is lower than " + std::to_string(highest) +
                              ", the highest this replica has accepted: refusing a rollback"};
}
SnapshotError SnapshotError::conflict(std::uint64_t sequence, const std::string& head, const std::string& accepted) {
  return {Kind::Conflict, "sequence " + std::to_string(sequence) + " has head " + head +
                              ", but this replica accepted head " + accepted + " at that sequence"};
}

const std::vector<std::string>& snapshot_associated_data() {
  static const std::vector<std::string> associated_data =
      zz::crypto::envelope_associated_data(zz::crypto::EnvelopePurpose::StateSnapshot);
  return associated_data;
}

std::expected<PublishedSnapshot, std::string> publish_snapshot(const CliState& state,
                                                               const zz::crypto::SigningKey& key,
                                                               const Timestamp& now, std::uint64_t valid_for_seconds) {
  const Timestamp expires_at = now.saturating_add_seconds(static_cast<std::int64_t>(valid_for_seconds));
  const SnapshotPayload payload = snapshot_payload_of(state, now, expires_at);
  json::OwnedJson payload_json;
  payload_json.value() = json::write(payload, payload_json.allocator());
  // A snapshot names its signer by key only: replicas try each key they were
  // given, so the key id is a fresh label for this one signing.
  auto envelope = zz::crypto::sign_raw_until(std::move(payload_json), key, zz::contracts::KeyId::generate(),
                                                 now, expires_at, snapshot_associated_data());
  if (!envelope) return std::unexpected(envelope.error().text());
  json::Document scratch;
  return PublishedSnapshot{
      .text = json::write_pretty(json::write(*envelope, scratch.GetAllocator())),
      .chain_sequence = payload.chain_sequence,
      .chain_head = payload.chain_head,
      .expires_at = expires_at,
  };
}

std::expected<VerifiedSnapshot, SnapshotError> verify_snapshot(std::string_view text,
                                                               std::span<const zz::crypto::VerifyingKey> keys,
                                                               const Timestamp& now) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(SnapshotError::unreadable(document.error().message));
  auto envelope = json::read<zz::crypto::RawSignedEnvelope>(*document);
  if (!envelope) return std::unexpected(SnapshotError::unreadable(envelope.error().message));

  // Verified at its own creation instant, so a valid signature on an expired
  // snapshot reports the expiry, and a forged one the forgery.
  const Timestamp signed_at = envelope->created_at;
  const zz::crypto::VerifyingKey* signer = nullptr;
  for (const auto& key : keys) {
    const auto verified = zz::crypto::verify(*envelope, key, signed_at, snapshot_associated_data());
    if (verified) {
      signer = &key;
      break;
    }
    if (verified.error().kind() != zz::contracts::CoreErrorKind::SignatureVerification) {
      return std::unexpected(SnapshotError::context(verified.error().text()));
    }
  }
  if (signer == nullptr) return std::unexpected(SnapshotError::signature());
  if (!envelope->expires_at) return std::unexpected(SnapshotError::unreadable("the envelope has no expiry"));
  if (now > *envelope->expires_at) return std::unexpected(SnapshotError::expired(*envelope->expires_at));

  auto payload = json::read<SnapshotPayload>(envelope->payload.value());
  if (!payload) return std::unexpected(SnapshotError::unreadable(payload.error().message));
  if (payload->expires_at != *envelope->expires_at) {
    return std::unexpected(SnapshotError::unreadable("the payload's expires_at differs from the envelope's"));
  }
  return VerifiedSnapshot{std::move(*payload), *signer};
}

}  // namespace zz::snapshot
