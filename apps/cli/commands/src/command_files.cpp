/*
 * Shared file helpers for commands: they fetch the run's passphrase, read input text and replace
 * output files whole. They also refuse writes onto non-regular files, the state file or the
 * command's own inputs, and open a sealed signing key from text already read. A writing command
 * calls refuse_collisions before writing; write_file runs refuse_non_regular itself before
 * replacing anything.
 */
#include "command_files.hpp"

#include <sys/stat.h>

#include <cstring>

#include "contracts/utf8.hpp"
#include "support/file_read.hpp"
#include "support/file_replace.hpp"
#include "support/same_file.hpp"
#include "trust/sealed_key.hpp"

namespace zz::commands {

using support::CliError;
using support::as_cli;
using support::names_same_file;
using support::read_input_text;
using support::replace_file;
using trust::read_sealed_signing_key;
using trust::unlock_sealed_signing_key;

namespace {

constexpr std::string_view passphrase_required =
    "a passphrase is required (--passphrase or VELLARI_POLICY_PASSPHRASE) to seal/open the ruleset-signing key";

// Builds "{path}: {OS text}", for example "out.json: No space left on device" when the error is
// ENOSPC.
CliError path_error(const std::string& path, int error) {
  return CliError::message(path + ": " + std::strerror(error));
}

}  // namespace

std::expected<std::string_view, CliError> require_passphrase(const RunContext& ctx) {
  if (!ctx.passphrase) return std::unexpected(CliError::message(std::string(passphrase_required)));
  return ctx.passphrase->view();
}

std::expected<std::string, CliError> read_text(const std::string& path) { return as_cli(read_input_text(path)); }

// Only a regular file is ever replaced: a rename would swap out a device node
// or a pipe (say /dev/null) for an ordinary file.
CommandResult refuse_non_regular(const std::string& path, const std::string& target) {
  struct stat existing{};
  // lstat does not follow a final symbolic link, so a link still left in target is refused as
  // non-regular; when lstat fails, as for a file not yet there, nothing is refused and the write
  // may create it.
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return std::unexpected(CliError::message(path + ": Not a regular file"));
  }
  return {};
}

CommandResult write_file(const std::string& path, const std::string& target, std::string_view bytes, mode_t mode) {
  ZZ_TRY(refuse_non_regular(path, target));
  auto replaced = replace_file(target, bytes, mode);
  // The replace error's numeric code goes through strerror, and the message names the path as
  // given, not the resolved target.
  if (!replaced) return std::unexpected(path_error(path, replaced.error().value()));
  return {};
}

CommandResult refuse_collisions(const RunContext& ctx, std::string_view option, const std::string& path,
                                std::initializer_list<NamedInput> inputs) {
  const std::string named = std::string(option) + " " + path + " names ";
  // The state file is checked before any input and the first match returns, so a path naming both
  // is reported as the state file.
  if (names_same_file(path, ctx.state_path)) return std::unexpected(CliError::message(named + "the state file"));
  for (const NamedInput& input : inputs) {
    if (names_same_file(path, input.path)) {
      return std::unexpected(CliError::message(named + "the same file as " + std::string(input.option)));
    }
  }
  return {};
}

std::expected<zz::crypto::SigningKey, CliError> open_sealed_key_file(
    const std::string& key_path, const std::expected<std::string, CliError>& key_text, std::string_view passphrase,
    const zz::contracts::Timestamp& now) {
  // A failed read passes through unchanged; only a parse failure gets the "signing key {path}"
  // prefix, and an unlock failure keeps its own text.
  if (!key_text) return std::unexpected(key_text.error());
  auto sealed = read_sealed_signing_key(*key_text);
  if (!sealed) return std::unexpected(CliError::message("signing key " + key_path + ": " + sealed.error().message));
  return as_cli(unlock_sealed_signing_key(*sealed, passphrase, now));
}

}  // namespace zz::commands
