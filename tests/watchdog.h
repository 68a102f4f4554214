// Runs a piece of a test under a time limit. A stuck search or thread pool
// cannot be recovered, so a timeout ends the whole run with a message
// instead of hanging the suite.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

inline void within(const char* what, std::function<void()> f,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([f = std::move(f), done] {
    f();
    done->set_value();
  }).detach();
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not finish within %lld s\n", what, (long long)limit.count());
    std::fflush(stderr);
    std::_Exit(1);
  }
}
