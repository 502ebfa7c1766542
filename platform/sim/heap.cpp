// The process heap: blocks from the C heap, with an account of the blocks
// each world allocated and has not released, and the allocation fault.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/heap.h"
#include "platform/sim/faults.h"
#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/status.h"

namespace sim {
namespace {

// New blocks are filled with this byte rather than left as whatever the C
// heap hands out: a reader of bytes it never wrote sees the same values on
// every run, and they are plainly not zeros.
constexpr unsigned char kFreshFill = 0xCD;

struct HeapState {
  std::mutex mutex;
  // Every live block with its size and the world that allocated it. A block
  // may outlive its world (the agent keeps some for the life of the process),
  // and releasing it later is still sound.
  struct Block {
    size_t size;
    uint64_t world;
    uint64_t owner;  // the allocating thread's ThreadSerial()
  };
  // The current world's blocks, and those of the worlds before it (moved
  // there as each world is created). Every allocation and nearly every
  // release is of the current world: its table stays small, however many
  // blocks earlier worlds left behind, so its lookups stay cheap.
  std::unordered_map<void*, Block> blocks;
  std::unordered_map<void*, Block> earlier;
  uint64_t world = 0;         // the current world's number
  uint64_t liveInWorld = 0;   // blocks of the current world not yet released
};

// Lives for the whole process, apart from any world, so that blocks can be
// released in any order with world creation and at exit.
HeapState& Heap() {
  static HeapState* const state = new HeapState;
  return *state;
}

using BlockTable = std::unordered_map<void*, HeapState::Block>;

// A live block: its table and its entry there; false when it is none.
bool FindBlock(HeapState& heap, void* block, BlockTable** table, BlockTable::iterator* entry) {
  for (BlockTable* t : {&heap.blocks, &heap.earlier}) {
    const auto it = t->find(block);
    if (it == t->end()) continue;
    *table = t;
    *entry = it;
    return true;
  }
  return false;
}

void* AllocateFresh(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) std::memset(block, kFreshFill, size == 0 ? 1 : size);
  return block;
}

void Create(const WorldOptions&) {
  HeapState& heap = Heap();
  std::lock_guard lock(heap.mutex);
  heap.earlier.merge(heap.blocks);
  heap.world++;
  heap.liveInWorld = 0;
}
void Destroy() {}

const detail::SubsystemRegistrar kRegistrar{
    {"heap", detail::kOrderHeap, &Create, &Destroy, nullptr, nullptr}};

}  // namespace

uint64_t detail::HeapBlocksOwnedBy(uint64_t owner) {
  HeapState& heap = Heap();
  std::lock_guard lock(heap.mutex);
  uint64_t count = 0;
  for (const auto& [block, entry] : heap.blocks)
    if (entry.world == heap.world && entry.owner == owner) ++count;
  return count;
}

uint64_t HeapLiveBlocks() {
  HeapState& heap = Heap();
  std::lock_guard lock(heap.mutex);
  return heap.liveInWorld;
}

}  // namespace sim

namespace plat {

void* HeapAllocate(size_t size) {
  const sim::detail::PlatformCall call("HeapAllocate");
  if (sim::detail::FaultForAllocation()) {
    LastErrorSet(kErrorNotEnoughMemory);
    return nullptr;
  }
  void* block = sim::AllocateFresh(size);
  if (block == nullptr) {
    LastErrorSet(kErrorNotEnoughMemory);
    return nullptr;
  }
  sim::HeapState& heap = sim::Heap();
  std::lock_guard lock(heap.mutex);
  heap.blocks.emplace(block, sim::HeapState::Block{size, heap.world, sim::detail::ThreadSerial()});
  heap.liveInWorld++;
  return block;
}

void* HeapResize(void* block, size_t size) {
  const sim::detail::PlatformCall call("HeapResize");
  if (block == nullptr) return HeapAllocate(size);
  sim::HeapState& heap = sim::Heap();
  std::lock_guard lock(heap.mutex);
  sim::BlockTable* table = nullptr;
  sim::BlockTable::iterator it;
  if (!sim::FindBlock(heap, block, &table, &it)) {
    // Not a live block of this heap: never hand it to the C heap.
    LastErrorSet(kErrorInvalidParameter);
    return nullptr;
  }
  if (sim::detail::FaultForAllocation()) {
    LastErrorSet(kErrorNotEnoughMemory);
    return nullptr;
  }
  // A new block and a copy rather than realloc: the old block stays valid
  // until the new one exists, and the grown part gets the fresh fill.
  void* resized = sim::AllocateFresh(size);
  if (resized == nullptr) {
    LastErrorSet(kErrorNotEnoughMemory);
    return nullptr;
  }
  const sim::HeapState::Block old = it->second;
  std::memcpy(resized, block, old.size < size ? old.size : size);
  table->erase(it);
  heap.blocks.emplace(resized, sim::HeapState::Block{size, old.world, old.owner});
  std::free(block);
  return resized;
}

void HeapRelease(void* block) {
  const sim::detail::PlatformCall call("HeapRelease");
  if (block == nullptr) return;
  sim::HeapState& heap = sim::Heap();
  {
    std::lock_guard lock(heap.mutex);
    sim::BlockTable* table = nullptr;
    sim::BlockTable::iterator it;
    if (!sim::FindBlock(heap, block, &table, &it)) {
      // A block released twice, or never allocated here: refused, so that
      // the C heap is never corrupted by it.
      LastErrorSet(kErrorInvalidParameter);
      return;
    }
    if (it->second.world == heap.world) heap.liveInWorld--;
    table->erase(it);
  }
  std::free(block);
}

}  // namespace plat
