// The shared filter is set once per process, so each test that sets it runs in a child.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>

#include "filter_file_fixture.hpp"
#include "norv/audit/filter/is_needed_event.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/testing/child_process.hpp"

namespace norv::audit::toml_config {
namespace {

using filter_testing::write_file;
using ::testing::HasSubstr;

// Three kinds with different switches, so that one configuration can accept some and refuse
// others.
const events::Event kRole{events::RoleEvent(events::role::Drop{"DROP ROLE bob"}), "alice", {10, 0}};
const events::Event kConfig{events::ConfigEvent(events::config::Set{"SET x = 1"}), std::nullopt, {10, 0}};
const events::Event kIntegrity{events::IntegrityEvent(events::integrity::FileCheckFailure{}), std::nullopt, {}};

TEST_F(FilterFileTest, WithoutAFilterEveryEventIsNeeded) {
  // Holds only while no test loads a filter successfully in this process, which is why the next
  // test loads in a child.
  EXPECT_EQ(shared_filter(), nullptr);
  for (const events::Event& event : {kRole, kConfig, kIntegrity}) EXPECT_TRUE(configuration::is_needed_event(event));
}

TEST_F(FilterFileTest, LoadingInstallsTheFileOnceAndDecidesByIt) {
  write_file(default_file(),
             "use_importance = false\n[events]\nrole = true\nconfig = true\nsettings = false\nRole = true\n"
             "[importance]\nbogus = true\n");
  const int status = norv::testing::run_in_child([] {
    Result<std::vector<std::string>, Error> loaded = load_shared_filter();
    // The result lists unknown keys of the active table only: "Role" is reported for its case,
    // while "bogus" in the unused importance table is not.
    if (!loaded || loaded.value() != std::vector<std::string>{"Role"}) return 2;
    if (shared_filter() == nullptr || shared_filter()->creator_pid() != ::getpid()) return 3;
    // The role event passes. The config event is dropped because "settings" is off although
    // "config" is on, and the integrity event because its key is absent.
    if (!configuration::is_needed_event(kRole) || configuration::is_needed_event(kConfig) ||
        configuration::is_needed_event(kIntegrity)) {
      return 4;
    }
    SharedFilter* first = shared_filter();
    Result<std::vector<std::string>, Error> again = load_shared_filter();
    // A second load must fail and leave the first filter in place, at the same address.
    if (again || again.error().kind() != Error::Kind::InitializedTwice || shared_filter() != first) return 5;
    // A change through the write lock is what the next decision sees.
    *shared_filter()->write() = Conf(Conf::Importance{{false, false, false, false, true}});
    return configuration::is_needed_event(kIntegrity) && !configuration::is_needed_event(kRole) ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(FilterFileTest, AReloadAfterACrashFreesTheLockAndFollowsTheFile) {
  const std::string roles_only = "use_importance = false\n[events]\nrole = true\n[importance]\n";
  write_file(default_file(), roles_only);
  const int status = norv::testing::run_in_child([&] {
    if (!load_shared_filter()) return 2;
    SharedFilter* first = shared_filter();
    // A writer killed inside the lock: held for good, until the reload.
    pid_t writer = norv::testing::spawn([] {
      auto held = shared_filter()->write();
      ::raise(SIGKILL);
      return 0;
    });
    norv::testing::wait_for_exit(writer);
    if (shared_filter()->try_read_for(std::chrono::milliseconds(10))) return 3;
    write_file(default_file(), "use_importance = false\n[events]\nsettings = true\nbogus = true\n[importance]\n");
    Result<std::vector<std::string>, Error> reloaded = reload_shared_filter();
    if (!reloaded || reloaded.value() != std::vector<std::string>{"bogus"} || shared_filter() != first) return 4;
    if (configuration::is_needed_event(kRole) || !configuration::is_needed_event(kConfig)) return 5;
    // No loadable file: no filter, as at start-up; the same one comes back with the file.
    std::filesystem::remove(default_file());
    if (reload_shared_filter() || shared_filter() != nullptr || !configuration::is_needed_event(kRole)) return 6;
    write_file(default_file(), roles_only);
    if (!reload_shared_filter() || shared_filter() != first) return 7;
    return configuration::is_needed_event(kRole) && !configuration::is_needed_event(kConfig) ? 0 : 8;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(FilterFileTest, LoadFailuresLeaveNoFilter) {
  struct Case {
    const char* content;  // null: no file
    Error::Kind kind;
    const char* rendered;
  };
  // A missing file and invalid UTF-8 both appear as ConfigOptionRead here, unlike in the locked
  // fetch, which reports bad UTF-8 as ReadConfigFile.
  for (const Case& c :
       {Case{nullptr, Error::Kind::ConfigOptionRead,
             "Unable to build std::filesystem::path from config option\nCaused by:\n  -> No such file or directory"},
        Case{"use_importance = false\n", Error::Kind::ParseToml,
             "Unable to parse TOML markup\nCaused by:\n  -> missing field `events`"},
        Case{"use_importance = true\nimportance = { low = true }\nevents = { x = \"\xff\" }\n",
             Error::Kind::ConfigOptionRead, "stream did not contain valid UTF-8"}}) {
    // Clears the previous round's file, so a row with null content really runs without one.
    std::filesystem::remove(default_file());
    if (c.content != nullptr) write_file(default_file(), c.content);
    Result<std::vector<std::string>, Error> loaded = load_shared_filter();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), c.kind);
    EXPECT_THAT(render_with_causes(loaded.error()), HasSubstr(c.rendered));
    // A failed load installs nothing, so the rounds can share this process and none of them meets
    // InitializedTwice.
    EXPECT_EQ(shared_filter(), nullptr);
  }
  hostsim::set_data_dir("/tmp/data\xff");
  EXPECT_EQ(load_shared_filter().error().kind(), Error::Kind::DataDirUtf8);
}

}  // namespace
}  // namespace norv::audit::toml_config
