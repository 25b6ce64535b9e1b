// SysMemForKernel: kernel memory blocks, over Memory.
#include "sim/console.h"

namespace sim {

std::int32_t Console::alloc_partition_memory(int partition, const char* name, int type, std::uint32_t size,
                                             std::uint32_t address) {
    Call call{Service::sceKernelAllocPartitionMemory,
              {TraceArg::integer(partition), TraceArg::string(name), TraceArg::integer(type), TraceArg::count(size),
               TraceArg::hex(address)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const std::int32_t id = memory_.allocate(partition, name, type, size, address);
    record_call(std::move(call), id);
    return id;
}

std::uint32_t Console::get_block_head_addr(std::int32_t block) {
    Call call{Service::sceKernelGetBlockHeadAddr, {TraceArg::hex(static_cast<std::uint32_t>(block))}};
    // The kernel has no error result here: a block it cannot find has address 0.
    if (planned_failure(call, 0)) {
        return 0;
    }
    const std::uint32_t address = memory_.block_head(block);
    record_call(std::move(call), address);
    return address;
}

int Console::free_partition_memory(std::int32_t block) {
    Call call{Service::sceKernelFreePartitionMemory, {TraceArg::hex(static_cast<std::uint32_t>(block))}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const int result = memory_.free(block);
    record_call(std::move(call), result);
    return result;
}

std::int32_t Console::partition_max_free_mem_size(int partition) {
    Call call{Service::sceKernelPartitionMaxFreeMemSize, {TraceArg::integer(partition)}};
    if (auto failure = planned_failure(call)) {
        return *failure;
    }
    const std::int32_t result = memory_.largest_free(partition);
    record_call(std::move(call), result);
    return result;
}

}  // namespace sim
