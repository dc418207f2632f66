#pragma once
// A shared library loaded at run time. The handle is owned: the destructor
// (or Close) unloads it. Open goes through the system's library search, so a
// bare file name is found via LD_LIBRARY_PATH, the loader cache and the
// default folders.
#include <string>

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;

    // Loads the library (closing one held before); false when it cannot be loaded.
    bool Open(const char* name);
    // The loader's reason for the last Open that failed ("" after one that
    // succeeded).
    const std::string& LoadError() const { return loadError; }
    void Close();
    bool IsOpen() const { return handle != nullptr; }
    // Gives the loaded library up to the process: it stays loaded until the
    // process ends and this object no longer holds it.
    void KeepLoaded() { handle = nullptr; }

    // The address of an exported symbol; null when the library is not open
    // or does not export it.
    void* Symbol(const char* name) const;

    // An exported function bound to a typed pointer; false (and fn null)
    // when it is missing.
    template <typename Fn>
    bool Bind(const char* name, Fn*& fn) const
    {
        fn = reinterpret_cast<Fn*>(Symbol(name));
        return fn != nullptr;
    }

private:
    void* handle = nullptr;
    std::string loadError;
};
