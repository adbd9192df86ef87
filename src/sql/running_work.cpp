/*
 * Maps the name of each listed run to its stop signal, in one map behind one mutex. add hands back
 * a Listing whose destructor erases the entry, while stop copies the signal's pointer so that it
 * stays alive even if the run leaves the list meanwhile.
 */
#include "sql/running_work.h"

#include <map>
#include <mutex>
#include <vector>

namespace sql {
namespace {

struct Runs {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StopSignal>, std::less<>> by_name;
};

Runs& runs() {
    static auto* all = new Runs();
    return *all;
}

}  // namespace

RunningWork::Listing::~Listing() {
    if (name_.empty()) return;
    std::lock_guard lock(runs().mutex);
    runs().by_name.erase(name_);
}

std::optional<RunningWork::Listing> RunningWork::add(std::string name,
                                                     std::shared_ptr<StopSignal> signal) {
    if (name.empty() || !signal) return std::nullopt;
    std::lock_guard lock(runs().mutex);
    // The name is copied here because the Listing needs it below; a duplicate leaves the first
    // run's entry untouched.
    if (!runs().by_name.emplace(name, std::move(signal)).second) return std::nullopt;
    return Listing(std::move(name));
}

bool RunningWork::stop(std::string_view name) {
    std::shared_ptr<StopSignal> signal;
    {
        std::lock_guard lock(runs().mutex);
        auto it = runs().by_name.find(name);
        if (it == runs().by_name.end()) return false;
        signal = it->second;
    }
    // Outside the lock: the stop may wait on a second connection.
    signal->stop();
    return true;
}

}  // namespace sql
