#include "norv/audit/events/push.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "drop_report.hpp"
#include "largest_block.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/events/serialized_event.hpp"
#include "norv/allocators/buddy.hpp"
#include "norv/core/bounded_wait.hpp"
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
// The parent's hooks (start, stop, recovery) hold up the whole server while they wait: about a
// second in all per phase, so that a busy queue still takes the stop's event.
constexpr unsigned kParentAttempts = 10;
constexpr std::chrono::milliseconds kParentRetryWait{100};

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

// One wait of a retry, for the worker to make room: up to a second (a tenth of it in the
// parent), in which `retry` runs again each time the worker frees some, until it returns true
// (another producer may have taken the room first). Only a worker that exists can make room:
// otherwise the event is dropped at once.
template <class Retry>
bool wait_for_room(Retry&& retry) {
  if (!consumer_running()) {
    count_drop(DropCause::WorkerStopped);
    return false;
  }
  wake_ups::await_room(in_parent_process() ? std::chrono::nanoseconds(kParentRetryWait) : kRetryWait, retry);
  return true;
}

unsigned attempts() { return in_parent_process() ? kParentAttempts : kAttempts; }

std::chrono::milliseconds shared_wait_bound() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(shared_wait_limit());
}

// The parent's hooks (start, stop, recovery) may hold up the whole server: while one runs, a
// wait on shared state lasts a tenth of the bound.
class BriefWaitsInParent {
 public:
  BriefWaitsInParent() : previous_(shared_wait_limit()), brief_(in_parent_process()) {
    if (brief_) set_shared_wait_limit(previous_ / kParentDivisor);
  }
  ~BriefWaitsInParent() {
    if (brief_) set_shared_wait_limit(previous_);
  }
  BriefWaitsInParent(const BriefWaitsInParent&) = delete;
  BriefWaitsInParent& operator=(const BriefWaitsInParent&) = delete;

 private:
  static constexpr int kParentDivisor = 10;
  std::chrono::nanoseconds previous_;
  bool brief_;
};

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

// Encoding phase: every attempt starts from an empty buffer in the arena.
std::optional<SerializedEvent> encode_with_retries(const Event& event, const shmem::ShmemAlloc& arena) {
  const unsigned last_attempt = attempts();
  std::optional<SerializedEvent> encoded;
  std::uint64_t failed_request = 0;
  bool lock_stuck = false;
  // True once no other try is needed: encoded, or the arena's lock held for the whole bound by a
  // process that died in it (retrying would wait the bound again, until the host's crash restart
  // repairs the arena).
  auto try_encoding = [&] {
    const std::uint64_t lock_timeouts = buddy::lock_timeouts();
    {
      SerializedEvent attempt(arena);
      ArenaWriter writer{attempt.buffer()};
      if (writer.take_first_block(arena.buddy().minimal_block()) && encode_event(event, writer)) {
        encoded = std::move(attempt);
        return true;
      }
      failed_request = writer.failed_request;
    }  // a failed attempt's storage is back in the arena before the wait
    lock_stuck = buddy::lock_timeouts() != lock_timeouts;
    return lock_stuck;
  };
  for (unsigned attempt = 1; !try_encoding(); ++attempt) {
    if (failed_request > largest_event_block()) {
      report(Level::Warning, Site("norv_audit"),
             "norv_audit: an audit event of kind {} needs a buffer of {} bytes, more than the {} bytes the audit "
             "queue memory can give one event; the event is dropped",
             kind_name(event), failed_request, largest_event_block());
      return std::nullopt;
    }
    if (attempt == last_attempt) {
      report(Level::Warning, Site("norv_audit"), "norv_audit: allocated memory is exhausted (attempt {})", attempt);
      return std::nullopt;
    }
    if (!wait_for_room(try_encoding)) return std::nullopt;
    if (encoded || lock_stuck) break;
  }
  if (lock_stuck) count_drop(DropCause::ArenaLocked, shared_wait_bound());
  return encoded;
}

// Push phase: the one encoded buffer is offered again after each wait.
void push_with_retries(EventQueue& queue, SerializedEvent encoded) {
  const unsigned last_attempt = attempts();
  bool queued = false;
  bool stalled = false;
  // True once no other try is needed: queued, or the slot to fill left unfinished by a process
  // that died (it stays so until the crash restart: every later push would wait on it too).
  auto try_pushing = [&] {
    auto pushed = queue.push(std::move(encoded));
    if (pushed) {
      note_queued();
      wake_ups::ring_for_events();
      return queued = true;
    }
    encoded = std::move(pushed.error().element);
    return stalled = pushed.error().stalled;
  };
  // Unless queued, the buffer goes back to the arena with `encoded`.
  for (unsigned attempt = 1; !try_pushing(); ++attempt) {
    if (attempt == last_attempt) {
      report(Level::Warning, Site("norv_audit"), "norv_audit: the audit queue is full (attempt {})", attempt);
      return;
    }
    if (!wait_for_room(try_pushing)) return;
    if (queued || stalled) break;
  }
  if (stalled) count_drop(DropCause::QueueStalled, shared_wait_bound());
}

}  // namespace

void push_event(Event event) {
  EventQueue* queue = event_queue();
  const shmem::ShmemAlloc* arena = queue_allocator();
  // Only where start-up stopped before the queue existed; such a process drops silently.
  if (queue == nullptr || arena == nullptr) return;
  if (!consumer_expected()) {
    count_drop(DropCause::WorkerStopped);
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
  const BriefWaitsInParent brief;
  std::optional<SerializedEvent> encoded = encode_with_retries(event, *arena);
  if (encoded) push_with_retries(*queue, std::move(*encoded));
}

}  // namespace norv::audit::events
