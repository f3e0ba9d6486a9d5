// The last occurrence of a byte in a block: memrchr where the C library has
// it (glibc, the BSDs), a backward loop where it has not (MinGW on Windows).
#pragma once

#include <cstddef>
#include <cstring>

// The address of the last byte equal to `c` in [p, p + n), or nullptr.
inline const void* last_byte(const void* p, int c, size_t n) {
#if defined(_WIN32)
  const unsigned char* s = static_cast<const unsigned char*>(p);
  while (n > 0) {
    if (s[--n] == static_cast<unsigned char>(c)) return s + n;
  }
  return nullptr;
#else
  return memrchr(p, c, n);
#endif
}
