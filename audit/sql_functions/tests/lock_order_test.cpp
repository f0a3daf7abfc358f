// Whoever holds the filter file's lock finds the shared filter as the file says: a change
// overwrites the shared filter before it lets the file go.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "config/settings.hpp"
#include "norv/audit/filter/file_access.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"
#include "norv/audit/sql_functions/change_filter.hpp"
#include "norv/testing/child_process.hpp"

namespace norv::audit::toml_config {
namespace {

TEST(ChangeOrder, TheFileLockIsHeldUntilTheSharedFilterIsOverwritten) {
  const auto dir = std::filesystem::temp_directory_path() / ("norv_change_order_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  filter_testing::write_file(dir / "norv_audit.toml", "use_importance = false\n[events]\n[importance]\n");
  hostsim::set_data_dir(dir.string());

  // The shared filter is set once per process: the whole test runs in a child, as a server would.
  const int status = norv::testing::run_in_child([] {
    if (!load_shared_filter()) return 2;
    auto* changing = norv::testing::map_shared<std::atomic<bool>>();
    changing->store(true);
    const pid_t changer = norv::testing::spawn([] {
      for (int i = 0; i < 2000; ++i) api::enable_disable_impl("role", i % 2 == 0);
      return 0;
    });
    const pid_t checker = norv::testing::spawn([changing] {
      int checks = 0;
      while (changing->load() || checks == 0) {
        Result<flock_wrapper::FlockFileGuard, Error> file = lock_config_file();
        if (!file) return 3;
        const Conf shared = *shared_filter()->read();
        Result<ConfSerialized, Error> record = config_fetch_locked(*file);
        if (!record) return 4;
        if (parse(std::move(record).value()).conf != shared) return 5;
        ++checks;
      }
      return 0;
    });
    const int changed = norv::testing::wait_for_exit(changer);
    changing->store(false);
    const int checked = norv::testing::wait_for_exit(checker);
    return changed != 0 ? 10 + changed : checked;
  });
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace norv::audit::toml_config
