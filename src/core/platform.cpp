#include "core/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

std::mutex ioMutex;

uint64_t now_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000;
}

void zero_memory(void* block, size_t bytes) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = uintptr_t(block), end = start + bytes;
  const uintptr_t first = (start + page - 1) & ~(page - 1), last = end & ~(page - 1);
  if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
    memset(block, 0, bytes);
    return;
  }
  memset(block, 0, first - start);
  memset(reinterpret_cast<void*>(last), 0, end - last);
}

void advise_huge_pages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t HugePage = HugePageSize;
  const uintptr_t first = (uintptr_t(block) + HugePage - 1) & ~(HugePage - 1);
  const uintptr_t last = (uintptr_t(block) + bytes) & ~(HugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block, (void)bytes;
#endif
}

// --- file access ------------------------------------------------------------------

// Without O_NONBLOCK a FIFO named like a data file would block until some
// writer appeared; for regular files the flag changes nothing.
FD open_file(const char* path) { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

void close_file(FD fd) {
  if (fd != FD_ERR) close(fd);
}

size_t file_size(FD fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return size_t(st.st_size);
}

// Regular files are mapped: pages are read when first touched and shared
// with every other process reading the same file, so a large table set
// costs neither start-up time nor private memory. Anything else (a FIFO, a
// descriptor not at its start, an empty file) is read into an anonymous
// mapping, so that both kinds are released alike with munmap.
namespace {
// An empty file still gets a page: a mapping cannot be empty.
size_t image_length(size_t size) { return std::max<size_t>(size, 1); }
}  // namespace

const void* map_file(FD fd, map_t* mapping) {
  const size_t size = file_size(fd);
  *mapping = size;
  struct stat st;
  if (size > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) return p;
  }
  void* p = mmap(nullptr, image_length(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* data = static_cast<char*>(p);
  for (size_t done = 0; done < size;) {
    // Linux hands out at most about 2 GB per call; a signal may cut a read short.
    const size_t want = std::min<size_t>(size - done, size_t(1) << 30);
    const ssize_t got = read(fd, data + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file shrank or cannot be read: a partial image would be wrong data.
      munmap(p, image_length(size));
      return nullptr;
    }
    done += size_t(got);
  }
  return p;
}

void unmap_file(const void* data, map_t mapping) {
  if (data) munmap(const_cast<void*>(data), image_length(mapping));
}
