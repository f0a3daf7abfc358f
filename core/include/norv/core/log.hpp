#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

// A logging facade for diagnostic records of the low-level libraries. No sink is installed
// by default, so records cost only a pointer test; tests install one to observe them.
namespace norv::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

using Sink = void (*)(Level level, std::string_view target, std::string_view message);

Sink set_sink(Sink sink) noexcept;
Sink sink() noexcept;

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (Sink s = sink()) s(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace norv::log
