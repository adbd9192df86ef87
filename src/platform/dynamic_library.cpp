#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {
namespace {

// dlerror() keeps one message per thread, but the text it returns may be
// overwritten by any later dl* call of the same thread: take a copy at once.
std::string last_dl_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

util::Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return util::fail(last_dl_error("dlopen failed"));
    return DynamicLibrary(handle);
}

util::Result<void*> DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return util::fail("dlsym failed");
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) return util::fail(last_dl_error("dlsym failed"));
    return address;
}

void* DynamicLibrary::find_symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    dlerror();
    return address;
}

}  // namespace platform
