#pragma once

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

// Calls into the host that may raise ERROR while objects of the extension are alive. The
// host's ERROR long-jumps and would skip their destructors; the call runs under a host
// error handler instead, which turns the jump into HostErrorPending, so the extension's
// frames unwind normally. The entry point then passes the host's error on unchanged.
namespace norv::bindings {

// The host's own ERROR is pending; only an entry point may handle it, by re-raising it.
class HostErrorPending final : public std::exception {
 public:
  const char* what() const noexcept override { return "host error pending"; }
};

namespace detail {
// Runs call(context) under a host error handler; true when the host raised ERROR.
bool run_catching_host_error(void (*call)(void*) noexcept, void* context) noexcept;
}  // namespace detail

// For callers that must not throw (the allocator interface): the host's ERROR was turned into
// a quiet failure there and is passed on by the entry point once the body has returned.
void defer_host_error() noexcept;
// Whether a deferred host ERROR waits; clears the mark.
bool take_deferred_host_error() noexcept;

template <class F, class... Args>
decltype(auto) host_call(F&& function, Args&&... args) {
  using R = std::invoke_result_t<F, Args...>;
  struct Call {
    F& function;
    std::tuple<Args&&...> args;
    std::conditional_t<std::is_void_v<R>, char, std::remove_cvref_t<R>> result{};
    std::exception_ptr thrown;
  } call{function, std::forward_as_tuple(std::forward<Args>(args)...)};
  // Host functions are C; the frame between the handler and them holds only this record.
  static_assert(std::is_void_v<R> || std::is_trivially_destructible_v<std::remove_cvref_t<R>>);

  auto trampoline = [](void* context) noexcept {
    auto& c = *static_cast<Call*>(context);
    try {
      if constexpr (std::is_void_v<R>) {
        std::apply(c.function, std::move(c.args));
      } else {
        c.result = std::apply(c.function, std::move(c.args));
      }
    } catch (...) {
      c.thrown = std::current_exception();
    }
  };
  if (detail::run_catching_host_error(trampoline, &call)) throw HostErrorPending{};
  if (call.thrown) std::rethrow_exception(call.thrown);
  if constexpr (!std::is_void_v<R>) return call.result;
}

}  // namespace norv::bindings
