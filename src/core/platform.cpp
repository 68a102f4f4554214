#include "core/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

namespace {

constexpr uintptr_t ImageAlignment = 4096;

// The block as allocated is kept in the bytes just before the aligned start.
void* block_of(const void* data) {
  void* block;
  memcpy(&block, static_cast<const char*>(data) - sizeof block, sizeof block);
  return block;
}

}  // namespace

const void* map_file(FD fd, map_t* mapping) {
  const size_t size = file_size(fd);
  *mapping = size;
  if (size > SIZE_MAX - ImageAlignment - sizeof(void*)) return nullptr;
  char* block = static_cast<char*>(malloc(size + ImageAlignment - 1 + sizeof(void*)));
  if (!block) return nullptr;
  char* data = reinterpret_cast<char*>((uintptr_t(block) + sizeof(void*) + ImageAlignment - 1) &
                                       ~(ImageAlignment - 1));
  memcpy(data - sizeof block, &block, sizeof block);

  for (size_t done = 0; done < size;) {
    // Linux hands out at most about 2 GB per call; a signal may cut a read short.
    const size_t want = std::min<size_t>(size - done, size_t(1) << 30);
    const ssize_t got = read(fd, data + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file shrank or cannot be read: a partial image would be wrong data.
      free(block);
      return nullptr;
    }
    done += size_t(got);
  }
  return data;
}

void unmap_file(const void* data, map_t) {
  if (data) free(block_of(data));
}
