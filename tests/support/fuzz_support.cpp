/*
 * Lets fuzz inputs drive the engine inside the test process, as command text, as bytes behind a
 * file path or as a position. Command text runs through the normal UCI loop with stdin swapped and
 * stdout silenced; stderr stays open, so the message before an abort is still seen.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "board/movegen.h"
#include "frontend/engine.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"

void fuzz_engine_init() {
  static const bool done = [] {
    engine_init();
    // The smallest table: cheap to clear between inputs.
    option_set_by_name("Hash", "1");
    process_delayed_settings();
    return true;
  }();
  (void)done;
}

QuietStdout::QuietStdout() {
  // Text buffered earlier must reach the real stdout before descriptor 1 changes.
  fflush(stdout);
  saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
}

QuietStdout::~QuietStdout() {
  // Flushing before the restore sends text still buffered to the silenced target.
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
}

MemFile::MemFile(const uint8_t* data, size_t size) {
  fd = memfd_create("quelt-fuzz", 0);
  if (fd < 0) fuzz_fail("memfd_create failed");
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) fuzz_fail("writing the in-memory file failed");
    done += size_t(n);
  }
  // Opening this path starts at offset 0 despite the writes above, and works only while the
  // descriptor is open, so the object must outlive its users.
  name = "/proc/self/fd/" + std::to_string(fd);
}

MemFile::~MemFile() { close(fd); }

void run_command_stream(const std::string& text) {
  std::string copy = text.empty() ? "\n" : text;  // fmemopen wants a non-empty buffer
  QuietStdout quiet;
  FILE* in = fmemopen(copy.data(), copy.size(), "r");
  if (!in) fuzz_fail("fmemopen failed");
  FILE* saved = stdin;
  stdin = in;
  char name[] = "quelt";
  char* argv[] = {name, nullptr};
  uci_loop(1, argv);
  // The old stream returns before fclose, so stdin never points to a closed one.
  stdin = saved;
  fclose(in);
}

bool move_in_legal_list(const Position* pos, Move m) {
  ScoredMove list[256];
  const ScoredMove* end = generate_legal(pos, list);
  for (const ScoredMove* s = list; s < end; s++)
    if (s->move == m) return true;
  return false;
}

void fuzz_fail(const char* what) {
  fprintf(stderr, "fuzz property failed: %s\n", what);
  fflush(stderr);
  abort();
}

FuzzPosition::FuzzPosition() { pos = root_position_alloc(215, 10000); }

FuzzPosition::~FuzzPosition() { position_free(pos); }

bool FuzzPosition::set(const char* text) {
  // The parser gets a writable copy, leaving the caller's text untouched.
  std::string copy = text;
  return position_set(pos, copy.data(), true);
}
