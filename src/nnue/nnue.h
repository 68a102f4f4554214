// Network evaluation: the network file, the HalfKP feature transformer kept
// up to date per ply, and the integer inference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct Position;

// --- network shape and file layout -------------------------------------------

constexpr int FtInputs = 41024;  // 64 king squares x 641
constexpr int FtOutputs = 256;   // per perspective
constexpr int L1Inputs = 2 * FtOutputs;
constexpr int L1Outputs = 32;
constexpr int L2Outputs = 32;

constexpr uint32_t NnueVersion = 0x7AF32F16;
constexpr uint32_t NnueNetHash = 0x3E5AA6EE;
constexpr uint32_t NnueDescriptionLength = 177;
constexpr uint32_t NnueFtHash = 0x5D69D7B8;
constexpr uint32_t NnueHiddenHash = 0x63337156;

constexpr size_t NnueOffsetVersion = 0;
constexpr size_t NnueOffsetNetHash = 4;
constexpr size_t NnueOffsetDescLength = 8;
constexpr size_t NnueOffsetDescription = 12;
constexpr size_t NnueOffsetFtHash = NnueOffsetDescription + NnueDescriptionLength;  // 189
constexpr size_t NnueOffsetFtBiases = NnueOffsetFtHash + 4;                         // 193
constexpr size_t NnueOffsetFtWeights = NnueOffsetFtBiases + 2 * FtOutputs;          // 705
constexpr size_t NnueOffsetHiddenHash = NnueOffsetFtWeights + size_t(2) * FtInputs * FtOutputs;
constexpr size_t NnueOffsetH1Biases = NnueOffsetHiddenHash + 4;
constexpr size_t NnueOffsetH1Weights = NnueOffsetH1Biases + 4 * L1Outputs;
constexpr size_t NnueOffsetH2Biases = NnueOffsetH1Weights + L1Inputs * L1Outputs;
constexpr size_t NnueOffsetH2Weights = NnueOffsetH2Biases + 4 * L2Outputs;
constexpr size_t NnueOffsetOutBias = NnueOffsetH2Weights + L1Outputs * L2Outputs;
constexpr size_t NnueOffsetOutWeights = NnueOffsetOutBias + 4;
constexpr size_t NnueFileSize = NnueOffsetOutWeights + L2Outputs;
static_assert(NnueOffsetHiddenHash == 21004993 && NnueOffsetH1Weights == 21005125);
static_assert(NnueFileSize == 21022697);

// --- the loaded network (read-only while searches run) ----------------------

extern int16_t* ft_biases;   // 256, 64-byte aligned
extern int16_t* ft_weights;  // 41024 x 256, row f = feature f, 64-byte aligned
extern void* ft_biases_raw;  // the blocks as allocated
extern void* ft_weights_raw;
extern int8_t hidden1_weights[L1Inputs * L1Outputs];  // [input * 32 + neuron]
extern int32_t hidden1_biases[L1Outputs];
extern int8_t hidden2_weights[L1Outputs * L2Outputs];  // [input * 32 + neuron]
extern int32_t hidden2_biases[L2Outputs];
extern int8_t output_weights[L2Outputs];
extern int32_t output_biases[1];
// The evaluation mode that "Use NNUE" selects: 0 hybrid, 1 pure network,
// 2 classical (the default).
extern int useNNUE;
extern char* loadedFile;  // the "EvalFile" value of the installed network, or null

// Applies "Use NNUE" and "EvalFile": sets useNNUE and loads the network when
// its path changed. The shipped network's name needs no file (the binary
// carries a copy). A network that cannot be loaded ends the program (20).
void nnue_init();
bool nnue_ready();
// Releases the network; nnue_ready() is false afterwards.
void nnue_free();

bool load_eval_file(const char* path);
bool verify_net(const uint8_t* data, size_t size);
// Installs a verified image. False, with the old network untouched, when
// memory for the feature transformer cannot be had.
bool init_weights(const uint8_t* data);
const uint8_t* read_hidden_weights(int8_t* dst, int count, const uint8_t* src);
void read_output_weights(int8_t* dst, const uint8_t* src);
void* alloc_aligned_64(size_t len, void** raw);

// --- features and the accumulator --------------------------------------------

// Room for every square but the two kings', so that no board can overrun it.
struct FeatureList {
  int32_t size;
  int32_t values[62];
};

// Feature offsets by [perspective][piece code]; kings and empty codes are 0.
constexpr int32_t PieceToIndex[2][16] = {
    {0, 1, 129, 257, 385, 513, 0, 0, 0, 65, 193, 321, 449, 577, 0, 0},
    {0, 65, 193, 321, 449, 577, 0, 0, 0, 1, 129, 257, 385, 513, 0, 0},
};

constexpr int32_t half_kp_index(Color c, Square ksq, Piece pc, Square s) {
  const int o = c == WHITE ? 0 : 63;
  return (s ^ o) + PieceToIndex[c][pc] + 641 * (ksq ^ o);
}

void half_kp_append_active_indices(const Position* pos, Color c, FeatureList* list);
void half_kp_append_changed_indices(const Position* pos, Color c, FeatureList* removed,
                                    FeatureList* added);
void append_active_indices(const Position* pos, FeatureList lists[2]);
void append_changed_indices(const Position* pos, FeatureList removed[2], FeatureList added[2],
                            bool reset[2]);

// The incremental step alone: brings the current ply's accumulator up to date
// from the previous ply's when that one is computed.
void update_eval(Position* pos);
// The raw network output for the side to move. Needs nnue_ready() and a
// position with both kings on the board.
Value nnue_evaluate(Position* pos);
