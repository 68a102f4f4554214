// Network evaluation. Until the network loader exists no network is ever
// ready, so every evaluation mode falls back to the classical evaluation.
#include "nnue/nnue.h"

void nnue_init() {}

bool nnue_ready() { return false; }
