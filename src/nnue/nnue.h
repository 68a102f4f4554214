// Network evaluation.
#pragma once

// (Re)loads or drops the network as "Use NNUE" and "EvalFile" require.
void nnue_init();
bool nnue_ready();
