#pragma once
// Where a long-lived reader (the evaluation service) gets the state from,
// behind one interface: a state file watched for replacements, a database
// listened to, or a feed of signed snapshots. A source yields verified states
// and says when a newer one may exist; what the reader does with them is its
// own business.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "contracts/timestamp.hpp"
#include "labs/registry.hpp"

namespace zz::store {

// The part of a state a reader answers from, once its source has checked it.
struct ServedState {
  zz::labs::LabsRegistry registry;
  std::uint64_t chain_sequence = 0;
  // When what it holds stops being vouched for (a signed snapshot's expiry);
  // none for a state.
  std::optional<zz::labs::Timestamp> valid_until = std::nullopt;
};

// What one poll of a source found: nothing new, a new state to serve, or why
// what it found cannot be served (the previous state stays).
struct NothingNew {};
struct PollRefusal {
  // A short label for the metrics ("fetch", "signature", "rollback", ...),
  // counted for snapshots only.
  std::string kind;
  // The complete text of why.
  std::string reason;
};
using PollOutcome = std::variant<NothingNew, ServedState, PollRefusal>;

// What a source serves, which decides how a reader reports on it.
enum class SourceKind : std::uint8_t {
  // The state itself, good until it is replaced: each refused reload is
  // reported.
  State,
  // Signed snapshots that expire: a reader shows the expiry, whether it has
  // passed and the last refusal, counts refusals by kind and reports each new
  // reason once.
  Snapshots,
};

// A source of states for one reader. Its calls come from one thread at a
// time, which need not be the thread that answers from the states: a source
// only hands states over and never touches what is answered from.
class StateSource {
 public:
  StateSource() = default;
  StateSource(const StateSource&) = delete;
  StateSource& operator=(const StateSource&) = delete;
  virtual ~StateSource() = default;

  // Reaches the state (opening, connecting, starting to watch) and yields
  // the first one to serve; a failure is the complete text of why the reader
  // cannot start. Called once, before any poll.
  [[nodiscard]] virtual std::expected<ServedState, std::string> start(zz::labs::Timestamp now) = 0;
  // Looks for a state newer than the last one yielded. Call it when the
  // descriptor is readable and whenever the interval has passed since the
  // last call; `now` is the reader's clock.
  [[nodiscard]] virtual PollOutcome poll(zz::labs::Timestamp now) = 0;
  // A descriptor that becomes readable when a newer state may exist; -1 when
  // there is none to wait on. It may change after a poll.
  [[nodiscard]] virtual int descriptor() const = 0;
  // The longest wait between two polls; none: only a readable descriptor
  // calls for one.
  [[nodiscard]] virtual std::optional<std::chrono::milliseconds> interval() const = 0;

  [[nodiscard]] virtual SourceKind kind() const = 0;
  // Where the states come from as messages show it: a state file's path, a
  // database's address without its password, a snapshot's path or address.
  [[nodiscard]] virtual const std::string& location() const = 0;
  // The state file the source reads, when it reads one (nothing else the
  // reader writes may be that file).
  [[nodiscard]] virtual std::optional<std::string> state_file() const { return std::nullopt; }
};

}  // namespace zz::store
