// The libFuzzer side of one target; QUELT_FUZZ_ENTRY names its entry point.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return QUELT_FUZZ_ENTRY(data, size);
}
