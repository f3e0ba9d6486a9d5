// Objects a thread keeps from one file to the next (buffers, tables, its
// copies of the patterns), made on the thread's first use. They are not
// thread_local objects with destructors: the MinGW runtime may free a
// thread's storage before it runs those at the thread's end, and the heap
// is then corrupted. Every thread the run starts calls end_thread_objects()
// as its last step; the main thread's last as long as the process.
#pragma once

#include <memory>

namespace thread_objects_detail {

// Takes `object` for end_thread_objects(), which calls `destroy(object)`.
void keep(void (*destroy)(void*), void* object);

}  // namespace thread_objects_detail

// This thread's T, made on first use. `Tag` keeps apart two objects of one
// type that different places keep.
template <typename T, typename Tag = T>
T& thread_object() {
  constinit thread_local T* object = nullptr;
  if (!object) {
    std::unique_ptr<T> made = std::make_unique<T>();
    object = made.get();
    thread_objects_detail::keep(
        [](void* p) {
          std::unique_ptr<T> gone(static_cast<T*>(p));
          object = nullptr;
        },
        made.release());
  }
  return *object;
}

// Destroys this thread's objects, the last made first.
void end_thread_objects();
