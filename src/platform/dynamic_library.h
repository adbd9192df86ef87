#pragma once
// A shared library loaded at run time (dlopen), with look-up of its symbols.
// The library is closed when its owner ends.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // Loads the file with every symbol resolved at once, so a missing
    // dependency fails here rather than at a later call. The error is the
    // system loader's own text.
    static util::Result<DynamicLibrary> open(const std::filesystem::path& path);

    // The address of a symbol; the error is the system loader's own text.
    util::Result<void*> symbol(const char* name) const;
    // The address of a symbol, or null when the library has none.
    void* find_symbol(const char* name) const;

    bool is_open() const { return handle_ != nullptr; }

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace platform
