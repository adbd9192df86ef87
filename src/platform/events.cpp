/*
 * Passes events to one process-wide, replaceable sink guarded by a mutex.
 */
#include "platform/events.h"

#include <mutex>

namespace platform {
namespace {

struct SinkSlot {
    std::mutex mutex;
    EventSink sink;
};

SinkSlot& slot() {
    // Never deleted, so the mutex stays usable during static destruction.
    static SinkSlot* s = new SinkSlot();
    return *s;
}

}  // namespace

void set_event_sink(EventSink sink) {
    std::lock_guard lock(slot().mutex);
    slot().sink = std::move(sink);
}

void emit_event(std::string_view name, std::string_view payload_json) {
    EventSink sink;
    {
        std::lock_guard lock(slot().mutex);
        // The copy is called after unlocking, so a sink can itself emit or call set_event_sink
        // without deadlock.
        sink = slot().sink;
    }
    if (sink) sink(std::string(name), std::string(payload_json));
}

}  // namespace platform
