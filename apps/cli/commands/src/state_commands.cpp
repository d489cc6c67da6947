/*
 * Declares `state init`, `state import` and `state export`. init and import run with
 * StateUse::Replace. init refuses when a state is already stored and otherwise reports the
 * audit-key fingerprint of ctx.state. import reads and verifies the file before the state lock is
 * taken, then moves the result into ctx.state, so the run stores it. export renders the state as
 * state-file text and leaves writing the file, mode 0600, to a closure on ctx.after_save.
 */
#include "commands/state_commands.hpp"

#include <memory>
#include <optional>
#include <string>

#include "command_files.hpp"
#include "options/arg_parsers.hpp"
#include "store/chain_check.hpp"
#include "store/state_file.hpp"
#include "support/path_resolve.hpp"

namespace zz::commands {

using options::OptionSet;
using options::PrepareContext;
using options::free_text;
using store::CliState;
using store::StateUse;
using store::Stored;
using store::check_own_chain;
using store::load_existing_state;
using store::render_state;
using support::CliError;
using support::JsonResult;
using support::as_cli;
using support::emit;
using support::resolve_links;
using support::shown;
namespace {

// The state file at `path` with every check of a load, and its audit chain
// verified under its own key. Failures: "--in {path}: {the load's or the
// verifier's text}".
std::expected<CliState, CliError> read_verified_state_file(const std::string& path) {
  // One prefix serves both steps, so a load failure and a chain failure name the same option and
  // path.
  const std::string named = "--in " + path + ": ";
  CliState state = ZZ_TRY(as_cli(load_existing_state(path), named));
  // The chain is checked only after the load has passed every check.
  ZZ_TRY(as_cli(check_own_chain(state), named));
  return state;
}

// Takes no options; it only decides whether the state that ctx holds may be stored.
CommandHandler declare_init(OptionSet&) {
  return [](RunContext& ctx) -> CommandResult {
    // Refuses to replace an existing state, which only `state import --replace` may do.
    if (ctx.stored == Stored::State) {
      return std::unexpected(
          CliError::message("a state is already stored there: `state init` never replaces one (`state import "
                            "--replace` does)"));
    }
    // The fingerprint identifies the audit-signing key of the state this run holds.
    const std::string fingerprint = ctx.state.verifying_key().fingerprint();
    JsonResult value;
    value.field("fingerprint", fingerprint);
    return emit(ctx.mode, "created an empty state (audit key fingerprint " + fingerprint + ")", value);
  };
}

CommandHandler declare_import(OptionSet& options) {
  auto input = options.required({"--in", "The state file to import; it is read with every check of a load, its "
                                 "audit chain verified", "FILE"},
                                free_text());
  auto replace = options.flag({"--replace", "Overwrite a state that is already stored"});
  // Read before the lock, so no other run waits on the file.
  auto imported = std::make_shared<std::optional<CliState>>();
  options.before_state([=](const PrepareContext&) -> CommandResult {
    const std::string path = ZZ_TRY(input.parse());
    *imported = ZZ_TRY(read_verified_state_file(path));
    return {};
  });
  return [=](RunContext& ctx) -> CommandResult {
    // Parsed again only so that the result can name the path.
    const std::string path = ZZ_TRY(input.parse());
    // A stored state is replaced only with --replace; without a stored state, no flag is needed.
    if (ctx.stored == Stored::State && !replace.is_on()) {
      return std::unexpected(CliError::message("a state is already stored there: give --replace to overwrite it"));
    }
    // The value was set by the before_state step; the run stores the state moved in here.
    ctx.state = std::move(imported->value());
    // The count comes from the imported state's audit log.
    const std::uint64_t events = ctx.state.audit_log.size();
    JsonResult value;
    value.field("events", events).field("in", path);
    return emit(ctx.mode, "imported the state of " + shown(path) + " (" + std::to_string(events) + " audit event(s))",
                value);
  };
}

CommandHandler declare_export(OptionSet& options) {
  auto out = options.required(
      {"--out", "The state file to write (mode 0600, replaced as a whole)", "FILE"}, free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string out_path = ZZ_TRY(out.parse());
    ZZ_TRY(refuse_collisions(ctx, "--out", out_path));
    const std::string target = resolve_links(out_path);
    ZZ_TRY(refuse_non_regular(out_path, target));
    // The rendered text is kept as a SecretText behind a shared pointer, so the closure copies a
    // pointer rather than the text.
    auto text = std::make_shared<zz::crypto::SecretText>(render_state(ctx.state));
    // Writing is deferred to after_save, like `snapshot publish`; the closure needs nothing from
    // ctx.
    ctx.after_save.push_back([out_path, target, text, mode = ctx.mode]() -> CommandResult {
      ZZ_TRY(write_file(out_path, target, text->view(), 0600));
      JsonResult value;
      value.field("out", out_path);
      return emit(mode, "state written to " + shown(out_path) + " (0600)", value);
    });
    return {};
  };
}

constexpr std::string_view init_examples[] = {
    "zozidaruva state init",
    "zozidaruva --state postgresql://ops@db.internal/vellari state init",
};
constexpr std::string_view import_examples[] = {
    "zozidaruva --state postgresql://ops@db.internal/vellari state import --in vellari.state.json"};
constexpr std::string_view export_examples[] = {
    "zozidaruva --state postgresql://ops@db.internal/vellari state export --out backup.state.json"};

// init and import may replace a stored state; export only reads one that already exists.
constexpr CommandRow rows[] = {
    {"init", "Create an empty state with a new audit-signing key where none is stored (the table in a database)",
     declare_init, nullptr, StateUse::Replace, init_examples},
    {"import", "Store the state of a state file, after checking it as a load does and verifying its audit chain",
     declare_import, nullptr, StateUse::Replace, import_examples},
    {"export", "Write the stored state to a state file, byte for byte the text a state file holds", declare_export,
     nullptr, StateUse::ReadExisting, export_examples},
};

}  // namespace

const CommandGroup state_commands{
    "state",
    "Create, import and export the state (a state file, or a PostgreSQL database named by a postgresql:// URI)", rows};

}  // namespace zz::commands
