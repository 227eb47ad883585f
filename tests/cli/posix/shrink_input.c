/* SPDX-License-Identifier: Apache-2.0 */
// Preloaded into tervane by the input tests: the file named by
// TERVANE_TEST_SHRINK is cut to half its size the moment the program maps
// it or first reads from it, as another program truncating it then would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int g_done;

static void ShrinkIfNamed(int fd) {
  const char* name = getenv("TERVANE_TEST_SHRINK");
  struct stat opened, named;
  if (g_done || name == NULL || fd < 0 || fstat(fd, &opened) != 0 || stat(name, &named) != 0 ||
      opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
    return;
  }
  g_done = 1;
  if (truncate(name, named.st_size / 2) != 0) abort();
}

ssize_t read(int fd, void* buffer, size_t size) {
  ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  ShrinkIfNamed(fd);
  return real(fd, buffer, size);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  void* (*real)(void*, size_t, int, int, int, off_t) =
      (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
  void* mapped = real(address, size, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) ShrinkIfNamed(fd);
  return mapped;
}
