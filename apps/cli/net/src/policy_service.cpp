#include "net/policy_service.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "crypto/envelope_purpose.hpp"
#include "crypto/secret.hpp"
#include "support/bearer_token.hpp"
#include "support/shown_address.hpp"
#include "trust/public_key.hpp"

namespace zz::net {

using support::is_bearer_token;
using support::shown_address;
using trust::parse_verifying_key;
namespace {

namespace json = zz::contracts::json;

// At most max_reason_bytes of `text`, cut between characters, and "…" when cut.
std::string bounded(const std::string& text) {
  if (text.size() <= PolicyServiceError::max_reason_bytes) return text;
  std::size_t end = PolicyServiceError::max_reason_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\u2026";
}

// One GET of `url` with the bearer token; the body of a success response, or
// where and why it failed.
std::expected<std::string, TransferFailure> get(const std::string& url, std::string_view token,
                                                const TransferLimits& limits) {
  auto response = http_get(HttpGetRequest{.url = url, .bearer_token = token}, limits);
  if (!response) return std::unexpected(std::move(response).error());
  return std::move(response->body);
}

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One path segment that decodes to exactly `text`. A segment of only dots is
// encoded as well, since "." and ".." would otherwise be resolved away.
std::string path_segment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const bool dots_only = text == "." || text == "..";
  std::string out;
  for (const char c : text) {
    if (is_unreserved(c) && !dots_only) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

PolicyServiceError PolicyServiceError::request(const std::string& url, const std::string& reason) {
  return PolicyServiceError("GET " + shown_service_url(url) + ": " + bounded(reason));
}
PolicyServiceError PolicyServiceError::trust_keys_body(const std::string& reason) {
  return PolicyServiceError("reading trust-keys response body: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::trust_keys_parse(const std::string& reason) {
  return PolicyServiceError("parsing Zorvane trust-keys response: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::ruleset_body(const std::string& reason) {
  return PolicyServiceError("reading ruleset response body: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::ruleset_parse(const std::string& reason) {
  return PolicyServiceError("parsing Zorvane ruleset response: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::trust_key(const std::string& parser_text) {
  return PolicyServiceError(bounded(parser_text));
}
PolicyServiceError PolicyServiceError::bundle_verification(const std::string& reason) {
  return PolicyServiceError("Zorvane bundle failed local verification: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::invalid_token() {
  return PolicyServiceError("policy service token: not a valid bearer token");
}
PolicyServiceError PolicyServiceError::base_url_with_query(const std::string& url) {
  return PolicyServiceError("policy service URL " + shown_service_url(url) +
                            ": a base URL takes no query or fragment");
}

std::string shown_service_url(const std::string& url) { return shown_address(url); }

const std::vector<std::string>& policy_bundle_associated_data() {
  static const std::vector<std::string> associated_data =
      zz::crypto::envelope_associated_data(zz::crypto::EnvelopePurpose::PolicyBundle);
  return associated_data;
}

std::string trust_keys_url(const std::string& service_url) {
  return without_trailing_slashes(service_url) + "/v1/trust-keys";
}

std::string ruleset_url(const std::string& service_url, const std::string& scope) {
  return without_trailing_slashes(service_url) + "/v1/scopes/" + path_segment(scope) + "/ruleset";
}

std::expected<FetchedPolicy, PolicyServiceError> fetch_policy(const PolicyServiceSettings& settings,
                                                              const TransferLimits& limits) {
  FetchedPolicy fetched;
  if (!is_bearer_token(settings.token)) return std::unexpected(PolicyServiceError::invalid_token());
  // The request paths are appended to the base; a query or fragment in it
  // would swallow them. In a valid address "?" and "#" stand nowhere else.
  if (settings.service_url.find_first_of("?#") != std::string::npos) {
    return std::unexpected(PolicyServiceError::base_url_with_query(settings.service_url));
  }

  const std::string keys_url = trust_keys_url(settings.service_url);
  auto keys_body = get(keys_url, settings.token, limits);
  if (!keys_body) {
    if (keys_body.error().point == FailurePoint::Body) {
      return std::unexpected(PolicyServiceError::trust_keys_body(keys_body.error().reason));
    }
    return std::unexpected(PolicyServiceError::request(keys_url, keys_body.error().reason));
  }
  auto keys_document = json::parse(*keys_body);
  if (!keys_document) return std::unexpected(PolicyServiceError::trust_keys_parse(keys_document.error().message));
  auto keys = json::read<SuccessEnvelope<std::vector<TrustKeyEntryWire>>>(*keys_document);
  if (!keys) return std::unexpected(PolicyServiceError::trust_keys_parse(keys.error().message));
  fetched.trust_keys.reserve(keys->data.size());
  for (const TrustKeyEntryWire& entry : keys->data) {
    auto key = parse_verifying_key(entry.verifying_key_hex);
    if (!key) return std::unexpected(PolicyServiceError::trust_key(key.error().text()));
    fetched.trust_keys.push_back(ServiceTrustKey{.key_id = entry.key_id, .verifying_key = *key, .status = entry.status});
  }

  const std::string scope_url = ruleset_url(settings.service_url, settings.scope);
  auto ruleset_body = get(scope_url, settings.token, limits);
  if (!ruleset_body) {
    if (ruleset_body.error().point == FailurePoint::Body) {
      return std::unexpected(PolicyServiceError::ruleset_body(ruleset_body.error().reason));
    }
    return std::unexpected(PolicyServiceError::request(scope_url, ruleset_body.error().reason));
  }
  auto ruleset_document = json::parse(*ruleset_body);
  if (!ruleset_document) {
    return std::unexpected(PolicyServiceError::ruleset_parse(ruleset_document.error().message));
  }
  auto ruleset = json::read<SuccessEnvelope<RulesetResponseWire>>(*ruleset_document);
  if (!ruleset) return std::unexpected(PolicyServiceError::ruleset_parse(ruleset.error().message));
  fetched.ruleset = std::move(ruleset->data);
  return fetched;
}

std::expected<VerifiedPolicy, PolicyServiceError> fetch_verified_bundle(const PolicyServiceSettings& settings,
                                                                       const zz::contracts::Timestamp& now,
                                                                       const TransferLimits& limits) {
  auto fetched = fetch_policy(settings, limits);
  if (!fetched) return std::unexpected(std::move(fetched).error());

  zz::policy_bundle::TrustStore table;
  for (const ServiceTrustKey& key : fetched->trust_keys) table.trust_key(key.key_id, key.verifying_key, key.status);

  auto bundle = json::read<zz::policy_bundle::SignedPolicyBundle>(fetched->ruleset.bundle.value());
  if (!bundle) return std::unexpected(PolicyServiceError::ruleset_parse(bundle.error().message));
  auto verified = zz::policy_bundle::verify_bundle(*bundle, table, now, policy_bundle_associated_data());
  if (!verified) return std::unexpected(PolicyServiceError::bundle_verification(verified.error().text()));
  return VerifiedPolicy{.bundle = std::move(*verified), .trust_key_count = table.size()};
}

}  // namespace zz::net

namespace zz::contracts::json {

Read<zz::net::TrustKeyEntryWire> Codec<zz::net::TrustKeyEntryWire>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct TrustKeyEntryWire", {"key_id", "verifying_key_hex", "status"}));
  // Each member is read into its own local first: returning from inside an
  // aggregate initialiser would skip destroying the members already built.
  auto key_id = ZZ_TRY(in.required<zz::contracts::KeyId>("key_id"));
  auto verifying_key_hex = ZZ_TRY(in.required<std::string>("verifying_key_hex"));
  auto status = ZZ_TRY(in.required<zz::crypto::KeyStatus>("status"));
  return zz::net::TrustKeyEntryWire{
      .key_id = key_id,
      .verifying_key_hex = std::move(verifying_key_hex),
      .status = status,
  };
}

Value Codec<zz::net::TrustKeyEntryWire>::write(const zz::net::TrustKeyEntryWire& entry, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("key_id", entry.key_id)
      .field("verifying_key_hex", entry.verifying_key_hex)
      .field("status", entry.status)
      .build();
}

Read<zz::net::RulesetResponseWire> Codec<zz::net::RulesetResponseWire>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct RulesetResponseWire", {"pack_name", "version", "bundle"}));
  zz::net::RulesetResponseWire response;
  response.pack_name = ZZ_TRY(in.required<std::string>("pack_name"));
  response.version = ZZ_TRY(in.required<std::uint64_t>("version"));
  const Value* bundle = in.find("bundle");
  if (bundle == nullptr) return std::unexpected(missing_field("bundle"));
  // The envelope's own fields are read when it is verified; here it must at
  // least be an object.
  if (!bundle->IsObject()) return std::unexpected(invalid_type(*bundle, "struct SignedEnvelope"));
  response.bundle = OwnedJson(*bundle);
  return response;
}

Value Codec<zz::net::RulesetResponseWire>::write(const zz::net::RulesetResponseWire& response,
                                                    Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("pack_name", response.pack_name)
      .field("version", response.version)
      .field("bundle", response.bundle)
      .build();
}

}  // namespace zz::contracts::json
