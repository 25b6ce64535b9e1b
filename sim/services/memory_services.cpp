// SysMemForKernel: kernel memory blocks, over Memory.
#include "sim/services/boundary.h"

namespace sim {

std::int32_t Console::alloc_partition_memory(int partition, const char* name, int type, std::uint32_t size,
                                             std::uint32_t address) {
    return serve<Service::sceKernelAllocPartitionMemory>(
        [&](ServedCall&) { return memory_.allocate(partition, name, type, size, address, scheduler_->current_id()); }, partition, name, type,
        size, address);
}

// The kernel has no error result here: a block it cannot find has address 0.
std::uint32_t Console::get_block_head_addr(std::int32_t block) {
    return serve<Service::sceKernelGetBlockHeadAddr>([&](ServedCall&) { return memory_.block_head(block); }, block);
}

int Console::free_partition_memory(std::int32_t block) {
    return serve<Service::sceKernelFreePartitionMemory>([&](ServedCall&) { return memory_.free(block); }, block);
}

std::int32_t Console::partition_max_free_mem_size(int partition) {
    return serve<Service::sceKernelPartitionMaxFreeMemSize>(
        [&](ServedCall&) { return memory_.largest_free(partition); }, partition);
}

}  // namespace sim
