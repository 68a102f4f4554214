// A parallel loop over chunks of a range, on short-lived threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// The threads a job may use in its next parallel loop: all of `total`, or
// with `running` its share among the jobs running side by side. Asked anew
// at every loop, so that the jobs still running take up the threads of
// those that have finished.
struct ThreadShare {
  int total = 1;
  const std::atomic<int>* running = nullptr;
  int now() const {
    const int r = running ? std::max(1, running->load(std::memory_order_relaxed)) : 1;
    return std::max(1, (total + r - 1) / r);
  }
};

// Runs fn(begin, end) over [0, n) in chunks on up to `threads` threads; runs
// inline when one thread or a small range.
template <class F>
void parallel_for(uint64_t n, int threads, F&& fn, uint64_t minChunk = 4096) {
  if (threads <= 1 || n <= minChunk) {
    if (n) fn(uint64_t(0), n);
    return;
  }
  uint64_t chunk = std::max<uint64_t>(minChunk, n / (uint64_t(threads) * 16));
  std::atomic<uint64_t> next{0};
  auto work = [&] {
    for (;;) {
      uint64_t b = next.fetch_add(chunk);
      if (b >= n) return;
      fn(b, std::min(n, b + chunk));
    }
  };
  int t = int(std::min<uint64_t>(threads, (n + chunk - 1) / chunk));
  std::vector<std::thread> pool;
  for (int i = 1; i < t; i++) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();
}
