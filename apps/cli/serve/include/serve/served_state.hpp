#pragma once
// What the evaluation service needs from a state file, and how it gets it: the
// caller owns reading state files and hands the service a loader.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "labs/registry.hpp"

namespace zz::serve {

// The part of a loaded state the service answers from.
struct ServedState {
  zz::labs::LabsRegistry registry;
  std::uint64_t chain_sequence = 0;
  // When what it holds stops being vouched for (a signed snapshot's expiry);
  // none for a state file.
  std::optional<zz::labs::Timestamp> valid_until = std::nullopt;
};

// Reads the state at `path` (never creating or changing it); a failure is the
// complete text of the state error.
using StateLoader = std::function<std::expected<ServedState, std::string>(const std::string& path)>;

// What one poll of a polled source found: nothing new, a new state to serve,
// or why what it found cannot be served (the previous state stays).
struct NothingNew {};
struct PollRefusal {
  // A short label for the metrics ("fetch", "signature", "rollback", ...).
  std::string kind;
  std::string reason;
};
using PollOutcome = std::variant<NothingNew, ServedState, PollRefusal>;

// A source the service polls instead of watching a state file (signed
// snapshots from a path or a URL): `poll` runs on the service's own thread,
// first before it listens (where anything but a new state ends the start),
// then every `interval`, with the service clock's "now".
struct PolledSource {
  std::chrono::milliseconds interval{5000};
  std::function<PollOutcome(zz::labs::Timestamp now)> poll;
};

}  // namespace zz::serve
