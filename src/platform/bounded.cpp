// SPDX-License-Identifier: Apache-2.0
// The bounded string, memory and formatting functions, with the contracts of
// the Windows runtime's *_s family. They are the library's own on every
// platform because the runtime mingw links (msvcrt) never calls an installed
// invalid-parameter handler, and POSIX has none.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace tervane::platform {

namespace {

// The runtime's STRUNCATE: the copy was cut to fit, as asked.
constexpr int kTruncated = 80;

InvalidParameterHandler g_handler = nullptr;

int Refuse(int error) {
  ReportInvalidParameter();
  return error;
}

std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

std::size_t BoundedLength(const ReportChar* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

// Formats into buffer with at most `limit` characters. Returns the number of
// characters written, -1 when the text was cut, -2 when the format itself
// failed.
int FormatCut(char* buffer, std::size_t size, std::size_t limit, const char* format, va_list args) {
  const int full = std::vsnprintf(buffer, size, format, args);
  if (full < 0) {
    buffer[0] = '\0';
    return -2;
  }
  if (static_cast<std::size_t>(full) <= limit) return full;
  buffer[limit] = '\0';
  return -1;
}

}  // namespace

InvalidParameterHandler SetInvalidParameterHandler(InvalidParameterHandler handler) {
  InvalidParameterHandler previous = g_handler;
  g_handler = handler;
  return previous;
}

void ReportInvalidParameter() {
  if (g_handler != nullptr) g_handler(nullptr, nullptr, nullptr, 0, 0);
}

int SnprintfS(char* buffer, std::size_t size, std::size_t count, const char* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) {
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    errno = EINVAL;
    Refuse(EINVAL);
    return -1;
  }
  const bool truncate = count == kTruncate;
  // Without _TRUNCATE the text is limited to count characters, and count
  // itself must leave room for the NUL.
  const std::size_t limit = truncate ? size - 1 : (count < size ? count : size - 1);
  va_list args;
  va_start(args, format);
  const int written = FormatCut(buffer, size, limit, format, args);
  va_end(args);
  if (written == -2) {
    errno = EINVAL;
    Refuse(EINVAL);
    return -1;
  }
  if (written == -1 && !truncate && count >= size) {
    buffer[0] = '\0';
    errno = ERANGE;
    Refuse(ERANGE);
  }
  return written < 0 ? -1 : written;
}

int SprintfS(char* buffer, std::size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) {
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    errno = EINVAL;
    Refuse(EINVAL);
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int written = FormatCut(buffer, size, size - 1, format, args);
  va_end(args);
  if (written < 0) {
    buffer[0] = '\0';
    errno = written == -1 ? ERANGE : EINVAL;
    Refuse(errno);
    return -1;
  }
  return written;
}

int StrncatS(char* destination, std::size_t size, const char* source, std::size_t count) {
  if (destination == nullptr || size == 0) return Refuse(EINVAL);
  if (source == nullptr && count != 0) {
    destination[0] = '\0';
    return Refuse(EINVAL);
  }
  const std::size_t used = BoundedLength(destination, size);
  if (used == size) {  // destination not terminated within its size
    destination[0] = '\0';
    return Refuse(EINVAL);
  }
  if (count == 0) return 0;
  const std::size_t wanted = BoundedLength(source, count == kTruncate ? size : count);
  const std::size_t room = size - 1 - used;
  if (wanted > room) {
    if (count == kTruncate) {
      std::memcpy(destination + used, source, room);
      destination[size - 1] = '\0';
      return kTruncated;
    }
    destination[0] = '\0';
    return Refuse(ERANGE);
  }
  std::memcpy(destination + used, source, wanted);
  destination[used + wanted] = '\0';
  return 0;
}

int MemcpyS(void* destination, std::size_t size, const void* source, std::size_t count) {
  if (count == 0) return 0;
  if (destination == nullptr) return Refuse(EINVAL);
  if (source == nullptr) {
    std::memset(destination, 0, size);
    return Refuse(EINVAL);
  }
  if (size < count) {
    std::memset(destination, 0, size);
    return Refuse(ERANGE);
  }
  std::memcpy(destination, source, count);
  return 0;
}

int WcsncpyS(ReportChar* destination, std::size_t size, const ReportChar* source,
             std::size_t count) {
  if (count == 0 && destination == nullptr && size == 0) return 0;
  if (destination == nullptr || size == 0) return Refuse(EINVAL);
  if (count == 0) {
    destination[0] = 0;
    return 0;
  }
  if (source == nullptr) {
    destination[0] = 0;
    return Refuse(EINVAL);
  }
  const std::size_t wanted = BoundedLength(source, count == kTruncate ? size : count);
  if (wanted >= size) {
    if (count == kTruncate) {
      std::memcpy(destination, source, (size - 1) * sizeof(ReportChar));
      destination[size - 1] = 0;
      return kTruncated;
    }
    destination[0] = 0;
    return Refuse(ERANGE);
  }
  std::memcpy(destination, source, wanted * sizeof(ReportChar));
  destination[wanted] = 0;
  return 0;
}

int WcscpyS(ReportChar* destination, std::size_t size, const ReportChar* source) {
  if (destination == nullptr || size == 0) return Refuse(EINVAL);
  if (source == nullptr) {
    destination[0] = 0;
    return Refuse(EINVAL);
  }
  const std::size_t wanted = BoundedLength(source, size);
  if (wanted == size) {
    destination[0] = 0;
    return Refuse(ERANGE);
  }
  std::memcpy(destination, source, (wanted + 1) * sizeof(ReportChar));
  return 0;
}

}  // namespace tervane::platform
