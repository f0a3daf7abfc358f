// The bounded queue, in one thread, against std::deque bounded by the same capacity: pushes,
// pops and many laps of the positions; elements left at the end are dropped with the queue.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <memory>

#include "norv/alloc_collections/system.hpp"
#include "norv/array_queue/array_queue.hpp"
#include "norv/fuzz/expect.hpp"

using norv::fuzz::expect;

namespace {

// An element that owns memory, so that a lost or doubly dropped element shows.
using Element = std::unique_ptr<std::uint64_t>;
using Queue = norv::queue::ArrayQueue<Element, norv::alloc::System, norv::alloc::System>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto capacity = input.ConsumeIntegralInRange<std::uint64_t>(1, 70);
  auto created = Queue::create(capacity, norv::alloc::System{}, norv::alloc::System{});
  expect(created.has_value(), "created");
  Queue& queue = created.value();
  expect(queue.header().lap > capacity && std::has_single_bit(queue.header().lap), "lap above the capacity");
  std::deque<std::uint64_t> model;
  std::uint64_t next = 0;
  while (input.remaining_bytes() > 0) {
    // A run of pushes or pops, so that the queue fills, empties and wraps.
    const bool push = input.ConsumeBool();
    const auto run = input.ConsumeIntegralInRange<unsigned>(1, 2 * static_cast<unsigned>(capacity) + 1);
    for (unsigned i = 0; i < run; ++i) {
      if (push) {
        auto pushed = queue.push(std::make_unique<std::uint64_t>(next));
        expect(pushed.has_value() == (model.size() < capacity), "a push fails exactly when full");
        if (pushed) {
          model.push_back(next);
        } else {
          expect(pushed.error().element && *pushed.error().element == next, "a refused element comes back");
        }
        ++next;
      } else {
        auto popped = queue.pop();
        expect(popped.has_value() == !model.empty(), "a pop fails exactly when empty");
        if (!popped) continue;
        expect(*popped.value() == model.front(), "first in, first out");
        model.pop_front();
      }
    }
  }
  return 0;
}
