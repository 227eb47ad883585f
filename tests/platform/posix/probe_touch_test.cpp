// SPDX-License-Identifier: Apache-2.0
// The POSIX probes touch the range: a file mapping that runs past the end of
// its file is readable and writable only up to the file's last page, and a
// good range, or a whole call on good buffers, costs no system call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/guarded_buffer.h"
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// A shared mapping of two pages over a file of one page: touching the second
// page raises SIGBUS.
class FileMappingPastItsEnd {
 public:
  FileMappingPastItsEnd() {
    char name[] = "/tmp/tervane-probe-XXXXXX";
    m_fd = mkstemp(name);
    if (m_fd < 0) std::abort();
    unlink(name);
    m_page = PageSize();
    const std::vector<uint8_t> content(m_page, 0x5A);
    if (write(m_fd, content.data(), m_page) != static_cast<ssize_t>(m_page)) std::abort();
    void* at = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (at == MAP_FAILED) std::abort();
    m_data = static_cast<uint8_t*>(at);
  }
  ~FileMappingPastItsEnd() {
    munmap(m_data, 2 * m_page);
    close(m_fd);
  }
  uint8_t* data() const { return m_data; }
  std::size_t page() const { return m_page; }
  // The file's bytes, read with read(), not through the mapping.
  std::vector<uint8_t> FileContent() const {
    std::vector<uint8_t> content(m_page);
    if (pread(m_fd, content.data(), m_page, 0) != static_cast<ssize_t>(m_page)) std::abort();
    return content;
  }

 private:
  int m_fd;
  std::size_t m_page;
  uint8_t* m_data;
};

TEST(ProbeTouch, FileMappingIsGoodOnlyUpToTheFilesEnd) {
  FileMappingPastItsEnd file;
  const std::size_t page = file.page();
  uint8_t* data = file.data();
  const struct {
    const char* what;
    uint8_t* address;
    std::size_t size;
    bool good;
  } cases[] = {
      {"the file's page", data, page, true},
      {"its last byte", data + page - 1, 1, true},
      {"one byte past the file", data, page + 1, false},
      {"both pages", data, 2 * page, false},
      {"the page past the file", data + page, page, false},
      {"one byte of it", data + 2 * page - 1, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsBadReadPtr(c.address, c.size), !c.good) << c.what;
    EXPECT_EQ(platform::IsBadWritePtr(c.address, c.size), !c.good) << c.what;
  }
  EXPECT_EQ(file.FileContent(), std::vector<uint8_t>(page, 0x5A)) << "the probes changed nothing";
}

// Calls over such a mapping are refused by their probes with nothing
// written, to the buffer or to the file.
TEST(ProbeTouch, CallsOverAFileMappingPastItsEndWriteNothing) {
  FileMappingPastItsEnd file;
  const std::size_t page = file.page();
  uint8_t* data = file.data();
  const std::vector<uint8_t> content = file.FileContent();

  unsigned char iv[16];
  EXPECT_EQ(::encrypt(data, 4, 4, iv, "sixteen byte key", static_cast<uint32_t>(2 * page)), 0);
  EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);
  EXPECT_EQ(::decrypt(data, 4, 4, iv, "sixteen byte key", static_cast<uint32_t>(2 * page)), 0);
  EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);

  // Digest outputs that straddle the file's end.
  const uint8_t source[3] = {'a', 'b', 'c'};
  EXPECT_EQ(::sha1hash(source, data + page - 8, 3), 0);
  EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
  EXPECT_EQ(::md5digest(source, reinterpret_cast<char*>(data + page - 16), 3), 0);
  EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
  EXPECT_EQ(::sha512hash(source, data + page - 16, 3), 0);
  EXPECT_EQ(::sha512digest(source, reinterpret_cast<char*>(data + page - 8), 3), 0);
  // A source that runs past it.
  unsigned char out[64];
  EXPECT_EQ(::sha1hash(data, out, static_cast<uint32_t>(page + 1)), 0);
  EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);

  EXPECT_EQ(file.FileContent(), content);
  EXPECT_EQ(std::memcmp(data, content.data(), page), 0);
}

// In strict seccomp mode a thread may only read, write, exit and return from
// a signal handler; any other system call kills it. A child that has made
// its first call (which asks for its signal mask) and then enters that mode
// shows that probes and whole calls make no system call, good or bad.
TEST(ProbeTouch, NoSystemCallOnGoodRangesAndCalls) {
  GuardedBuffer buffer(4 * PageSize());
  GuardedBuffer bad(16);
  bad.Protect(Access::kNone);
  char text[129];
  unsigned char warmData[16] = {};
  unsigned char warmIv[16] = {};
  // The first calls make the engines and ask for the thread's mask.
  ASSERT_EQ(::md5digest("warm", text, 4), 1);
  ASSERT_EQ(::sha512digest("warm", text, 4), 1);
  ASSERT_EQ(::decrypt(warmData, 4, 4, warmIv, "sixteen byte key", 16), 1);
  const pid_t child = fork();
  if (child == 0) {
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 70);
    int failures = 0;
    uint8_t* data = buffer.data();
    const uint32_t size = static_cast<uint32_t>(buffer.size());
    failures += platform::IsBadReadPtr(data, size) ? 1 : 0;
    failures += platform::IsBadWritePtr(data, size) ? 1 : 0;
    failures += platform::IsBadReadPtr(bad.data(), 1) ? 0 : 1;  // a fault and sigreturn only
    failures += ::md5digest(data, text, size) == 1 ? 0 : 1;
    failures += ::sha1digest(data, text, size) == 1 ? 0 : 1;
    failures += ::sha512digest(data, text, size) == 1 ? 0 : 1;
    failures += ::md5digest(bad.data(), text, 16) == 0 ? 0 : 1;
    unsigned char iv[16];
    failures += ::decrypt(data, 4, 4, iv, "sixteen byte key", size) == 1 ? 0 : 1;
    syscall(SYS_exit, failures);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tervane::test
