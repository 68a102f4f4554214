// Moved to tests/support/network_file.h (the support library); this name
// stays only until tools/nnue includes it from there.
#pragma once
#include "../tests/support/network_file.h"
