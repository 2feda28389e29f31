// Mapped views of files (read-only) and the guard that turns a failed page read into an
// error return.
#include "platform/win32/internal.h"

#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

const u8* MapView(Handle file, u64 offset, std::size_t length) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) == 0) {
    SetErrorFromSystem();
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const u64 fileSize = static_cast<u64>(size.QuadPart);
  if (length == 0 || offset >= fileSize || length > fileSize - offset) {
    SetError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const u64 start = offset - offset % system.dwAllocationGranularity;
  HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    SetErrorFromSystem();
    return nullptr;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start),
                             static_cast<SIZE_T>(offset - start + length));
  if (view == nullptr) SetErrorFromSystem();
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (view == nullptr) return nullptr;
  return static_cast<const u8*>(view) + (offset - start);
}

void UnmapView(const u8* view, std::size_t) {
  // The view starts at the allocation granularity below the pointer.
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(view, &info, sizeof info) != 0) UnmapViewOfFile(info.AllocationBase);
}

namespace {

// The guard: while work runs, a vectored handler catches the page-read failure of this
// thread and jumps back to ReadFromViews. GCC for this target has no structured exception
// blocks, so the jump is the compiler's own setjmp/longjmp pair; the chain of exception
// frames that the jump leaves behind is put back as it was.
struct Guard {
  void* jump[5];
  DWORD thread;
  void* frames;  // the thread's exception frame chain at entry
  volatile bool active;
};
Guard g_guard;

void* ExceptionFrames() {
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetExceptionFrames(void* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head)); }

__attribute__((noinline)) LONG CALLBACK PageFault(EXCEPTION_POINTERS* info) {
  if (g_guard.active && g_guard.thread == GetCurrentThreadId() &&
      info->ExceptionRecord->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
    g_guard.active = false;
    __builtin_longjmp(g_guard.jump, 1);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((noinline)) bool RunGuarded(void (*work)(void*), void* context) {
  if (__builtin_setjmp(g_guard.jump) != 0) {
    SetExceptionFrames(g_guard.frames);
    return false;
  }
  g_guard.active = true;
  work(context);
  g_guard.active = false;
  return true;
}

}  // namespace

bool ReadFromViews(void (*work)(void* context), void* context) {
  g_guard.thread = GetCurrentThreadId();
  g_guard.frames = ExceptionFrames();
  void* handler = AddVectoredExceptionHandler(1, PageFault);
  const bool ok = RunGuarded(work, context);
  if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
  if (!ok) SetError(30);  // read fault
  return ok;
}

}  // namespace vlr::plat
