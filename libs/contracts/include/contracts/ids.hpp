#pragma once
// UUID-based identifiers: one distinct type per role, so a TenantId can never be
// passed where a WorkspaceId is expected.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"

namespace zz::contracts {

// A 128-bit UUID value, ordered byte by byte (the same order as its text form).
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version-4 UUID from the operating system's entropy source; stops the
  // process with "could not retrieve random bytes for uuid: {}" if that fails.
  [[nodiscard]] static Uuid new_v4();
  // Parses the simple, hyphenated, braced and URN forms (hex digits in either
  // case); the error is the parser's reason text, e.g. "invalid length: found 35".
  [[nodiscard]] static std::expected<Uuid, std::string> parse(std::string_view text);
  // Lower-case hyphenated 8-4-4-4-12 form.
  [[nodiscard]] std::string to_string() const;
  // The same form in a fixed buffer.
  [[nodiscard]] std::array<char, 36> hyphenated() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A UUID identifier of one role. Tag supplies `static constexpr std::string_view
// name` (the type name used in debug forms and parse errors).
template <class Tag>
class Id {
 public:
  // A fresh random identifier.
  [[nodiscard]] static Id generate() { return Id(Uuid::new_v4()); }
  [[nodiscard]] static Id from_uuid(const Uuid& uuid) { return Id(uuid); }
  // Parses any UUID text form; fails with "invalid {Tag::name} identifier: {reason}".
  [[nodiscard]] static std::expected<Id, CoreError> from_str(std::string_view text) {
    auto parsed = Uuid::parse(text);
    if (!parsed) return std::unexpected(CoreError::invalid_identifier(std::string(Tag::name), parsed.error()));
    return Id(*parsed);
  }

  [[nodiscard]] const Uuid& uuid() const { return uuid_; }
  // Lower-case hyphenated text form (36 characters).
  [[nodiscard]] std::string to_string() const { return uuid_.to_string(); }
  // "{Tag::name}(" + first 8 hex digits + "…)".
  [[nodiscard]] std::string debug() const { return std::string(Tag::name) + "(" + to_string().substr(0, 8) + "\u2026)"; }

  friend auto operator<=>(const Id&, const Id&) = default;

 private:
  explicit Id(const Uuid& uuid) : uuid_(uuid) {}
  Uuid uuid_;
};

#define ZZ_DEFINE_ID(TypeName)                                        \
  struct TypeName##Tag {                                             \
    static constexpr std::string_view name = #TypeName;              \
  };                                                                 \
  using TypeName = ::zz::contracts::Id<TypeName##Tag>

ZZ_DEFINE_ID(TenantId);
ZZ_DEFINE_ID(WorkspaceId);
ZZ_DEFINE_ID(IdentityId);
ZZ_DEFINE_ID(Pseudonym);
ZZ_DEFINE_ID(PolicyId);
ZZ_DEFINE_ID(EnvelopeId);
ZZ_DEFINE_ID(KeyId);
ZZ_DEFINE_ID(AuditEventId);
ZZ_DEFINE_ID(DecisionId);
ZZ_DEFINE_ID(NodeId);

// Reports a UUID that does not parse inside a stored document.
[[nodiscard]] json::JsonError uuid_parse_error(const std::string& reason);

}  // namespace zz::contracts

namespace zz::contracts::json {

// A plain UUID member: a string in any accepted text form; a failure reads
// "UUID parsing failed: {reason}".
template <>
struct Codec<Uuid> {
  static Read<Uuid> read(const Value& v);
  static Value write(const Uuid& u, Allocator& alloc);
  static void emit(const Uuid& u, Emitter& out) {
    const auto text = u.hyphenated();
    out.string(std::string_view(text.data(), text.size()));
  }
};

template <class Tag>
struct Codec<Id<Tag>> {
  static Read<Id<Tag>> read(const Value& v) {
    auto uuid = ZZ_TRY(Codec<Uuid>::read(v));
    return Id<Tag>::from_uuid(uuid);
  }
  static Value write(const Id<Tag>& id, Allocator& alloc) { return Codec<Uuid>::write(id.uuid(), alloc); }
  static void emit(const Id<Tag>& id, Emitter& out) { Codec<Uuid>::emit(id.uuid(), out); }
};

}  // namespace zz::contracts::json
