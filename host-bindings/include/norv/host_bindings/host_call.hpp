#pragma once

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

// Calls into the host that may raise ERROR while objects of the extension are alive. The
// host's ERROR long-jumps and would skip their destructors; the call runs under a host
// error handler instead, which turns the jump into HostErrorPending, so the extension's
// frames unwind normally. The entry point then passes the host's error on unchanged.
//
// The caught error is held off the host's error stack (which has room for five reports) as a
// copy, until the entry point raises it again. Only one is ever held: while it is, every
// further host call is refused with HostErrorPending, so the body stops at the first error,
// and the host's interrupt checks are held off, so that a cancel stays pending for the host.
namespace norv::bindings {

// The host's own ERROR is pending; only an entry point may handle it, by re-raising it.
class HostErrorPending final : public std::exception {
 public:
  const char* what() const noexcept override { return "host error pending"; }
};

namespace detail {
// Runs call(context) under a host error handler; true when the host raised ERROR, which is
// then held. The caller's memory context is current again afterwards either way.
bool run_catching_host_error(void (*call)(void*) noexcept, void* context) noexcept;
// Whether host calls must not run now: a host error is held, or an ERROR report of ours is
// open on the host's error stack (a host error caught now would have to flush it away).
bool host_calls_refused() noexcept;
// Ends one holdoff of the host's interrupt checks, unless an ERROR has ended them all since.
void resume_interrupts() noexcept;
}  // namespace detail

// Whether a host ERROR is held for the entry point.
bool host_error_held() noexcept;
// Raises the held host ERROR again in the host; for the entry point only, while one is held.
[[noreturn]] void rethrow_held_host_error();
// Drops the held host ERROR, when a report of the extension's own goes out instead.
void forget_held_host_error() noexcept;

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
  if (detail::host_calls_refused()) throw HostErrorPending{};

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
