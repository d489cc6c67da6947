#pragma once
// The files commands write beside the state and the inputs they read: shared
// by every command that signs, seals or writes a file named on its command line.

#include <sys/types.h>

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/cli_error.hpp"
#include "commands/command.hpp"
#include "crypto/keys.hpp"

namespace zz::commands {

// The passphrase of the run; failure: "a passphrase is required
// (--passphrase or VELLARI_POLICY_PASSPHRASE) to seal/open the ruleset-signing key".
[[nodiscard]] std::expected<std::string_view, support::CliError> require_passphrase(const RunContext& ctx);

// The whole input file as UTF-8 text; failures name the path.
[[nodiscard]] std::expected<std::string, support::CliError> read_text(const std::string& path);

// Refuses `path` when it is not a regular file ("{path}: Not a regular file");
// `target` is `path` resolved through symbolic links.
[[nodiscard]] CommandResult refuse_non_regular(const std::string& path, const std::string& target);

// Replaces the file at `target` as a whole with `bytes` and `mode`: a crash or
// a full disk leaves the old file or the new one. Failures are "{path}: {os error}".
[[nodiscard]] CommandResult write_file(const std::string& path, const std::string& target, std::string_view bytes,
                                       mode_t mode);

// One input file of a command: its option and the path given.
struct NamedInput {
  std::string_view option;
  const std::string& path;
};

// Refuses a file the command writes when it is the state file or one of the
// command's inputs, before anything is written: "{option} {path} names the
// state file", "{option} {path} names the same file as {input option}".
[[nodiscard]] CommandResult refuse_collisions(const RunContext& ctx, std::string_view option, const std::string& path,
                                              std::initializer_list<NamedInput> inputs = {});

// Opens the sealed signing key read from `key_path` (`key_text`, or why it
// could not be read) with the passphrase; failures: the read's, "signing key
// {path}: {reader's message}", or the sealed key's own text.
[[nodiscard]] std::expected<zz::crypto::SigningKey, support::CliError> open_sealed_key_file(
    const std::string& key_path, const std::expected<std::string, support::CliError>& key_text, std::string_view passphrase,
    const zz::contracts::Timestamp& now);

}  // namespace zz::commands
