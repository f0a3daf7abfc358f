/*
 * Holds the process-wide failure hook in an atomic pointer and raises failures through it.
 */
#include "norv/core/failure.hpp"

#include <atomic>

namespace norv {
namespace {
std::atomic<FailureHook> installed_hook{nullptr};
}

FailureHook set_failure_hook(FailureHook hook) noexcept { return installed_hook.exchange(hook); }

FailureHook failure_hook() noexcept { return installed_hook.load(); }

void fail(std::string text, std::source_location where) {
  // Runs before the move below, while the view still refers to intact text.
  if (FailureHook hook = failure_hook()) hook(std::string_view(text), where);
  throw InternalFailure(std::move(text));
}

}  // namespace norv
