#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "norv/flock_wrapper/flock_file.hpp"

namespace {

using norv::flock_wrapper::FlockFileExtension;
using norv::flock_wrapper::FlockFileGuard;
using norv::flock_wrapper::OwnedFd;

class LockedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / "flock_file_test_XXXXXX").string();
    int fd = ::mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  OwnedFd open_file() const { return OwnedFd(::open(path_.c_str(), O_RDWR)); }

  FlockFileGuard lock() const {
    auto guard = FlockFileExtension::lock(open_file());
    EXPECT_TRUE(guard) << norv::render_with_causes(guard.error());
    return std::move(guard).value();
  }

  void write_file(const std::string& text) const { std::ofstream(path_) << text; }

  std::string file_text() const {
    std::ostringstream text;
    text << std::ifstream(path_).rdbuf();
    return text.str();
  }

  std::string path_;
};

// A hang-up counts as readable too, so a child that dies early ends the wait and the read after it
// fails.
bool readable_within(int fd, int milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds) == 1;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST_F(LockedFile, SecondProcessWaitsUntilTheGuardIsDropped) {
  std::optional<FlockFileGuard> held(lock());
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must open the file itself: the inherited descriptor shares the parent's lock and
    // would not wait.
    auto guard = FlockFileExtension::lock(open_file());
    char mark = guard ? 'L' : 'E';
    // _exit leaves out destructors and exit handlers, so the child neither runs the inherited
    // guard's unlock nor continues into other tests.
    _exit(::write(locked[1], &mark, 1) == 1 ? 0 : 1);
  }
  ::close(locked[1]);

  EXPECT_FALSE(readable_within(locked[0], 30)) << "the child got the lock while it was held";
  // The child still has a copy of this descriptor, so the explicit unlock, not the close, frees
  // the lock.
  held.reset();
  ASSERT_TRUE(readable_within(locked[0], 5000));
  char mark = 0;
  ASSERT_EQ(::read(locked[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'L');

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(locked[0]);
}

TEST_F(LockedFile, RewriteLeavesExactlyTheNewText) {
  write_file("events = true\nimportance = false\n");
  {
    FlockFileGuard guard = lock();
    std::string text = "> ";
    auto read = guard.read_to_string(text);
    ASSERT_TRUE(read);
    // 14 bytes for the first line and 19 for the second; the prefix already in text is not
    // counted.
    EXPECT_EQ(read.value(), 33u);
    EXPECT_EQ(text, "> events = true\nimportance = false\n");

    // The read left the offset at 33; writing there after truncation would put 33 zero bytes
    // before the new text.
    ASSERT_EQ(guard.seek(0).value(), 0u);
    ASSERT_TRUE(guard.set_len(0));
    ASSERT_TRUE(guard.write_all("x = 1\n"));
  }
  EXPECT_EQ(file_text(), "x = 1\n");
}

TEST_F(LockedFile, ReadRefusesBytesThatAreNotUtf8) {
  // 0xC3 starts a two-byte character, but 0x28 is not a continuation byte.
  write_file("ok \xC3\x28");
  FlockFileGuard guard = lock();
  std::string text = "kept";
  auto read = guard.read_to_string(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(text, "kept");
}

void ignore_alarm(int) {}

// Interrupts the blocking flock wait once, after a few milliseconds.
class AlarmInterrupt {
 public:
  AlarmInterrupt() {
    struct sigaction action {};
    action.sa_handler = ignore_alarm;  // no SA_RESTART: the wait returns EINTR
    ::sigaction(SIGALRM, &action, &previous_);
    itimerval once{{0, 0}, {0, 20000}};
    ::setitimer(ITIMER_REAL, &once, nullptr);
  }
  ~AlarmInterrupt() {
    // Disarmed before the old handler returns, since an alarm under the default action would end
    // the process.
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

TEST_F(LockedFile, FailedLockNamesTheDescriptorAndClosesIt) {
  struct Case {
    const char* name;
    bool held_elsewhere;  // wait on a lock held through another descriptor, then interrupt
    const char* cause;
  };
  const Case cases[] = {
      {"interrupted wait", true, "EINTR: Interrupted system call"},
      // An open descriptor that cannot be locked: one opened only as a path.
      {"descriptor without file access", false, "EBADF: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FlockFileGuard> holder;
    OwnedFd file = c.held_elsewhere ? open_file() : OwnedFd(::open(path_.c_str(), O_PATH));
    const int fd = file.get();
    ASSERT_TRUE(is_open(fd));
    // Locked through a second open of the file, so the wait on fd blocks although both belong to
    // this process.
    if (c.held_elsewhere) holder.emplace(lock());

    std::optional<AlarmInterrupt> alarm;
    if (c.held_elsewhere) alarm.emplace();
    auto locked = FlockFileExtension::lock(std::move(file));
    alarm.reset();

    ASSERT_FALSE(locked);
    const auto& error = locked.error();
    EXPECT_EQ(error.kind(), norv::flock_wrapper::Error::Kind::LockFile);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(error.filename(), path);
    EXPECT_EQ(norv::render_with_causes(error),
              "Could not lock file " + path + "\nCaused by:\n  -> " + c.cause);
    // Holds only while nothing has opened a descriptor since, as the lowest free number is reused.
    EXPECT_FALSE(is_open(fd));
  }
}

TEST(FlockError, MessageShowsThePathAsTextWithInvalidBytesReplaced) {
  using norv::flock_wrapper::Error;
  // The literal is split because b is a hex digit and would join the escape.
  EXPECT_EQ(Error::open_file("/etc/a\xFF" "b.toml", norv::IoError::from_errno(ENOENT)).message(),
            "Could not open file /etc/a\xEF\xBF\xBD" "b.toml");
  EXPECT_EQ(Error::unlock_file("/proc/self/fd/7", norv::SystemError(EINTR)).message(),
            "Could not unlock file /proc/self/fd/7");
}

}  // namespace
