#pragma once
// The one channel by which the native side tells the front end about changes.
// The window shell (or the headless runner) installs the sink at start-up.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kConnectionsChanged = "tessarond://connections-changed";

using EventSink = std::function<void(const std::string& name, const std::string& payload_json)>;

void set_event_sink(EventSink sink);

// Emits an event with a JSON payload ("null" when it carries none). Safe from
// any thread; without a sink the event is dropped.
void emit_event(std::string_view name, std::string_view payload_json = "null");

}  // namespace platform
