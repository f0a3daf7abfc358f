#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include "filter_file_fixture.hpp"
#include "norv/audit/filter/file_access.hpp"
#include "norv/testing/child_process.hpp"

namespace norv::audit::toml_config {
namespace {

using filter_testing::inode_of;
using filter_testing::read_file;
using filter_testing::read_with_tomllib;
using filter_testing::write_file;
using ::testing::HasSubstr;

// Holds a comment and an unknown key, "extra", both of which a fetch accepts and a store drops.
// Both tables are filled, though only one matches the mode.
constexpr const char* kEventsFile =
    "# managed by hand\nextra = 1\nuse_importance = false\n[events]\nrole = false\nurgent = true\n"
    "[importance]\nlow = true\n";

TEST_F(FilterFileTest, PathIsTheSettingElseTheDataDirectorysFile) {
  EXPECT_EQ(config_file_path().value(), (dir_ / "norv_audit.toml").string());
  ASSERT_TRUE(hostsim::set_setting("norv_audit.toml_file", "relative/filter.toml"));
  // A relative setting comes back as written, without being joined to the data directory.
  EXPECT_EQ(config_file_path().value(), "relative/filter.toml");
  ASSERT_TRUE(hostsim::set_setting("norv_audit.toml_file", ""));
  // An empty setting still counts as set, so there is no fallback to the default file.
  EXPECT_EQ(config_file_path().value(), "");
  ASSERT_TRUE(hostsim::set_setting("norv_audit.toml_file", "/tmp/bad\xff.toml"));
  // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, the bytes ef bf bd. A bad data
  // directory is refused instead, as the next test shows.
  EXPECT_EQ(config_file_path().value(), "/tmp/bad\xef\xbf\xbd.toml");
}

TEST_F(FilterFileTest, DataDirectoryThatIsNotUtf8IsRefused) {
  hostsim::set_data_dir("/tmp/data\xff");
  Result<std::string, Error> path = config_file_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), Error::Kind::DataDirUtf8);
  // Locking has to find the path first, so it passes on the path's error before it opens anything.
  EXPECT_EQ(lock_config_file().error().kind(), Error::Kind::DataDirUtf8);
}

TEST_F(FilterFileTest, OpeningNeverCreatesTheFile) {
  // A missing file, a directory and an empty path all end in the same kind of error.
  for (const std::filesystem::path& path : {dir_ / "missing.toml", dir_, std::filesystem::path()}) {
    use_file(path);
    Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
    ASSERT_FALSE(locked) << path;
    EXPECT_EQ(locked.error().kind(), Error::Kind::OpenConfigFile);
    EXPECT_EQ(locked.error().message(), "Unable to open audit config file");
    EXPECT_NE(locked.error().source(), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.toml"));
  // The setting still holds the empty path from the last round, and opening that gives ENOENT,
  // which is 2.
  EXPECT_THAT(render_with_causes(lock_config_file().error()), HasSubstr("(os error 2)"));
}

TEST_F(FilterFileTest, AFifoAtThePathIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.toml").c_str(), 0600), 0);
  use_file(dir_ / "fifo.toml");
  Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), Error::Kind::OpenConfigFile);
  EXPECT_EQ(render_with_causes(locked.error()), "Unable to open audit config file\nCaused by:\n  -> '" +
                                                    (dir_ / "fifo.toml").string() +
                                                    "' is not a regular file but a FIFO");
}

TEST_F(FilterFileTest, FetchReadsTheDefaultFile) {
  write_file(default_file(), kEventsFile);
  Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
  ASSERT_TRUE(locked);
  Result<ConfSerialized, Error> fetched = config_fetch_locked(*locked);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, (ConfSerialized{false, {{"role", false}, {"urgent", true}}, {{"low", true}}}));
}

TEST_F(FilterFileTest, FetchFailuresAreReadOrParseErrors) {
  struct Case {
    const char* content;
    Error::Kind kind;
    const char* cause;
  };
  for (const Case& c : {Case{"use_importance = \"yes\"\n", Error::Kind::ParseToml, "expected a boolean"},
                        Case{"use_importance = false\n[events]\n", Error::Kind::ParseToml, "missing field `importance`"},
                        Case{"use_importance = false # \xff\n", Error::Kind::ReadConfigFile, "valid UTF-8"}}) {
    write_file(default_file(), c.content);
    Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
    ASSERT_TRUE(locked);
    Result<ConfSerialized, Error> fetched = config_fetch_locked(*locked);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), c.kind);
    EXPECT_THAT(render_with_causes(fetched.error()), HasSubstr(c.cause));
    // A failed fetch must leave the file as it was.
    EXPECT_EQ(read_file(default_file()), c.content);
  }
}

