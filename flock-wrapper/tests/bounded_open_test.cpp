#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "norv/flock_wrapper/bounded_lock.hpp"
#include "norv/flock_wrapper/regular_file.hpp"
#include "norv/testing/scratch_dir.hpp"

namespace {

using norv::flock_wrapper::BoundedLock;
using norv::flock_wrapper::open_regular_file;
using norv::flock_wrapper::OwnedFd;

class BoundedOpen : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return scratch_.file(name); }

  norv::testing::ScratchDir scratch_{"bounded_open"};
};

TEST_F(BoundedOpen, TheLockGivesUpAfterItsBoundAndIsHadOnceTheHolderLetsGo) {
  const std::string path = file("locked");
  const OwnedFd holder(::open(path.c_str(), O_RDWR | O_CREAT, 0600));
  const OwnedFd waiter(::open(path.c_str(), O_RDWR));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

  const auto start = std::chrono::steady_clock::now();
  auto refused = BoundedLock::acquire(waiter.get(), path, std::chrono::milliseconds(50));
  ASSERT_FALSE(refused);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(norv::render_with_causes(refused.error()),
            "Could not lock file " + path + "\nCaused by:\n  -> EAGAIN: Resource temporarily unavailable");

  ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
  {
    auto held = BoundedLock::acquire(waiter.get(), path, std::chrono::milliseconds(50));
    ASSERT_TRUE(held);
    EXPECT_NE(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  }
  EXPECT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);  // released with the guard
}

TEST_F(BoundedOpen, OnlyARegularFileIsOpenedAndNothingElseHoldsTheOpenUp) {
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(file("dir"));
  std::filesystem::create_symlink(file("fifo"), file("link_to_fifo"));
  struct Case {
    std::string path;
    int flags;
    std::string message;
  };
  const Case cases[] = {
      {file("fifo"), O_RDONLY, "'" + file("fifo") + "' is not a regular file but a FIFO"},
      {file("fifo"), O_WRONLY | O_APPEND, "'" + file("fifo") + "' is not a regular file but a FIFO"},
      {file("fifo"), O_RDWR, "'" + file("fifo") + "' is not a regular file but a FIFO"},
      {file("link_to_fifo"), O_RDONLY, "'" + file("link_to_fifo") + "' is not a regular file but a FIFO"},
      {file("dir"), O_RDONLY, "'" + file("dir") + "' is not a regular file but a directory"},
      {"/dev/null", O_RDWR, "'/dev/null' is not a regular file but a character device"},
      {file("missing"), O_RDONLY, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto opened = open_regular_file(c.path, c.flags);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message(), c.message);
  }

  auto created = open_regular_file(file("new"), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(created) << created.error().message();
  const int flags = ::fcntl(created->get(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);  // blocks as an ordinary file's descriptor does
  EXPECT_NE(::fcntl(created->get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
