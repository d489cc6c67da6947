/*
 * Helpers for commands that write an output file. `path` is the name the user gave and appears in
 * messages, while `target` is the resolved file that is actually checked and replaced. Writers
 * refuse a target that is not a regular file, replace it whole, and refuse an output path that
 * names the state file or one of the command's inputs.
 */
#include "output_file.hpp"

#include <sys/stat.h>

#include <cstring>

#include "file_replace.hpp"
#include "same_file.hpp"

namespace zozidaruva {

CliError path_error(const std::string& path, int error) {
  return CliError::message(path + ": " + std::strerror(error));
}

CommandResult refuse_non_regular(const std::string& path, const std::string& target) {
  struct stat existing{};
  // lstat does not follow a final symlink. A target that does not exist makes lstat fail and
  // passes this check, so new files can still be created.
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return std::unexpected(CliError::message(path + ": Not a regular file"));
  }
  return {};
}

CommandResult write_file(const std::string& path, const std::string& target, std::string_view bytes,
                         mode_t mode) {
  ZZ_TRY(refuse_non_regular(path, target));
  auto replaced = replace_file(target, bytes, mode);
  if (!replaced) return std::unexpected(path_error(path, replaced.error().value()));
  return {};
}

CommandResult refuse_collisions(const RunContext& ctx, std::string_view option, const std::string& path,
                                std::initializer_list<NamedInput> inputs) {
  const std::string named = std::string(option) + " " + path + " names ";
  // The state file is checked first, then each input in the order given; the first clash is
  // reported.
  if (names_same_file(path, ctx.state_path)) return std::unexpected(CliError::message(named + "the state file"));
  for (const NamedInput& input : inputs) {
    if (names_same_file(path, input.path)) {
      return std::unexpected(CliError::message(named + "the same file as " + std::string(input.option)));
    }
  }
  return {};
}

}  // namespace zozidaruva
