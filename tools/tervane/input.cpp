// SPDX-License-Identifier: Apache-2.0
#include "input.h"

#include <new>

namespace tervane::cli {

namespace {
// Each stream read asks for this many bytes, 65536, and the buffer grows by as much first. For a
// 100000-byte pipe the steps are 65536 bytes, then 34464 more (buffer trimmed to 100000), then one
// last read of 0 that ends the loop.
constexpr std::size_t kChunk = 1 << 16;
// One read call asks for at most this much, which every platform's read
// count holds.
constexpr std::size_t kMaxRead = 1 << 30;
}  // namespace

InputBytes::~InputBytes() { UnmapFile(&m_view); }

// Failure of the one open sets m_openFailed, which tells a caller that the open failed rather than
// a read. A regular file is checked against limit before any memory is taken. A stream is checked
// while it is read.
InputBytes::Outcome InputBytes::Open(const std::string& name, uint64_t limit, Access access,
                                     std::string* error) {
  if (!m_file.Open(name, error)) {
    m_openFailed = true;
    return Outcome::kFailed;
  }
  // A regular file that shows 0 bytes may still hold some (files of /proc):
  // read like a pipe.
  if (!m_file.regular() || m_file.size() == 0) return ReadStream(limit, error);
  m_size = m_file.size();
  // Here the size came from the open, so sizeKnown() stays true and size() reports how large the
  // refused file is.
  if (m_size > limit) return Outcome::kTooLarge;
  if (access == Access::kCopy) return ReadRegular(error);
  if (!m_file.Map(&m_view, error)) return Outcome::kFailed;
  return Outcome::kOk;
}

// Read rather than mapped: the bytes are copied anyway, and a read of a
// file truncated meanwhile ends early instead of faulting. The size must
// still be the one found at opening, or the file changed under us.
InputBytes::Outcome InputBytes::ReadRegular(std::string* error) {
  const auto size = static_cast<std::size_t>(m_size);
  try {
    // The reserve adds kMaxSpare bytes beyond the file so that TakeBytes can append up to that
    // many spare bytes without a new allocation.
    m_read.reserve(size + kMaxSpare);
    m_read.resize(size);
  } catch (const std::bad_alloc&) {
    *error = "out of memory for a buffer of " + std::to_string(m_size) + " bytes";
    return Outcome::kFailed;
  }
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    // No single request exceeds kMaxRead (1 GiB). A 3 GiB file therefore takes at least three
    // reads.
    const std::size_t want = size - done < kMaxRead ? size - done : kMaxRead;
    if (!m_file.Read(m_read.data() + done, want, &got, error)) return Outcome::kFailed;
    // A read of 0 before size bytes arrive means the file was cut short. Leaving the loop makes
    // done < size, which is reported below as a change.
    if (got == 0) break;
    done += got;
  }
  unsigned char extra = 0;
  std::size_t more = 0;
  // This extra 1-byte read is tried only once all size bytes are in. If it returns a byte, the
  // file grew after opening.
  if (done == size && !m_file.Read(&extra, 1, &more, error)) return Outcome::kFailed;
  if (done != size || more != 0) {
    *error = ChangedText();
    return Outcome::kFailed;
  }
  return Outcome::kOk;
}

// Memory never passes limit plus one kChunk, because the limit is checked after every read and
// before the end test.
InputBytes::Outcome InputBytes::ReadStream(uint64_t limit, std::string* error) {
  try {
    for (;;) {
      const std::size_t used = m_read.size();
      m_read.resize(used + kChunk);
      std::size_t got = 0;
      if (!m_file.Read(m_read.data() + used, kChunk, &got, error)) {
        m_read.clear();
        return Outcome::kFailed;
      }
      m_read.resize(used + got);
      // A refused stream frees its memory and clears m_sizeKnown, since its true size was never
      // reached.
      if (m_read.size() > limit) {
        m_size = 0;
        m_sizeKnown = false;
        m_read.clear();
        m_read.shrink_to_fit();
        return Outcome::kTooLarge;
      }
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory after " + std::to_string(m_read.size()) + " bytes";
    m_read.clear();
    m_read.shrink_to_fit();
    return Outcome::kFailed;
  }
  m_size = m_read.size();
  // kEmpty comes only from this path, which also takes regular files showing 0 bytes, so an empty
  // file of /proc gives kEmpty.
  return m_size == 0 ? Outcome::kEmpty : Outcome::kOk;
}

const unsigned char* InputBytes::data() const {
  // Mapped bytes take precedence; otherwise the bytes are the copied or streamed buffer.
  return m_view.data != nullptr ? m_view.data : m_read.data();
}

bool InputBytes::ChangedSinceOpened() const {
  uint64_t now = 0;
  // This is false for copied or streamed input, and when the current size cannot be found.
  return m_view.data != nullptr && m_file.CurrentSize(&now) && now != m_view.size;
}

// The swap leaves this object with an empty buffer. resize zero-fills the spare bytes. Closing the
// file lets OUT replace the same file on Windows.
std::vector<unsigned char> InputBytes::TakeBytes(std::size_t spare) {
  std::vector<unsigned char> bytes;
  bytes.swap(m_read);
  bytes.resize(bytes.size() + spare);
  m_size = 0;
  m_file.Close();
  return bytes;
}

bool InputStream::Open(const std::string& name, std::string* error) {
  return m_file.Open(name, error);
}

bool InputStream::Read(unsigned char* buffer, std::size_t size, std::size_t* got,
                       std::string* error) {
  std::size_t done = 0;
  // Short reads are joined until size bytes arrive or the input ends, so fewer than size bytes
  // means the end.
  while (done < size) {
    std::size_t n = 0;
    const std::size_t want = size - done < kMaxRead ? size - done : kMaxRead;
    if (!m_file.Read(buffer + done, want, &n, error)) return false;
    if (n == 0) break;
    done += n;
  }
  // The running total feeds bytesRead() for progress.
  m_read += done;
  *got = done;
  return true;
}

bool InputStream::Unchanged(std::string* error) const {
  uint64_t now = 0;
  // Non-regular input, or a size that cannot be found now, counts as unchanged. Only a found and
  // different size fails.
  if (!m_file.regular() || !m_file.CurrentSize(&now) || now == m_file.size()) return true;
  *error = ChangedText();
  return false;
}

std::string DisplayName(const std::string& name) { return name == "-" ? "standard input" : name; }

std::string ChangedText() { return "the file changed size while it was being read"; }

}  // namespace tervane::cli
