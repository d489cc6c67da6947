#pragma once
// The one owner of an open file descriptor.

namespace zz::support {

// Owns one open file descriptor, or none (-1), and closes it when destroyed.
// That close ignores its result, which is right for a descriptor only read
// from, for a lock (closing releases it) and on a path that already failed. A
// descriptor whose close may still report lost data (a file just written) is
// closed with close() and its result checked. Move-only.
class UniqueFd {
 public:
  // Owns nothing.
  UniqueFd() = default;
  // Owns `fd`; a negative `fd` (a failed open) is owning nothing.
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  // The descriptor, or -1 when nothing is owned.
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Whether a descriptor is owned.
  [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }

  // Closes the descriptor now: 0, or the errno of close(2). Either way it is
  // no longer owned (a failed close is never retried: the descriptor may
  // already belong to someone else). Owning nothing gives 0.
  [[nodiscard]] int close() noexcept;
  // Gives the descriptor up without closing it; the caller owns it now.
  [[nodiscard]] int release() noexcept;
  // Closes the owned descriptor, unchecked, and owns `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace zz::support
