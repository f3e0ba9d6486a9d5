// Fault injection for the tests. A build with QUOB_FAULT_INJECTION (the
// test binary quob_faults, never the shipped quob) fails one chosen system
// call: the plan comes from the environment variable QUOB_FAULT as
// "kind:n:error", the n-th call of that kind (counting from 1) failing with
// the error. Kinds: open read write close rename link chmod chown dirread
// stat unlink, tmpfile (an open that asks for an unnamed file, which
// also counts as an open) and noreplace (a rename that may not replace,
// which also counts as a rename). Errors: EIO ENOSPC EACCES EPERM EINTR
// EOPNOTSUPP EINVAL,
// or "short" (read and write: the call moves fewer bytes than asked), or
// "short,ERROR" (a short call, and the next call of the kind fails with
// ERROR). n may be "*": every call of the kind fails. A plan may hold
// several faults separated by ';'. When QUOB_FAULT_LOG names a file, a line
// is appended to it when a fault with a number strikes, so that a test
// knows whether the run reached the call.
//
// For the tests of races, the same build runs a program at the exact moment
// before a call: QUOB_BEFORE as "kind:n:name" picks the n-th call of the
// kind (open, stat, rename or link) whose name (the path handed to the
// call; for rename and link the new name) is exactly `name`, and
// QUOB_BEFORE_RUN is the shell command run, to its end, just before it.
// For read, the n-th read of a descriptor that an open of exactly `name`
// gave: a point in the middle of reading that file (after its open, which
// took its version, with n = 1; after its last bytes, with the read that
// finds its end).
//
// In the shipped build inject_fault is a constant false, before_call does
// nothing, and every call site compiles to the plain system call.
#pragma once

#include <cstddef>
#include <cstdio>

enum class sys_call {
  open, read, write, close, rename, link, chmod, chown, dirread, stat, unlink, tmpfile, noreplace
};

#ifdef QUOB_FAULT_INJECTION
// Whether the coming call of `kind` is to fail; errno then holds the error.
// For a call that moves `*length` bytes, a short plan lowers `*length`
// instead and returns false.
bool inject_fault(sys_call kind, size_t* length = nullptr);
// A stdio stream that writes `path` (created or emptied) whose writes and
// close pass the seam, so that the verbose file can fail as well.
FILE* open_stream_through_seam(const char* path);
// The descriptor of such a stream, or -1 for any other.
int seam_stream_descriptor(FILE* stream);
// Runs QUOB_BEFORE_RUN when this call is the one QUOB_BEFORE names.
void before_call(sys_call kind, const char* name);
// The reads of a descriptor: opened under `name`, read, closed.
void note_opened(int fd, const char* name);
void before_read(int fd);
void note_closed(int fd);
#else
constexpr bool inject_fault(sys_call, size_t* = nullptr) { return false; }
constexpr void before_call(sys_call, const char*) {}
constexpr void note_opened(int, const char*) {}
constexpr void before_read(int) {}
constexpr void note_closed(int) {}
#endif
