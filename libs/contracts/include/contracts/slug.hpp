#pragma once
// Short human-chosen keys (products, regions, names) that always pass the slug
// rules: 1..64 bytes of a-z, 0-9 and single inner hyphens.

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"

namespace zz::contracts {

// Applies the five slug rules in order; the first failure decides:
// "invalid Slug identifier: {reason}".
[[nodiscard]] std::expected<void, CoreError> validate_slug(std::string_view text);

// A validated slug of one role. Tag supplies `static constexpr std::string_view name`
// for the debug form.
template <class Tag>
class SlugOf {
 public:
  // Validates and keeps the text unchanged.
  [[nodiscard]] static std::expected<SlugOf, CoreError> validate(std::string_view text) {
    auto ok = validate_slug(text);
    if (!ok) return std::unexpected(ok.error());
    return SlugOf(std::string(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  [[nodiscard]] const std::string& to_string() const { return text_; }
  // "{Tag::name}(" + whole text + ")".
  [[nodiscard]] std::string debug() const { return std::string(Tag::name) + "(" + text_ + ")"; }

  friend auto operator<=>(const SlugOf&, const SlugOf&) = default;

 private:
  explicit SlugOf(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

#define ZZ_DEFINE_SLUG(TypeName)                               \
  struct TypeName##Tag {                                      \
    static constexpr std::string_view name = #TypeName;       \
  };                                                          \
  using TypeName = ::zz::contracts::SlugOf<TypeName##Tag>

ZZ_DEFINE_SLUG(Slug);
ZZ_DEFINE_SLUG(ProductId);
ZZ_DEFINE_SLUG(RegionId);
ZZ_DEFINE_SLUG(ServiceId);

// The system's own product slug, "vellari".
[[nodiscard]] const Slug& vellari_product();

}  // namespace zz::contracts

namespace zz::contracts::json {

template <class Tag>
struct Codec<SlugOf<Tag>> {
  static Read<SlugOf<Tag>> read(const Value& v) {
    auto text = ZZ_TRY(Codec<std::string>::read(v));
    return ZZ_TRY(SlugOf<Tag>::validate(text));
  }
  static Value write(const SlugOf<Tag>& slug, Allocator& alloc) { return string_value(slug.as_str(), alloc); }
  static void emit(const SlugOf<Tag>& slug, Emitter& out) { out.string(slug.as_str()); }
};

}  // namespace zz::contracts::json
