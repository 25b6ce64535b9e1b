// The plugin built for the desktop: a shared object opened afresh for a boot.
#pragma once

#include <filesystem>
#include <string>

namespace sim {

class NativeModule {
public:
    // Opens `path` with its initial static data; throws std::runtime_error when it cannot.
    explicit NativeModule(const std::filesystem::path& path);
    ~NativeModule();
    NativeModule(const NativeModule&) = delete;
    NativeModule& operator=(const NativeModule&) = delete;

    // The address of `name`, or null when the module has no such symbol.
    void* symbol(const char* name) const;
    // The module's entry address: its start routine.
    void* entry() const;
    // The module's name from its module record.
    std::string name() const;

private:
    void* handle_;
    void* entry_ = nullptr;
};

}  // namespace sim
