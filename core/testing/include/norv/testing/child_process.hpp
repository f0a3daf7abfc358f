#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>

namespace norv::testing {

// Test support for sharing between real processes.

// Runs `body` in a forked child whose exit status is body's result; the child leaves through
// _exit so that it never runs the test framework's teardown.
template <class Body>
pid_t spawn(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 100;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  return pid;
}

// The child's exit status, or 128 + signal when it was killed.
inline int wait_for_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <class Body>
int run_in_child(Body body) {
  return wait_for_exit(spawn(body));
}

// A value in its own shared mapping, for the test's own signalling between processes.
template <class T>
T* map_shared() {
  void* region = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return ::new (region) T{};
}

template <class T>
void unmap_shared(T* value) {
  ::munmap(value, sizeof(T));
}

// Polls until `condition` holds; false after ten seconds.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace norv::testing
