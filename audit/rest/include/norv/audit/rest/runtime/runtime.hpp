#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "norv/core/failure.hpp"

namespace norv::audit::runtime {

// The single-threaded runtime: everything runs on the thread that calls block_on, which is the
// process's main thread, so host calls from tasks are safe. Only libcurl's resolver threads
// run beside it.
class Runtime {
 public:
  // Failing to build it is an internal failure that names the runtime and the system error.
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_->get_executor(); }

  // Runs the task and whatever it spawns until the task completes; its exception, or one that
  // escaped a spawned task, is thrown here. Tasks still unfinished then stay suspended.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, char, T>> value;
    bool done = false;
    auto finish = [&](std::exception_ptr e, auto... result) {
      failure = e;
      if constexpr (sizeof...(result) > 0) value.emplace(std::move(result)...);
      done = true;
      io_->stop();
    };
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(*io_, std::move(task), [&](std::exception_ptr e) { finish(e); });
    } else {
      asio::co_spawn(*io_, std::move(task), [&](std::exception_ptr e, T v) { finish(e, std::move(v)); });
    }
    io_->restart();
    io_->run();
    if (failure) std::rethrow_exception(failure);
    check(done, "The runtime ran out of work before its task completed");
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

 private:
  std::optional<asio::io_context> io_;
};

// Spawns a detached task on the executor. An internal failure inside it ends only that task
// (the failure was logged where it happened); any other exception leaves block_on.
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task);

// Lets the other ready tasks run once.
asio::awaitable<void> yield_now();

}  // namespace norv::audit::runtime
