#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

SharedLibrary::~SharedLibrary()
{
    Close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle(std::exchange(other.handle, nullptr))
{}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

bool SharedLibrary::Open(const char* name)
{
    Close();
    if (name == nullptr || name[0] == '\0')
        return false;
    // RTLD_NOW: a library with unresolved symbols fails here, not later in
    // the middle of a call. RTLD_LOCAL keeps its symbols out of the way of
    // anything loaded afterwards.
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    const char* why = handle == nullptr ? dlerror() : nullptr;
    loadError = why != nullptr ? why : "";
    return handle != nullptr;
}

void SharedLibrary::Close()
{
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    }
}

void* SharedLibrary::Symbol(const char* name) const
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return dlsym(handle, name);
}
