#include "cli_error.hpp"

namespace zozidaruva {

CliError CliError::domain(vellari_engine::EngineError error) { return CliError(std::move(error)); }
CliError CliError::message(std::string text) { return CliError(Message{std::move(text)}); }
CliError CliError::not_found() { return CliError(NotFound{}); }
CliError CliError::state_io(std::string os_text) { return CliError(StateIo{std::move(os_text)}); }
CliError CliError::state_corrupt(std::string reader_text) { return CliError(StateCorrupt{std::move(reader_text)}); }
CliError CliError::core(tandrel_contracts::CoreError error) { return CliError(std::move(error)); }

std::string CliError::text() const {
  struct Visitor {
    std::string operator()(const vellari_engine::EngineError& e) const { return e.text(); }
    std::string operator()(const Message& m) const { return m.text; }
    std::string operator()(const NotFound&) const { return "not found"; }
    std::string operator()(const StateIo& s) const { return "reading/writing state file: " + s.os_text; }
    std::string operator()(const StateCorrupt& s) const {
      return "state file is corrupt or from an incompatible version: " + s.reader_text;
    }
    std::string operator()(const tandrel_contracts::CoreError& e) const { return e.text(); }
  };
  return std::visit(Visitor{}, payload_);
}

}  // namespace zozidaruva
