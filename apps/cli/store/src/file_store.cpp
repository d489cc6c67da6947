#include "store/file_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "crypto/secret.hpp"
#include "support/heap_setup.hpp"
#include "support/path_resolve.hpp"
#include "store/state_file.hpp"

namespace zz::store {

using support::CliError;
using support::prepare_heap;
using support::resolve_links;
namespace {

class FileHold final : public StateHold {
 public:
  FileHold(StateLock lock, const std::string& path) : lock_(std::move(lock)), path_(path) {}
  ~FileHold() override { zz::crypto::wipe(text_); }

  std::expected<Stored, CliError> stored() override {
    struct stat info{};
    if (::stat(path_.c_str(), &info) == 0) return Stored::State;
    if (errno == ENOENT) return Stored::Nothing;
    return std::unexpected(CliError::state_io(std::strerror(errno)));
  }

  std::expected<CliState, CliError> load(WhenMissing missing) override {
    // Sized from the file; a file that cannot be examined leaves the defaults
    // and the load reports why.
    struct stat info{};
    if (::stat(path_.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode)) prepare_heap(static_cast<std::size_t>(info.st_size));
    } else if (errno == ENOENT && missing == WhenMissing::Refuse) {
      return std::unexpected(CliError::state_io(std::strerror(ENOENT)));
    }
    // The file's text is read into `text_`, and the save renders into the
    // same memory.
    return load_state(path_, text_);
  }

  std::expected<void, CliError> save(const CliState& state) override {
    return save_state(state, path_, std::move(text_));
  }

 private:
  StateLock lock_;
  const std::string& path_;
  // It holds the signing seed until the save takes it over.
  std::string text_;
};

class FileStore final : public StateStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}

  std::expected<std::unique_ptr<StateHold>, CliError> hold() override {
    auto lock = StateLock::acquire(path_);
    if (!lock) return std::unexpected(lock.error());
    return std::make_unique<FileHold>(std::move(*lock), path_);
  }

  const std::string& location() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<StateStore> file_state_store(const std::string& path) {
  return std::make_unique<FileStore>(resolve_links(path));
}

}  // namespace zz::store