TEST_F(FilterFileTest, StoreRewritesTheSameFileInTheWritersLayout) {
  use_file(dir_ / "filter.toml");
  write_file(dir_ / "filter.toml", kEventsFile);
  // The inode is compared after the store to show that the file was rewritten in place. A new file
  // renamed over the old one would change it, and lockers waiting on the old file would then hold
  // a lock on a file no longer at that path.
  const ino_t inode = inode_of(dir_ / "filter.toml");
  {
    Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
    ASSERT_TRUE(locked);
    Result<ConfSerialized, Error> fetched = config_fetch_locked(*locked);
    ASSERT_TRUE(fetched);
    fetched->events["role"] = true;
    ASSERT_TRUE(config_store_locked(*locked, *fetched));
  }
  EXPECT_EQ(inode_of(dir_ / "filter.toml"), inode);
  const std::string text = read_file(dir_ / "filter.toml");
  // Only the two ends of the text are compared, because the order of "role" and "urgent" within
  // the events table is not fixed. The parsed comparison below covers the content.
  EXPECT_THAT(text, ::testing::StartsWith("use_importance = false\n\n[events]\n"));
  EXPECT_THAT(text, ::testing::EndsWith("\n\n[importance]\nlow = true\n"));
  EXPECT_EQ(read_with_tomllib(dir_ / "filter.toml"),
            (nlohmann::json{{"use_importance", false},
                            {"events", {{"role", true}, {"urgent", true}}},
                            {"importance", {{"low", true}}}}));

  // A shorter text leaves nothing of the longer one behind.
  Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
  ASSERT_TRUE(locked);
  ASSERT_TRUE(config_store_locked(*locked, ConfSerialized{true, {}, {}}));
  // With both tables empty there is no order to vary, so the whole text can be compared. Both
  // headers are written even then, as a later fetch requires them.
  EXPECT_EQ(read_file(dir_ / "filter.toml"), "use_importance = true\n\n[events]\n\n[importance]\n");
}

TEST_F(FilterFileTest, FailedRewriteLeavesThePreviousContent) {
  use_file(dir_ / "filter.toml");
  write_file(dir_ / "filter.toml", kEventsFile);
  const ino_t inode = inode_of(dir_ / "filter.toml");
  ConfSerialized longer{false, {}, {}};
  // Fifty switches take over 800 bytes, well past the 200-byte limit set below, while the old text
  // of 111 bytes fits within it.
  for (int i = 0; i < 50; ++i) longer.events["switch-" + std::to_string(i)] = true;

  // The file-size limit makes the write fail part way, as a full disk would.
  const int status = norv::testing::run_in_child([&] {
    // SIGXFSZ would by default kill the child at the limit. Ignored, it lets the write return
    // EFBIG, the "File too large" looked for below.
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered too and an ordinary process cannot raise it again, so this must
    // stay in the child.
    const rlimit limit{200, 200};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
    if (!locked) return 3;
    Result<void, Error> stored = config_store_locked(*locked, longer);
    if (stored || stored.error().kind() != Error::Kind::WriteConfigFile) return 4;
    return render_with_causes(stored.error()).find("File too large") != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir_ / "filter.toml"), kEventsFile);
  EXPECT_EQ(inode_of(dir_ / "filter.toml"), inode);
}

TEST_F(FilterFileTest, SecondLockerWaitsAndReadsTheFirstOnesChange) {
  write_file(default_file(), kEventsFile);
  // The flag must be in shared memory: an ordinary variable would be copied by the fork, and the
  // parent would never see the child's store.
  auto* child_locked = norv::testing::map_shared<std::atomic<bool>>();
  Result<flock_wrapper::FlockFileGuard, Error> locked = lock_config_file();
  ASSERT_TRUE(locked);

  // Started only after the parent holds the lock, so the child has to wait in lock_config_file.
  const pid_t child = norv::testing::spawn([&] {
    Result<flock_wrapper::FlockFileGuard, Error> mine = lock_config_file();
    if (!mine) return 2;
    child_locked->store(true);
    Result<ConfSerialized, Error> fetched = config_fetch_locked(*mine);
    if (!fetched) return 3;
    // The file began with role = false, so 0 means that the child read what the parent stored
    // before releasing.
    return fetched->events.at("role") ? 0 : 4;
  });
  // Gives the child time to reach the lock before the flag is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(child_locked->load());

  Result<ConfSerialized, Error> fetched = config_fetch_locked(*locked);
  ASSERT_TRUE(fetched);
  fetched->events["role"] = true;
  ASSERT_TRUE(config_store_locked(*locked, *fetched));
  { auto released = std::move(*locked); }
  // The guard was moved into a block that has just ended, which releases the lock. Waiting for the
  // child while still holding it would never finish.
  EXPECT_EQ(norv::testing::wait_for_exit(child), 0);
  EXPECT_TRUE(child_locked->load());
  norv::testing::unmap_shared(child_locked);
}

}  // namespace
}  // namespace norv::audit::toml_config
