#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/capture/catalog_names.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::session {
using namespace events;

// A change to the role that already is the current user is not recorded.
void set_session_hook(const char* role) {
  bool chain = panic::guarded_entry(false, [&] {
    std::string role_text = hooks::placeholder_text(role);
    OptionalText user = helpers::get_user_name();
    if (user && *user == role_text) return true;
    Event event = hooks::without_user(SessionEvent{events::session::SetSession{std::move(role_text)}});
    event.user_name = std::move(user);
    push_event(std::move(event));
    return true;
  });
  if (chain) hooks::call_saved_hook<&SessionSet_hook>(role);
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
