#pragma once

#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::hooks {

// The hooks that the host passes one query text: the event is `Payload` holding `Variant` of
// that text (placeholder rule and redaction), then the saved hook gets the host's pointer.
template <auto* Variable, class Payload, class Variant>
void record_query_text(const char* query) {
  record_and_chain<Variable>([&] { return with_user(Payload{Variant{query_text(query)}}); }, query);
}

}  // namespace norv::audit::hooks
