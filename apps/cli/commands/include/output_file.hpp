#pragma once
// The files a command writes beside the state (keys, signed rulesets, state
// exports): checked before anything is written, replaced as a whole.

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "command.hpp"

namespace zozidaruva {

// "{path}: {os error text}"
[[nodiscard]] CliError path_error(const std::string& path, int error);

// Only a regular file is ever replaced: a rename would swap out a device node
// or a pipe (say /dev/null) for an ordinary file. `target` is `path` resolved
// through symbolic links. Failure: "{path}: Not a regular file".
[[nodiscard]] CommandResult refuse_non_regular(const std::string& path, const std::string& target);

// Replaces the file at `target` as a whole: a crash or a full disk leaves the
// old file or the new one, never a half-written one. Failures are
// "{path}: {os error}".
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

}  // namespace zozidaruva
