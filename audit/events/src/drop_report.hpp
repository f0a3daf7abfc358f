#pragma once

#include <chrono>

// The events this process drops early, counted and reported: the first drop of each run of
// drops at once, with its cause; later drops of the run at most once a minute, with the count
// since the last warning, except drops after a wait that ran out, which are reported each; and
// what is still unreported when the run ends (an event is queued again) or the process exits.
namespace norv::audit::events {

enum class DropCause {
  WorkerStopped,  // nothing drains the queue
  ArenaLocked,    // the queue arena's lock stayed taken for the whole bound
  QueueStalled,   // a slot another process claimed stayed unfinished for the whole bound
};

void count_drop(DropCause cause, std::chrono::milliseconds bound = {});
// An event was queued: a run of drops ends.
void note_queued();
// Reports the drops still unreported, if any.
void report_unreported_drops();

}  // namespace norv::audit::events
