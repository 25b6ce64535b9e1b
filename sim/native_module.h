// The plugin built for the desktop: a shared object opened afresh for a boot,
// whose code runs directly on the simulated threads.
#pragma once

#include <string>

#include "sim/hosted_module.h"
#include "sim/module_image.h"

namespace sim {

class Memory;

class NativeModule final : public HostedModule {
public:
    // Opens the desktop build `image` with its initial static data, from its
    // file; throws std::runtime_error when it cannot. `memory` turns the
    // start thread's argument address into a host pointer.
    NativeModule(const ModuleImage& image, Memory& memory);
    ~NativeModule() override;
    NativeModule(const NativeModule&) = delete;
    NativeModule& operator=(const NativeModule&) = delete;

    // The module's name from its module record.
    std::string name() const;

    // As on the console, the start routine is the module_start export of the
    // record's system library, else the executable's entry address; the
    // record names no start thread of its own.
    ThreadBody start_body() override;
    std::optional<StartThreadShape> start_thread_shape() const override { return std::nullopt; }
    // The module_stop export of the record's system library; empty when the
    // module exports none.
    std::function<int()> stop_routine() override;
    void* symbol(const char* name) const override;
    void* native_function(const char* name) const override { return symbol(name); }
    // Desktop code has no console addresses: nothing, and call() refuses.
    std::optional<std::uint32_t> address(const char*) const override { return std::nullopt; }
    std::uint32_t call(const char* name, std::span<const std::uint32_t> args) override;
    // A fault in desktop code ends the program; nothing is ever reported here.
    std::vector<std::string> faults() const override { return {}; }

private:
    Memory& memory_;
    void* handle_;
    void* start_ = nullptr;
    void* stop_ = nullptr;
};

}  // namespace sim
