#pragma once
// What the evaluation service needs from a state file, and how it gets it: the
// caller owns reading state files and hands the service a loader.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "labs/registry.hpp"

namespace vellari_serve {

// The part of a loaded state the service answers from.
struct ServedState {
  vellari_engine::LabsRegistry registry;
  std::uint64_t chain_sequence = 0;
};

// Reads the state at `path` (never creating or changing it); a failure is the
// complete text of the state error.
using StateLoader = std::function<std::expected<ServedState, std::string>(const std::string& path)>;

}  // namespace vellari_serve
