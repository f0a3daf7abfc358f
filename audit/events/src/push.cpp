#include "norv/audit/events/push.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "largest_block.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/events/serialized_event.hpp"
#include "norv/audit/timing/timing.hpp"
#include "norv/core/utf8.hpp"
#include "norv/host_bindings/elog.hpp"
#include "wake_ups.hpp"

namespace norv::audit::events {
namespace {

using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

constexpr unsigned kAttempts = 60;
constexpr std::chrono::seconds kRetryWait{1};
constexpr std::int64_t kStoppedWarningInterval = 60;  // seconds

// The arena's byte sink, remembering how large a block the failed growth asked for.
struct ArenaWriter {
  SerializedEvent::Buffer& buffer;
  std::uint64_t failed_request = 0;

  // The arena hands out at least one minimal block whatever is asked for: taking it whole at
  // once spares the buffer a new block and a copy for each doubling below its size.
  bool take_first_block(std::uint64_t minimal_block) {
    if (buffer.try_reserve(minimal_block)) return true;
    failed_request = minimal_block;
    return false;
  }

  Result<void, IoError> write_all(std::span<const std::byte> bytes) {
    auto written = buffer.write_all(bytes);
    if (!written) {
      // The vector's growth rule: room for what is needed, at least twice the old capacity.
      std::uint64_t needed = 0;
      if (__builtin_add_overflow(buffer.size(), bytes.size(), &needed)) needed = UINT64_MAX;
      std::uint64_t doubled = buffer.capacity() > UINT64_MAX / 2 ? UINT64_MAX : 2 * buffer.capacity();
      failed_request = std::max(needed, doubled);
    }
    return written;
  }
};

std::string_view kind_name(const Event& event) { return kind_info(event.event_kind).name; }

// While the worker is not running nothing drains the queue: waiting would only hold up the
// server. One warning a minute per process tells how many events were lost since the last one.
void drop_while_consumer_stopped() {
  static std::optional<std::int64_t> last_warning;
  static std::uint64_t dropped = 0;
  ++dropped;
  const std::int64_t now = timing::wall_now().tv_sec;
  if (last_warning && now >= *last_warning && now - *last_warning < kStoppedWarningInterval) return;
  last_warning = now;
  const std::uint64_t count = std::exchange(dropped, 0);
  report(Level::Warning, Site("norv_audit"),
         "norv_audit: the audit worker is not running, audit events are dropped ({} in this process since the "
         "last warning)",
         count);
}

enum class Waited { Succeeded, RanOut, WorkerGone };

// One wait of a retry, for the worker to make room: up to a second, in which `retry` runs again
// each time the worker frees some. WorkerGone when the worker stopped meanwhile: then nothing
// will make room, and the event counts as dropped.
template <class Retry>
Waited wait_for_room(Retry&& retry) {
  if (wake_ups::await_room(kRetryWait, retry)) return Waited::Succeeded;
  if (consumer_running()) return Waited::RanOut;
  drop_while_consumer_stopped();
  return Waited::WorkerGone;
}

// Texts reach the worker as UTF-8, or it could not decode them; a stray byte becomes U+FFFD.
void repair_text(Text& text) {
  if (utf8::validate(text)) text = utf8::to_lossy(text);
}

void repair_text(OptionalText& text) {
  if (text) repair_text(*text);
}

template <class Variant>
void repair_texts(Variant& variant) {
  std::apply([&](const auto&... field) { (repair_text(variant.*(field.member)), ...); }, Variant::kFields);
}

void repair_texts(Event& event) {
  std::visit([](auto& payload) { std::visit([](auto& variant) { repair_texts(variant); }, payload); },
             event.event_kind);
  repair_text(event.user_name);
}

// Encoding phase: every attempt starts from an empty buffer in the arena, and a failed attempt's
// storage is back in the arena before the wait.
std::optional<SerializedEvent> encode_with_retries(const Event& event, const shmem::ShmemAlloc& arena) {
  std::uint64_t failed_request = 0;
  std::optional<SerializedEvent> encoded;
  auto retry = [&] {
    SerializedEvent attempt(arena);
    ArenaWriter writer{attempt.buffer()};
    if (writer.take_first_block(arena.buddy().minimal_block()) && encode_event(event, writer)) {
      encoded = std::move(attempt);
      return true;
    }
    failed_request = writer.failed_request;
    return false;
  };
  for (unsigned attempt = 1;; ++attempt) {
    if (retry()) return encoded;
    if (failed_request > largest_event_block()) {
      report(Level::Warning, Site("norv_audit"),
             "norv_audit: an audit event of kind {} needs a buffer of {} bytes, more than the {} bytes the audit "
             "queue memory can give one event; the event is dropped",
             kind_name(event), failed_request, largest_event_block());
      return std::nullopt;
    }
    if (attempt == kAttempts) {
      report(Level::Warning, Site("norv_audit"), "norv_audit: allocated memory is exhausted (attempt {})", attempt);
      return std::nullopt;
    }
    switch (wait_for_room(retry)) {
      case Waited::Succeeded: return encoded;
      case Waited::WorkerGone: return std::nullopt;
      case Waited::RanOut: break;
    }
  }
}

// Push phase: the one encoded buffer is offered again after each wait.
void push_with_retries(EventQueue& queue, SerializedEvent encoded) {
  auto retry = [&] {
    auto pushed = queue.push(std::move(encoded));
    if (pushed) {
      wake_ups::ring_for_events();
      return true;
    }
    encoded = std::move(pushed.error().element);
    return false;
  };
  for (unsigned attempt = 1;; ++attempt) {
    if (retry()) return;
    if (attempt == kAttempts) {
      report(Level::Warning, Site("norv_audit"), "norv_audit: the audit queue is full (attempt {})", attempt);
      return;  // the buffer goes back to the arena with `encoded`
    }
    if (wait_for_room(retry) != Waited::RanOut) return;
  }
}

}  // namespace

void push_event(Event event) {
  EventQueue* queue = event_queue();
  const shmem::ShmemAlloc* arena = queue_allocator();
  // Only where start-up stopped before the queue existed; such a process drops silently.
  if (queue == nullptr || arena == nullptr) return;
  if (!consumer_running()) {
    drop_while_consumer_stopped();
    return;
  }
  // The time belongs to the event: no wait would make it encodable.
  if (event.timestamp.tv_sec < 0) {
    report(Level::Warning, Site("norv_audit"),
           "norv_audit: an audit event of kind {} has a time before 1970-01-01 00:00:00 UTC ({} seconds); the "
           "event is dropped",
           kind_name(event), event.timestamp.tv_sec);
    return;
  }
  repair_texts(event);
  std::optional<SerializedEvent> encoded = encode_with_retries(event, *arena);
  if (encoded) push_with_retries(*queue, std::move(*encoded));
}

}  // namespace norv::audit::events
