// Buffer probes for POSIX. They ask the kernel about the mappings that cover
// the range, never touching the range itself: the cost is one query per
// mapping the range spans, whatever its length.
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace tervane::platform {

namespace {

enum Access : unsigned { kRead = 1, kWrite = 2 };

// The PROCMAP_QUERY ioctl on /proc/self/maps (Linux 6.11 and later) answers
// for one address at a time. Declared here because older kernel headers lack it.
struct ProcmapQuery {
  uint64_t size;
  uint64_t query_flags;
  uint64_t query_addr;
  uint64_t vma_start;
  uint64_t vma_end;
  uint64_t vma_flags;
  uint64_t vma_page_size;
  uint64_t vma_offset;
  uint64_t inode;
  uint32_t dev_major;
  uint32_t dev_minor;
  uint32_t vma_name_size;
  uint32_t build_id_size;
  uint64_t vma_name_addr;
  uint64_t build_id_addr;
};
constexpr unsigned long kProcmapQuery = _IOWR('f', 17, ProcmapQuery);
constexpr uint64_t kVmaReadable = 1;
constexpr uint64_t kVmaWritable = 2;

enum class Verdict { kGood, kBad, kUnsupported };

Verdict QueryByIoctl(int maps, uintptr_t begin, uintptr_t end, unsigned access) {
  for (uintptr_t at = begin; at < end;) {
    ProcmapQuery query{};
    query.size = sizeof query;
    query.query_addr = at;
    if (ioctl(maps, kProcmapQuery, &query) != 0) {
      if (errno == ENOENT) return Verdict::kBad;
      return Verdict::kUnsupported;
    }
    if (query.vma_start > at) return Verdict::kBad;
    if ((access & kRead) != 0 && (query.vma_flags & kVmaReadable) == 0) return Verdict::kBad;
    if ((access & kWrite) != 0 && (query.vma_flags & kVmaWritable) == 0) return Verdict::kBad;
    at = static_cast<uintptr_t>(query.vma_end);
  }
  return Verdict::kGood;
}

// Fallback for kernels without the ioctl: walk the text of /proc/self/maps,
// which lists mappings in address order.
bool QueryByText(int maps, uintptr_t begin, uintptr_t end, unsigned access) {
  char chunk[4096];
  char line[512];
  std::size_t lineLength = 0;
  uintptr_t covered = begin;
  ssize_t got;
  while ((got = read(maps, chunk, sizeof chunk)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] != '\n') {
        if (lineLength + 1 < sizeof line) line[lineLength++] = chunk[i];
        continue;
      }
      line[lineLength] = '\0';
      lineLength = 0;
      char* cursor = nullptr;
      const uintptr_t from = std::strtoull(line, &cursor, 16);
      if (cursor == nullptr || *cursor != '-') continue;
      const uintptr_t to = std::strtoull(cursor + 1, &cursor, 16);
      if (to <= covered) continue;
      if (from > covered) return false;  // a hole in the range
      const char* perms = cursor + 1;
      if ((access & kRead) != 0 && perms[0] != 'r') return false;
      if ((access & kWrite) != 0 && perms[1] != 'w') return false;
      covered = to;
      if (covered >= end) return true;
    }
  }
  return false;
}

// /proc/self/maps stays open between probes: opening it costs more than the
// queries. The descriptor is still the host's to close or reuse, so a query
// that fails on a descriptor that has answered before is retried once on a
// fresh one. A forked child drops the parent's, which describes the parent.
class MapsFile {
 public:
  ~MapsFile() {
    if (m_fd >= 0) close(m_fd);
  }

  int Descriptor() {
    if (m_fd < 0) {
      m_fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
      m_answered = false;
      if (!m_forkHandlerSet) m_forkHandlerSet = pthread_atfork(nullptr, nullptr, &AfterFork) == 0;
    }
    return m_fd;
  }

  // The descriptor no longer refers to our maps file; it may now be the
  // host's, so it is left open.
  void Abandon() { m_fd = -1; }

  bool m_answered = false;

 private:
  static void AfterFork();

  int m_fd = -1;
  bool m_forkHandlerSet = false;
};

MapsFile g_maps;
pthread_mutex_t g_mapsMutex = PTHREAD_MUTEX_INITIALIZER;

void MapsFile::AfterFork() {
  if (g_maps.m_fd >= 0) close(g_maps.m_fd);
  g_maps.m_fd = -1;
}

bool IsStillMapsFile(int maps) {
  struct stat info;
  char link[64];
  char target[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", maps);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || fstat(maps, &info) != 0) return false;
  target[n] = '\0';
  return std::strncmp(target, "/proc/", 6) == 0 && std::strstr(target, "/maps") != nullptr;
}

Verdict Query(uintptr_t begin, uintptr_t end, unsigned access) {
  int maps = g_maps.Descriptor();
  if (maps < 0) return Verdict::kBad;
  Verdict verdict = QueryByIoctl(maps, begin, end, access);
  if (verdict == Verdict::kUnsupported && g_maps.m_answered) {
    g_maps.Abandon();
    maps = g_maps.Descriptor();
    if (maps < 0) return Verdict::kBad;
    verdict = QueryByIoctl(maps, begin, end, access);
  }
  if (verdict != Verdict::kUnsupported) {
    g_maps.m_answered = true;
    return verdict;
  }
  // A kernel without the query: read the text, on a descriptor known to be ours.
  if (!IsStillMapsFile(maps)) {
    g_maps.Abandon();
    maps = g_maps.Descriptor();
    if (maps < 0) return Verdict::kBad;
  }
  if (lseek(maps, 0, SEEK_SET) != 0) return Verdict::kBad;
  return QueryByText(maps, begin, end, access) ? Verdict::kGood : Verdict::kBad;
}

bool IsBadRange(const void* address, std::size_t size, unsigned access) {
  if (size == 0) return false;
  const auto begin = reinterpret_cast<uintptr_t>(address);
  if (begin == 0 || begin + size < begin) return true;

  pthread_mutex_lock(&g_mapsMutex);
  const Verdict verdict = Query(begin, begin + size, access);
  pthread_mutex_unlock(&g_mapsMutex);
  return verdict != Verdict::kGood;
}

}  // namespace

bool IsBadReadPtr(const void* address, std::size_t size) {
  return IsBadRange(address, size, kRead);
}

bool IsBadWritePtr(void* address, std::size_t size) { return IsBadRange(address, size, kWrite); }

}  // namespace tervane::platform
