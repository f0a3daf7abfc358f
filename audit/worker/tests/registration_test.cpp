// The record the worker is registered with, field by field. The test process stands in for
// the host's registration, so the record is seen exactly as the host would receive it.
#include <gtest/gtest.h>

#include <cstring>

#include "host/bgworker.h"
#include "norv/audit/worker/registration.hpp"

namespace {
BackgroundWorker registered;
int registrations = 0;
}  // namespace

extern "C" void RegisterBackgroundWorker(BackgroundWorker* worker) {
  std::memcpy(&registered, worker, sizeof registered);
  ++registrations;
}

namespace norv::audit::worker {
namespace {

TEST(WorkerRegistration, TheRecordIsZeroedThenFilled) {
  std::memset(&registered, 0xAB, sizeof registered);
  register_worker();
  ASSERT_EQ(registrations, 1);
  EXPECT_STREQ(registered.bgw_name, "norv_audit_worker");
  EXPECT_STREQ(registered.bgw_type, "norv_audit_worker_type");
  EXPECT_EQ(registered.bgw_flags, BGWORKER_SHMEM_ACCESS);
  EXPECT_EQ(registered.bgw_start_time, BgWorkerStart_PostmasterStart);
  EXPECT_EQ(registered.bgw_restart_time, 1);  // a worker that is gone loses every later event
  EXPECT_STREQ(registered.bgw_library_name, "libnorv_audit");
  EXPECT_STREQ(registered.bgw_function_name, "norv_audit_process_queue");
  EXPECT_EQ(registered.bgw_main_arg, 0u);
  EXPECT_EQ(registered.bgw_notify_pid, 0);
  for (char byte : registered.bgw_extra) EXPECT_EQ(byte, 0);
  // Every byte after each name is zero too, as the host copies the whole fields.
  const char* names[] = {registered.bgw_name, registered.bgw_type, registered.bgw_library_name,
                         registered.bgw_function_name};
  for (const char* name : names) {
    for (std::size_t i = std::strlen(name); i < BGW_MAXLEN; ++i) EXPECT_EQ(name[i], 0) << name;
  }
}

}  // namespace
}  // namespace norv::audit::worker
