#pragma once
// The user's desktop keyring (the Secret Service on the session bus), reduced
// to what the master key of data protection needs: read it, store it.
//
// Nothing here may hold up a command: a machine without a session bus is
// told from the environment without trying to start one, a service that
// wants to show a password prompt (a locked or missing default collection)
// is refused at once, and a service that does not answer within a few
// seconds is cancelled and not asked again by this process. In each of
// these cases the keyring reads as absent and the caller uses its file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "util/result.h"

namespace platform::keyring {

enum class Read {
    found,        // the key was copied out
    none,         // the keyring answered and holds no key
    unavailable,  // the item is locked, or the keyring stopped answering
};

// One conversation with the keyring, for one use of the master key.
class Keyring {
public:
    // Nothing when no keyring answers (see above).
    static std::optional<Keyring> connect();

    Keyring(Keyring&&) noexcept;
    Keyring& operator=(Keyring&&) noexcept;
    ~Keyring();

    // Copies the master key into `key` when the keyring holds one. A stored
    // item that is not exactly `key.size()` bytes fails: it is never
    // replaced on a guess.
    util::Result<Read> read(std::span<std::uint8_t> key);

    // Stores the master key in the default collection. False when the
    // keyring would not take it without a prompt, or stopped answering.
    bool store(std::span<const std::uint8_t> key);

    struct State;

private:
    explicit Keyring(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::keyring
