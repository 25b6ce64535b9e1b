#include "sim/native_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>

#include <stdexcept>

#include "kernel/kernel.h"
#include "kernel/module_record.h"
#include "sim/memory.h"

namespace sim {

NativeModule::NativeModule(const std::filesystem::path& path, Memory& memory)
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so nothing
    // holds it loaded past this boot and the next boot starts from its initial data.
    : memory_(memory), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("cannot open module: ") + dlerror());
    }
    if (symbol("module_info") == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("not a module: " + path.string() + " has no module record");
    }
    // As on the console, the start routine is the executable's entry address.
    Elf64_Ehdr header{};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    link_map* map = nullptr;
    if (!file || header.e_entry == 0 || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0) {
        dlclose(handle_);
        throw std::runtime_error("not a module: " + path.string() + " has no entry address");
    }
    entry_ = reinterpret_cast<void*>(map->l_addr + header.e_entry);
}

NativeModule::~NativeModule() { dlclose(handle_); }

void* NativeModule::symbol(const char* name) const { return dlsym(handle_, name); }

std::string NativeModule::name() const {
    const auto* record = static_cast<const SceModuleInfo*>(symbol("module_info"));
    return std::string(record->name, strnlen(record->name, sizeof record->name));
}

ThreadBody NativeModule::start_body() {
    const auto entry = reinterpret_cast<SceKernelThreadEntry>(entry_);
    return [this, entry](std::uint32_t arglen, std::uint32_t argp) {
        return entry(arglen, argp != 0 ? memory_.host(argp, arglen) : nullptr);
    };
}

bool NativeModule::has_stop_routine() const { return symbol("plugin_stop") != nullptr; }

std::function<int()> NativeModule::stop_routine() {
    const auto routine = reinterpret_cast<int (*)()>(symbol("plugin_stop"));
    if (routine == nullptr) {
        throw std::logic_error("the loaded module has no stop routine");
    }
    return routine;
}

std::uint32_t NativeModule::call(const char* name, std::span<const std::uint32_t>) {
    throw std::logic_error(std::string("the console module has no known function ") + name +
                           ": the desktop module's functions are called directly");
}

}  // namespace sim
