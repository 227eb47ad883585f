// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/code_ranges.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace tervane::platform {

namespace {

// Finds, once at load, the executable segments of the object that holds the library's own code and
// keeps them in g_library, which IsLibraryCode then searches; until RecordCodeRanges runs the
// count is 0 and no address matches. Record asks dladdr for the object's base, then walks the
// loaded objects with dl_iterate_phdr and keeps the first candidate base whose segments contain
// the given address. ObjectPathOf answers from dladdr alone.
struct CodeRange {
  uintptr_t begin;
  uintptr_t end;
};

// The executable segments of one loaded object; a handful at most.
struct ObjectCode {
  uintptr_t base;
  CodeRange ranges[4];
  int count;
};

ObjectCode g_library{};

int CollectSegments(dl_phdr_info* info, std::size_t, void* data) {
  auto* object = static_cast<ObjectCode*>(data);
  if (info->dlpi_addr != object->base) return 0;
  // At most four executable segments are kept; any further ones are dropped.
  for (int i = 0; i < info->dlpi_phnum && object->count < 4; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    object->ranges[object->count++] = {begin, begin + header.p_memsz};
  }
  // Returning 1 stops dl_iterate_phdr at the matching object.
  return 1;
}

void Record(const void* inside, ObjectCode* object) {
  Dl_info info{};
  if (dladdr(inside, &info) == 0) return;
  ObjectCode found{};
  // dlpi_addr is the load bias, which for a shared object is its base and
  // for a fixed-address executable is 0.
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  // An executable mapped at a fixed 0x400000 has dli_fbase 0x400000 but load bias 0, so the first
  // try finds nothing and the second matches.
  for (uintptr_t candidate : {base, uintptr_t{0}}) {
    found = ObjectCode{};
    found.base = candidate;
    dl_iterate_phdr(&CollectSegments, &found);
    for (int i = 0; i < found.count; ++i) {
      const auto at = reinterpret_cast<uintptr_t>(inside);
      if (at >= found.ranges[i].begin && at < found.ranges[i].end) {
        *object = found;
        return;
      }
    }
  }
}

bool Holds(const ObjectCode& object, uintptr_t address) {
  for (int i = 0; i < object.count; ++i) {
    if (address >= object.ranges[i].begin && address < object.ranges[i].end) return true;
  }
  return false;
}

}  // namespace

void RecordCodeRanges() { Record(reinterpret_cast<const void*>(&RecordCodeRanges), &g_library); }

bool IsLibraryCode(uintptr_t address) { return Holds(g_library, address); }

const char* ObjectPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fname;
}

}  // namespace tervane::platform
