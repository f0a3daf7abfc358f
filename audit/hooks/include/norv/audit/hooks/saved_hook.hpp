#pragma once

#include <type_traits>

// What a hook variable held before the extension installed its own function there: one slot
// per variable, written only at start-up and unload, before any other process exists.
namespace norv::audit::hooks {

template <auto* Variable>
inline std::remove_reference_t<decltype(*Variable)> saved_hook = nullptr;

// Calls the saved hook, when there is one, with the arguments the host passed.
// Left unguarded on purpose: a previous hook's ERROR is the host's own, and the caller keeps
// nothing of the extension alive here for its jump to skip.
template <auto* Variable, class... Args>
void call_saved_hook(Args... args) {
  if (auto previous = saved_hook<Variable>) previous(args...);
}

}  // namespace norv::audit::hooks
