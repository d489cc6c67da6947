#pragma once
// Client of the policy service: fetches the service's trust keys and the
// signed policy bundle assigned to a scope, over HTTP(S) with a bearer token.
//
// Nothing fetched is trusted until fetch_verified_bundle has verified the
// bundle locally against the fetched trust keys.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/owned_json.hpp"
#include "crypto/key_status.hpp"
#include "crypto/keys.hpp"
#include "contracts/timestamp.hpp"
#include "http_get.hpp"
#include "policy_bundle/verify_bundle.hpp"

namespace zz::net {

// Where and as whom to ask.
struct PolicyServiceSettings {
  // The service's base address; trailing "/" are ignored.
  std::string service_url;
  // The scope whose ruleset is asked for; sent as one percent-encoded path
  // segment, so it can never change the rest of the request path.
  std::string scope;
  // Bearer token sent in the Authorization header to the service's own host
  // only; it is never part of any message. Borrowed: the caller owns the text
  // and wipes it.
  std::string_view token;
};

// Response payload wrapper: {"data": T}.
template <class T>
struct SuccessEnvelope {
  T data;
};

// One trust key as the service publishes it.
struct TrustKeyEntryWire {
  zz::contracts::KeyId key_id;
  std::string verifying_key_hex;
  zz::crypto::KeyStatus status;
};

// The ruleset assigned to a scope: its pack and the signed bundle, kept as the
// JSON received so verification sees the exact signed payload.
struct RulesetResponseWire {
  std::string pack_name;
  std::uint64_t version = 0;
  zz::contracts::json::OwnedJson bundle;
};

// A trust key with its hex parsed (statuses are not filtered).
struct ServiceTrustKey {
  zz::contracts::KeyId key_id;
  zz::crypto::VerifyingKey verifying_key;
  zz::crypto::KeyStatus status;
};

// What the service published, not yet verified.
struct FetchedPolicy {
  // In the order the service listed them, duplicates included.
  std::vector<ServiceTrustKey> trust_keys;
  RulesetResponseWire ruleset;
};

// A failure of the client; text() is the whole message.
class PolicyServiceError {
 public:
  // "GET {url}: {client's description}" (names the status for an error status)
  static PolicyServiceError request(const std::string& url, const std::string& reason);
  // "reading trust-keys response body: {reason}"
  static PolicyServiceError trust_keys_body(const std::string& reason);
  // "parsing Zorvane trust-keys response: {reader's message}"
  static PolicyServiceError trust_keys_parse(const std::string& reason);
  // "reading ruleset response body: {reason}"
  static PolicyServiceError ruleset_body(const std::string& reason);
  // "parsing Zorvane ruleset response: {reader's message}"
  static PolicyServiceError ruleset_parse(const std::string& reason);
  // A trust key whose hex does not parse: the key parser's text, unprefixed.
  static PolicyServiceError trust_key(const std::string& parser_text);
  // "Zorvane bundle failed local verification: {verifier's message}"
  static PolicyServiceError bundle_verification(const std::string& reason);
  // "policy service token: not a valid bearer token"
  static PolicyServiceError invalid_token();
  // "policy service URL {url}: a base URL takes no query or fragment"
  static PolicyServiceError base_url_with_query(const std::string& url);

  // Every text that comes from the server or its responses is cut to this
  // many bytes, followed by "…".
  static constexpr std::size_t max_reason_bytes = 512;

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  explicit PolicyServiceError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The associated data a policy bundle must be bound to: "product:vellari",
// then "purpose:policy-bundle".
[[nodiscard]] const std::vector<std::string>& policy_bundle_associated_data();

// A service address as messages show it: shown_address, the one redaction of
// every address the tool shows.
[[nodiscard]] std::string shown_service_url(const std::string& url);

// The two request addresses: "{base}/v1/trust-keys" and
// "{base}/v1/scopes/{scope}/ruleset", the base without trailing "/" and the
// scope percent-encoded as one path segment.
[[nodiscard]] std::string trust_keys_url(const std::string& service_url);
[[nodiscard]] std::string ruleset_url(const std::string& service_url, const std::string& scope);

// GETs the trust keys, parses every key, then GETs the scope's ruleset; the
// second request is sent only after the first fully succeeded. Before any
// request, a token that is not a bearer token and a base address with a query
// or fragment are refused. Follows at most
// max_redirects redirects over http or https only, never sending the token to
// another host, port or scheme; https certificates are checked against the
// system's root authorities. Fetched afresh on every call; nothing is cached.
[[nodiscard]] std::expected<FetchedPolicy, PolicyServiceError> fetch_policy(const PolicyServiceSettings& settings,
                                                                            const TransferLimits& limits = {});

// A bundle that verified, with the number of distinct trust keys it was
// verified against.
struct VerifiedPolicy {
  zz::policy_bundle::VerifiedBundle bundle;
  std::size_t trust_key_count = 0;
};

// fetch_policy, then: every fetched key entered into the bundle verifier's
// key table in order (a later entry replacing an earlier one with the same key
// id, every status kept); the bundle read as a signed policy bundle (failure:
// ruleset_parse with the reader's message); and verify_bundle with the table,
// `now` and policy_bundle_associated_data() (failure: bundle_verification with
// the verifier's message). Revoked, compromised and destroyed keys never
// verify.
[[nodiscard]] std::expected<VerifiedPolicy, PolicyServiceError> fetch_verified_bundle(
    const PolicyServiceSettings& settings, const zz::contracts::Timestamp& now, const TransferLimits& limits = {});

}  // namespace zz::net

namespace zz::contracts::json {

template <class T>
struct Codec<zz::net::SuccessEnvelope<T>> {
  static Read<zz::net::SuccessEnvelope<T>> read(const Value& v) {
    const auto in = ZZ_TRY(ObjectReader::open(v, "struct SuccessEnvelope", {"data"}));
    return zz::net::SuccessEnvelope<T>{ZZ_TRY(in.template required<T>("data"))};
  }
  static Value write(const zz::net::SuccessEnvelope<T>& envelope, Allocator& alloc) {
    return ObjectBuilder(alloc).field("data", envelope.data).build();
  }
};

// key_id, verifying_key_hex, status; all required.
template <>
struct Codec<zz::net::TrustKeyEntryWire> {
  static Read<zz::net::TrustKeyEntryWire> read(const Value& v);
  static Value write(const zz::net::TrustKeyEntryWire& entry, Allocator& alloc);
};

// pack_name, version, bundle (an object); all required.
template <>
struct Codec<zz::net::RulesetResponseWire> {
  static Read<zz::net::RulesetResponseWire> read(const Value& v);
  static Value write(const zz::net::RulesetResponseWire& response, Allocator& alloc);
};

}  // namespace zz::contracts::json
