#pragma once

#include <string>
#include <variant>

#include "contracts/core_error.hpp"
#include "labs/errors.hpp"

namespace zozidaruva {

// Everything a run can end with; text() is what follows "error: ".
class CliError {
 public:
  // A registry refusal; shows the engine error's own text.
  static CliError domain(vellari_engine::EngineError error);
  // A ready-made text built by a command (option syntax, policy and trust failures).
  static CliError message(std::string text);
  // "not found"
  static CliError not_found();
  // "reading/writing state file: {os error text}"
  static CliError state_io(std::string os_text);
  // "state file is corrupt or from an incompatible version: {reader's text}"
  static CliError state_corrupt(std::string reader_text);
  // A core error not wrapped by the domain; shows its own text.
  static CliError core(tandrel_contracts::CoreError error);

  // The exact text printed after "error: ".
  [[nodiscard]] std::string text() const;

 private:
  struct Message { std::string text; };
  struct NotFound {};
  struct StateIo { std::string os_text; };
  struct StateCorrupt { std::string reader_text; };
  using Payload = std::variant<vellari_engine::EngineError, Message, NotFound, StateIo, StateCorrupt,
                               tandrel_contracts::CoreError>;

  explicit CliError(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

}  // namespace zozidaruva
