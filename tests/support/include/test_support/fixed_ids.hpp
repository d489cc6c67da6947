#pragma once
// The fixed identifiers and instants of the end-to-end tests. Two worlds,
// each pinned byte for byte by the outputs the tests expect; a test takes
// one with `using namespace zz_fixed::records;` or `...::consent;` (taking
// both makes every shared name ambiguous, so they cannot be mixed by accident).

#include <string>

namespace zz_fixed {

// The subject evaluations are made for, in either world.
inline const std::string kSubject = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";

// Records built one command at a time (experiments, flags, the audit log),
// in early 2025.
namespace records {
inline const std::string kTenant = "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36";
inline const std::string kWorkspace = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
inline const std::string kOwner = "0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d";
inline const std::string kActor = "99999999-8888-4777-8666-555555555555";
using zz_fixed::kSubject;
// A well-formed id that names nothing.
inline const std::string kUnknown = "00000000-0000-4000-8000-000000000000";
inline const std::string kNow = "2025-03-01T10:00:00Z";
}  // namespace records

// A security-relevant experiment under consent and signed policy, at the
// start of 2030 (signed documents are dated the day before).
namespace consent {
inline const std::string kTenant = "11111111-2222-4333-8444-555555555555";
inline const std::string kWorkspace = "22222222-3333-4444-8555-666666666666";
inline const std::string kAdmin = "33333333-4444-4555-8666-777777777777";
using zz_fixed::kSubject;
inline const std::string kNow = "2030-01-01T00:00:00Z";
}  // namespace consent

}  // namespace zz_fixed
