#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

using zz::support::UniqueFd;

namespace {

using zz::support::UniqueFd;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
};

TEST(UniqueFd, ClosesWhenDroppedAndFollowsMoves) {
  const Pipe pipe;
  {
    UniqueFd first(pipe.read_end);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), pipe.read_end);
    UniqueFd third;
    EXPECT_FALSE(third.is_open());
    third = std::move(second);
    EXPECT_TRUE(is_open(pipe.read_end));
    third = UniqueFd(pipe.write_end);  // the read end it held is closed
    EXPECT_FALSE(is_open(pipe.read_end));
    EXPECT_TRUE(is_open(pipe.write_end));
  }
  EXPECT_FALSE(is_open(pipe.write_end));
}

TEST(UniqueFd, CloseReportsTheErrorAndReleaseKeepsTheDescriptorOpen) {
  const Pipe pipe;
  UniqueFd kept(pipe.read_end);
  const int released = kept.release();
  EXPECT_FALSE(kept.is_open());
  EXPECT_TRUE(is_open(released));
  EXPECT_EQ(UniqueFd(released).close(), 0);
  EXPECT_FALSE(is_open(released));

  UniqueFd closed_behind_its_back(pipe.write_end);
  ASSERT_EQ(::close(pipe.write_end), 0);
  EXPECT_EQ(closed_behind_its_back.close(), EBADF);
  EXPECT_FALSE(closed_behind_its_back.is_open());
  EXPECT_EQ(closed_behind_its_back.close(), 0);  // nothing owned any more
  EXPECT_FALSE(UniqueFd(-1).is_open());
}

}  // namespace
