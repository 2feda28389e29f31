// Mapped views of files on POSIX: the bytes of an open file where the system keeps them,
// read-only, without a copy into a buffer of the caller's.
//
// A view is a shared read-only mapping of the pages that hold the range; its pages are
// read in when they are first touched. Touching a page that the system cannot read (an
// I/O error, or a page past the end of a file that was shortened after the view was made)
// raises SIGBUS, which would end the process. So views are read only inside
// ReadFromViews: for the length of that call a SIGBUS handler is installed that jumps
// back out of the work, and the call reports the failure instead. The caller then reads
// the bytes with Read, which meets the same failure as an ordinary read error.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

namespace {

constexpr u32 kErrorReadFault = 30;     // the system cannot read from the device
constexpr u32 kErrorHandleEof = 38;     // reached the end of the file
constexpr u32 kErrorNotSupported = 50;

std::size_t PageSize() {
  static const std::size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

// The guarded call under way on this thread (its way back out), and the handler that was
// in place before it.
thread_local sigjmp_buf* tGuard = nullptr;
struct sigaction gPreviousBusHandler;

void OnBusError(int, siginfo_t*, void*) {
  if (tGuard != nullptr) siglongjmp(*tGuard, 1);
  // Not a read of a guarded view (another thread): the previous handler takes the fault
  // when the access is repeated.
  ::sigaction(SIGBUS, &gPreviousBusHandler, nullptr);
}

}  // namespace

const u8* MapView(Handle file, u64 offset, std::size_t length) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) {
    SetErrorFromErrno();
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(kErrorNotSupported);
    return nullptr;
  }
  const u64 size = st.st_size > 0 ? static_cast<u64>(st.st_size) : 0;
  if (length == 0 || offset > size || length > size - offset) {
    SetError(kErrorHandleEof);
    return nullptr;
  }
  // Mappings start at a page boundary; the view begins inside the first page.
  const std::size_t lead = static_cast<std::size_t>(offset % PageSize());
  const std::size_t span = lead + length;
  void* base = ::mmap(nullptr, span, PROT_READ, MAP_SHARED, static_cast<int>(file),
                      static_cast<off_t>(offset - lead));
  if (base == MAP_FAILED) {
    SetErrorFromErrno();
    return nullptr;
  }
  // Read ahead of the first touches when the bytes still have to come from the disk.
  ::madvise(base, span, MADV_SEQUENTIAL);
  return static_cast<const u8*>(base) + lead;
}

void UnmapView(const u8* view, std::size_t length) {
  if (view == nullptr) return;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(view);
  const std::size_t lead = static_cast<std::size_t>(address % PageSize());
  ::munmap(reinterpret_cast<void*>(address - lead), lead + length);
}

bool ReadFromViews(void (*work)(void* context), void* context) {
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &gPreviousBusHandler) != 0) {
    SetErrorFromErrno();
    return false;
  }
  sigjmp_buf back;
  volatile bool completed = false;
  // The signal mask is saved so that the jump back unblocks SIGBUS again.
  if (sigsetjmp(back, 1) == 0) {
    tGuard = &back;
    work(context);
    completed = true;
  }
  tGuard = nullptr;
  ::sigaction(SIGBUS, &gPreviousBusHandler, nullptr);
  if (!completed) SetError(kErrorReadFault);
  return completed;
}

}  // namespace vlr::plat
