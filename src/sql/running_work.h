#pragma once
// The long runs the user can stop by their name (an import of a script
// file), in one place, so that a stop asked for by name reaches the run that
// is still going. Each run's stop signal stops its running statement as a
// time-out does; the end of the process reaches them through
// sql/running_statements.h, which every run joins.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sql/stop_signal.h"

namespace sql {

class RunningWork {
public:
    // Keeps a run listed for as long as it lives.
    class Listing {
    public:
        Listing() = default;
        explicit Listing(std::string name) : name_(std::move(name)) {}
        Listing(Listing&& other) noexcept : name_(std::exchange(other.name_, std::string())) {}
        Listing& operator=(Listing&&) = delete;
        Listing(const Listing&) = delete;
        ~Listing();

    private:
        std::string name_;
    };

    // Lists a run under `name`; nothing when a run of that name is going.
    static std::optional<Listing> add(std::string name, std::shared_ptr<StopSignal> signal);
    // Stops the run of that name; false when none is going.
    static bool stop(std::string_view name);
};

}  // namespace sql
