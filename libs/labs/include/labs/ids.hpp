#pragma once
// Identifiers of the labs records: one distinct UUID type per record kind.

#include <cstdint>
#include <cstring>
#include <map>

#include "contracts/ids.hpp"
#include "contracts/timestamp.hpp"

namespace zz::labs {

// Identity of a LabExperiment; generated at creation and never changed.
ZZ_DEFINE_ID(ExperimentId);
// Identity of a feature flag.
ZZ_DEFINE_ID(FlagId);
// Identity of a consent grant.
ZZ_DEFINE_ID(ConsentId);

// The ascending byte order of UUIDs (the order of their text forms), compared
// as two 64-bit words instead of byte by byte: record lookups and set
// membership tests are on the hot path of flag evaluation.
struct IdOrder {
  template <class Tag>
  bool operator()(const zz::contracts::Id<Tag>& a, const zz::contracts::Id<Tag>& b) const {
    const auto [a_high, a_low] = words(a.uuid());
    const auto [b_high, b_low] = words(b.uuid());
    return a_high != b_high ? a_high < b_high : a_low < b_low;
  }

 private:
  struct Words {
    std::uint64_t high;
    std::uint64_t low;
  };
  static Words words(const zz::contracts::Uuid& uuid) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, uuid.bytes.data(), sizeof high);
    std::memcpy(&low, uuid.bytes.data() + sizeof high, sizeof low);
    return {__builtin_bswap64(high), __builtin_bswap64(low)};
  }
};

// A map keyed by one kind of identifier, in ascending id order.
template <class Key, class Record>
using IdMap = std::map<Key, Record, IdOrder>;

// Shared contract types the labs records are built from.
using zz::contracts::IdentityId;
using zz::contracts::TenantId;
using zz::contracts::Timestamp;
using zz::contracts::WorkspaceId;

}  // namespace zz::labs
