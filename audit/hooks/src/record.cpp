/*
 * Completes an event kind with its time and, in with_user, the current user.
 */
#include "norv/audit/hooks/record.hpp"

#include "norv/audit/capture/catalog_names.hpp"
#include "norv/audit/timing/timing.hpp"

namespace norv::audit::hooks {

events::Timestamp current_time() {
  std::timespec time = timing::wall_now();
  // Nanoseconds within a second stay below 1,000,000,000, so the narrowing to 32 bits loses
  // nothing.
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

events::Event with_user(events::EventKind kind) {
  // Looked up before the clock is read.
  events::OptionalText user = helpers::get_user_name();
  return {std::move(kind), std::move(user), current_time()};
}

events::Event without_user(events::EventKind kind) { return {std::move(kind), std::nullopt, current_time()}; }

}  // namespace norv::audit::hooks
