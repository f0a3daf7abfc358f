/*
 * Records changes of the session's user and discards of session state. Setting the role can
 * decline to produce an event, so its callback returns an optional; the other two always build
 * one.
 */
#include "norv/audit/capture/catalog_names.hpp"
#include "norv/audit/hooks/record.hpp"
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "text_rules.hpp"

namespace norv::audit::session {
using namespace events;

// A change to the role that already is the current user is not recorded.
void set_session_hook(const char* role) {
  hooks::record_and_chain<&SessionSet_hook>(
      [&]() -> std::optional<Event> {
        std::string role_text = hooks::placeholder_text(role);
        // One lookup serves both the comparison and the event, so they cannot disagree about the
        // user.
        OptionalText user = helpers::get_user_name();
        // With no known user the change is recorded. The comparison must come before role_text is
        // moved into the event.
        if (user && *user == role_text) return std::nullopt;
        return Event{SessionEvent{events::session::SetSession{std::move(role_text)}}, std::move(user),
                     hooks::current_time()};
      },
      role);
}

void reset_session_hook(void* arg) {
  hooks::record_and_chain<&SessionReset_hook>(
      [&] { return hooks::with_user(SessionEvent{events::session::ResetSession{}}); }, arg);
}

void discard_all_hook(void* arg) {
  hooks::record_and_chain<&DiscardAll_hook>(
      [&] { return hooks::with_user(SessionEvent{events::session::DiscardAll{}}); }, arg);
}

}  // namespace norv::audit::session
