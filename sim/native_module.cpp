#include "sim/native_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>

#include <stdexcept>

#include "plugin/module_info.h"

namespace sim {

NativeModule::NativeModule(const std::filesystem::path& path)
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so nothing
    // holds it loaded past this boot and the next boot starts from its initial data.
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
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

void* NativeModule::entry() const { return entry_; }

NativeModule::~NativeModule() { dlclose(handle_); }

void* NativeModule::symbol(const char* name) const { return dlsym(handle_, name); }

std::string NativeModule::name() const {
    const auto* record = static_cast<const SceModuleInfo*>(symbol("module_info"));
    return std::string(record->name, strnlen(record->name, sizeof record->name));
}

}  // namespace sim
