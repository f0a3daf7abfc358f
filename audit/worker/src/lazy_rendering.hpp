#pragma once

#include <fmt/format.h>

#include "norv/audit/events/model.hpp"
#include "norv/audit/events/render.hpp"

namespace norv::audit::worker {

// An event in a report: rendered only when the host wants the report, since reports it
// declines are never formatted.
struct Rendered {
  const events::Event& event;
};

}  // namespace norv::audit::worker

template <>
struct fmt::formatter<norv::audit::worker::Rendered> : fmt::formatter<std::string_view> {
  auto format(const norv::audit::worker::Rendered& rendered, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(norv::audit::events::debug_rendering(rendered.event), context);
  }
};
