#include "base/thread_objects.h"

#include <cstdlib>

namespace {

struct kept {
  void (*destroy)(void*) = nullptr;
  void* object = nullptr;
};
// Few kinds of object are kept: room for all of them, trivially destroyed.
constexpr int kKeptMax = 16;
constinit thread_local kept kept_objects[kKeptMax];
constinit thread_local int kept_count = 0;

}  // namespace

namespace thread_objects_detail {

void keep(void (*destroy)(void*), void* object) {
  if (kept_count == kKeptMax) std::abort();  // a kind more than there is room for
  kept_objects[kept_count++] = {destroy, object};
}

}  // namespace thread_objects_detail

void end_thread_objects() {
  while (kept_count > 0) {
    const kept k = kept_objects[--kept_count];
    k.destroy(k.object);
  }
}
