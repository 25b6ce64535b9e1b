#include "sim/native_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <stdexcept>

#include "kernel/kernel.h"
#include "kernel/module_record.h"
#include "sim/memory.h"

namespace sim {

namespace {

struct SyslibRoutines {
    void* start = nullptr;
    void* stop = nullptr;
};

// The start and stop routines the record's system library exports, found as
// the console's module manager finds them: the export entries walked by
// their length, the unnamed one searched by NID. On the desktop the
// addresses follow the NIDs at pointer alignment.
SyslibRoutines syslib_routines(const SceModuleInfo& record) {
    SyslibRoutines found;
    const auto* at = static_cast<const std::uint8_t*>(record.exports_start);
    const auto* end = static_cast<const std::uint8_t*>(record.exports_end);
    while (at != nullptr && at < end) {
        const auto& entry = *reinterpret_cast<const SceLibraryEntry*>(at);
        if (entry.length_words == 0) {
            break;  // the rest of the table cannot be walked
        }
        if (entry.name == nullptr) {
            const std::size_t total = std::size_t{entry.function_count} + entry.variable_count;
            const auto* nids = static_cast<const std::uint32_t*>(entry.table);
            const std::size_t nid_bytes = (4 * total + alignof(void*) - 1) / alignof(void*) * alignof(void*);
            const auto* addresses =
                reinterpret_cast<void* const*>(static_cast<const std::uint8_t*>(entry.table) + nid_bytes);
            for (std::size_t i = 0; i < entry.function_count; ++i) {
                if (nids[i] == psp::syslib::kModuleStart) {
                    found.start = addresses[i];
                } else if (nids[i] == psp::syslib::kModuleStop) {
                    found.stop = addresses[i];
                }
            }
        }
        at += 4 * std::size_t{entry.length_words};
    }
    return found;
}

}  // namespace

NativeModule::NativeModule(const ModuleImage& image, Memory& memory)
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so nothing
    // holds it loaded past this boot and the next boot starts from its initial data.
    // An image without a file is not opened: dlopen("") would hand back the program itself.
    : memory_(memory), handle_(image.path.empty() ? nullptr : dlopen(image.path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    const std::filesystem::path& path = image.path;
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string("cannot open module: ") +
                                 (path.empty() ? "a desktop build opens from its file, and this image has none" : dlerror()));
    }
    const auto* record = static_cast<const SceModuleInfo*>(symbol("module_info"));
    if (record == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("not a module: " + path.string() + " has no module record");
    }
    const SyslibRoutines exported = syslib_routines(*record);
    stop_ = exported.stop;
    if (exported.start != nullptr) {
        start_ = exported.start;
        return;
    }
    // As on the console, a module that exports no start routine starts at its entry address.
    Elf64_Ehdr header{};
    const bool has_header = image.bytes.size() >= sizeof header;
    if (has_header) {
        std::memcpy(&header, image.bytes.data(), sizeof header);
    }
    link_map* map = nullptr;
    if (!has_header || header.e_entry == 0 || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0) {
        dlclose(handle_);
        throw std::runtime_error("not a module: " + path.string() + " has no entry address");
    }
    start_ = reinterpret_cast<void*>(map->l_addr + header.e_entry);
}

NativeModule::~NativeModule() { dlclose(handle_); }

void* NativeModule::symbol(const char* name) const { return dlsym(handle_, name); }

std::string NativeModule::name() const {
    const auto* record = static_cast<const SceModuleInfo*>(symbol("module_info"));
    return std::string(record->name, strnlen(record->name, sizeof record->name));
}

ThreadBody NativeModule::start_body() {
    const auto entry = reinterpret_cast<SceKernelThreadEntry>(start_);
    return [this, entry](std::uint32_t arglen, std::uint32_t argp) {
        return entry(arglen, argp != 0 ? memory_.host(argp, arglen) : nullptr);
    };
}

std::function<int()> NativeModule::stop_routine() {
    if (stop_ == nullptr) {
        return {};
    }
    return reinterpret_cast<int (*)()>(stop_);
}

std::uint32_t NativeModule::call(const char* name, std::span<const std::uint32_t>) {
    throw std::logic_error(std::string("the console module has no known function ") + name +
                           ": the desktop module's functions are called directly");
}

}  // namespace sim
