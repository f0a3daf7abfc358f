#include "norv/audit/hooks/record.hpp"
#include "norv/audit/hooks/statement_hooks.hpp"
#include "norv/core/failure.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::connection {
namespace {
using namespace events;

// What the client asked for is kept even when it is not UTF-8, repaired, and a missing field
// is empty rather than a placeholder.
std::string port_text(const char* text) { return text == nullptr ? std::string() : utf8::to_lossy(text); }

template <class Variant>
EventKind authentication(const Port& port) {
  return AuthenticationEvent{Variant{port_text(port.user_name), port_text(port.database_name),
                                     port_text(port.remote_host), port_text(port.remote_port)}};
}

}  // namespace

void connection_hook(Port* port, int status) {
  hooks::record_and_chain<&ClientAuthentication_hook>(
      [&] {
        check(port != nullptr, "Must be non-null");
        EventKind kind = status == STATUS_OK ? authentication<authentication::Connected>(*port)
                                             : authentication<authentication::Refused>(*port);
        return hooks::with_user(std::move(kind));
      },
      port, status);
}

}  // namespace norv::audit::connection
