#pragma once
// PolicyActionId: the governed action a rule or a request names, written
// "product:segment.segment" (for example "vellari:consent.grant").

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"
#include "contracts/slug.hpp"

namespace zz::policy {

class PolicyActionId {
 public:
  // Most path segments an action id may have.
  static constexpr std::size_t max_segments = 6;

  // Parses the text form. Fails with the validation core error
  // "policy action id {quoted} must be "<product>:<action.path>"" when there is
  // no ":", with the slug error of the product or of the first bad segment
  // (empty pieces included), or with the segment-count errors of create().
  [[nodiscard]] static std::expected<PolicyActionId, zz::contracts::CoreError> parse(std::string_view text);

  // Builds an action id from its parts through the same rules as parse: the
  // product and then each segment must be slugs (first failure returned), there
  // must be at least one segment ("policy action id must have at least one path
  // segment") and at most six ("policy action id must have at most 6 path
  // segments, got {n}").
  [[nodiscard]] static std::expected<PolicyActionId, zz::contracts::CoreError> create(
      std::string_view product, const std::vector<std::string_view>& segments);

  [[nodiscard]] const zz::contracts::Slug& product() const { return product_; }
  [[nodiscard]] const std::vector<zz::contracts::Slug>& segments() const { return segments_; }

  // The product, ":", and the segments joined by ".".
  [[nodiscard]] std::string to_string() const;

  // Same product and the same segments in the same order.
  friend bool operator==(const PolicyActionId&, const PolicyActionId&) = default;

 private:
  PolicyActionId(zz::contracts::Slug product, std::vector<zz::contracts::Slug> segments)
      : product_(std::move(product)), segments_(std::move(segments)) {}

  zz::contracts::Slug product_;
  std::vector<zz::contracts::Slug> segments_;
};

}  // namespace zz::policy

namespace zz::contracts::json {

// The text form as a JSON string; a text that does not parse fails the read with
// the core error's text.
template <>
struct Codec<zz::policy::PolicyActionId> {
  static Read<zz::policy::PolicyActionId> read(const Value& v);
  static Value write(const zz::policy::PolicyActionId& action, Allocator& alloc);
};

}  // namespace zz::contracts::json
