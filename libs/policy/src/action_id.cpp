/*
 * Builds, parses and prints policy action ids of the form "<product>:<segment>.<segment>…",
 * checking the product and every segment as slugs and bounding the segment count. parse splits the
 * text into a product and path pieces and hands them to create, so both entry points share one set
 * of checks. to_string rebuilds the same text, and the JSON codec reads through parse and writes
 * through to_string.
 */
#include "policy/action_id.hpp"

#include "contracts/quote.hpp"

namespace zz::policy {

using zz::contracts::CoreError;
using zz::contracts::Slug;

namespace {

// Validates each piece as a slug in the given order, then requires between one and max_segments
// segments; ZZ_TRY passes the first failing piece's error back unchanged.
std::expected<std::vector<Slug>, CoreError> checked_segments(const std::vector<std::string_view>& pieces) {
  std::vector<Slug> segments;
  segments.reserve(pieces.size());
  // Every piece is checked before the count, so a bad piece among too many is
  // reported as the bad piece.
  for (std::string_view piece : pieces) segments.push_back(ZZ_TRY(Slug::validate(piece)));
  // parse always passes at least one piece, so this fires only when create is called with an empty
  // list.
  if (segments.empty()) {
    return std::unexpected(CoreError::validation("policy action id must have at least one path segment"));
  }
  if (segments.size() > PolicyActionId::max_segments) {
    return std::unexpected(CoreError::validation("policy action id must have at most " +
                                                 std::to_string(PolicyActionId::max_segments) +
                                                 " path segments, got " + std::to_string(segments.size())));
  }
  return segments;
}

}  // namespace

std::expected<PolicyActionId, CoreError> PolicyActionId::create(std::string_view product,
                                                                const std::vector<std::string_view>& segments) {
  auto product_slug = ZZ_TRY(Slug::validate(product));
  auto checked = ZZ_TRY(checked_segments(segments));
  return PolicyActionId(std::move(product_slug), std::move(checked));
}

// Splits at the first colon only, so a later colon stays inside the path and is left to slug
// validation. Example: "shop:order.refund" gives product "shop" with pieces "order" and "refund";
// "shop:" gives one empty piece; "shop:a..b" gives an empty middle piece.
std::expected<PolicyActionId, CoreError> PolicyActionId::parse(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(CoreError::validation("policy action id " + zz::contracts::quoted_form(text) +
                                                 " must be \"<product>:<action.path>\""));
  }
  std::vector<std::string_view> pieces;
  std::string_view path = text.substr(colon + 1);
  while (true) {
    const std::size_t dot = path.find('.');
    pieces.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return create(text.substr(0, colon), pieces);
}

// Inverse of parse for any id built by create: the product, a colon, then the segments joined by
// dots.
std::string PolicyActionId::to_string() const {
  std::string text = product_.as_str();
  text += ':';
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i != 0) text += '.';
    text += segments_[i].as_str();
  }
  return text;
}

}  // namespace zz::policy

namespace zz::contracts::json {

using zz::policy::PolicyActionId;

// A JSON string is read first and then put through every parse rule, so a malformed id fails while
// reading rather than later.
Read<PolicyActionId> Codec<PolicyActionId>::read(const Value& v) {
  auto text = ZZ_TRY(Codec<std::string>::read(v));
  return ZZ_TRY(PolicyActionId::parse(text));
}

Value Codec<PolicyActionId>::write(const PolicyActionId& action, Allocator& alloc) {
  return string_value(action.to_string(), alloc);
}

}  // namespace zz::contracts::json
