// Network evaluation: loading and checking the network file, the HalfKP
// feature transformer kept up to date per ply, and the integer inference.
//
// All arithmetic is exact integer arithmetic; the wide-instruction paths
// (AVX2, AVX-512, VNNI, chosen at compile time) give bit for bit the same
// results as the plain loops that the portable build uses.
#include "nnue/nnue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "board/bitboard.h"
#include "board/position.h"
#include "core/bytes.h"
#include "core/platform.h"
#include "frontend/ucioption.h"
#include "nnue/default_network.h"

int16_t* ft_biases = nullptr;
int16_t* ft_weights = nullptr;
void* ft_biases_raw = nullptr;
void* ft_weights_raw = nullptr;
alignas(64) int8_t hidden1_weights[L1Inputs * L1Outputs];
alignas(64) int32_t hidden1_biases[L1Outputs];
alignas(64) int8_t hidden2_weights[L1Outputs * L2Outputs];
alignas(64) int32_t hidden2_biases[L2Outputs];
alignas(64) int8_t output_weights[L2Outputs];
int32_t output_biases[1];
int useNNUE = 2;
char* loadedFile = nullptr;

namespace {

int16_t read_i16(const uint8_t* p) { return int16_t(read_le16(p)); }

// --- feature-transformer rows -----------------------------------------------

// dst = src - the removed rows + the added rows, over 256 int16 values with
// wrap-around. Rows and accumulators are 64-byte aligned.
void apply_rows(int16_t* dst, const int16_t* src, const FeatureList* removed,
                const FeatureList* added) {
#if defined(__AVX512BW__)
  // The whole row fits in eight registers.
  __m512i r[8];
  for (int i = 0; i < 8; i++) r[i] = _mm512_load_si512(src + 32 * i);
  for (int n = 0; removed && n < removed->size; n++) {
    const int16_t* w = ft_weights + size_t(removed->values[n]) * FtOutputs;
    for (int i = 0; i < 8; i++) r[i] = _mm512_sub_epi16(r[i], _mm512_load_si512(w + 32 * i));
  }
  for (int n = 0; n < added->size; n++) {
    const int16_t* w = ft_weights + size_t(added->values[n]) * FtOutputs;
    for (int i = 0; i < 8; i++) r[i] = _mm512_add_epi16(r[i], _mm512_load_si512(w + 32 * i));
  }
  for (int i = 0; i < 8; i++) _mm512_store_si512(dst + 32 * i, r[i]);
#elif defined(__AVX2__)
  // Two halves of eight registers each, so that nothing spills.
  for (int h = 0; h < FtOutputs; h += 128) {
    __m256i r[8];
    for (int i = 0; i < 8; i++)
      r[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + h + 16 * i));
    for (int n = 0; removed && n < removed->size; n++) {
      const int16_t* w = ft_weights + size_t(removed->values[n]) * FtOutputs + h;
      for (int i = 0; i < 8; i++)
        r[i] =
            _mm256_sub_epi16(r[i], _mm256_load_si256(reinterpret_cast<const __m256i*>(w + 16 * i)));
    }
    for (int n = 0; n < added->size; n++) {
      const int16_t* w = ft_weights + size_t(added->values[n]) * FtOutputs + h;
      for (int i = 0; i < 8; i++)
        r[i] =
            _mm256_add_epi16(r[i], _mm256_load_si256(reinterpret_cast<const __m256i*>(w + 16 * i)));
    }
    for (int i = 0; i < 8; i++)
      _mm256_store_si256(reinterpret_cast<__m256i*>(dst + h + 16 * i), r[i]);
  }
#else
  int16_t r[FtOutputs];
  memcpy(r, src, sizeof r);
  for (int n = 0; removed && n < removed->size; n++) {
    const int16_t* w = ft_weights + size_t(removed->values[n]) * FtOutputs;
    for (int j = 0; j < FtOutputs; j++) r[j] = int16_t(r[j] - w[j]);
  }
  for (int n = 0; n < added->size; n++) {
    const int16_t* w = ft_weights + size_t(added->values[n]) * FtOutputs;
    for (int j = 0; j < FtOutputs; j++) r[j] = int16_t(r[j] + w[j]);
  }
  memcpy(dst, r, sizeof r);
#endif
}

void refresh_accumulator(Position* pos) {
  Accumulator* acc = &pos->st->accumulator;
  FeatureList active[2];
  active[WHITE].size = active[BLACK].size = 0;
  append_active_indices(pos, active);
  for (Color c = WHITE; c <= BLACK; c++) apply_rows(acc->values[c], ft_biases, nullptr, &active[c]);
  acc->computed = true;
}

// --- inference ----------------------------------------------------------------

// Clamps both halves of the accumulator to 0..127 into `input`, the side to
// move's half first.
void transform(const Accumulator* acc, Color us, uint8_t* input) {
  for (int h = 0; h < 2; h++) {
    const int16_t* v = acc->values[h == 0 ? us : us ^ 1];
    uint8_t* out = input + h * FtOutputs;
#if defined(__AVX512BW__)
    const __m512i zero = _mm512_setzero_si512();
    // The saturating pack interleaves 128-bit lanes; the permutation puts
    // them back in order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (int j = 0; j < FtOutputs; j += 64) {
      __m512i p = _mm512_packs_epi16(_mm512_load_si512(v + j), _mm512_load_si512(v + j + 32));
      p = _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_max_epi8(p, zero));
      _mm512_store_si512(out + j, p);
    }
#elif defined(__AVX2__)
    const __m256i zero = _mm256_setzero_si256();
    for (int j = 0; j < FtOutputs; j += 32) {
      __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(v + j));
      __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(v + j + 16));
      __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
      _mm256_store_si256(reinterpret_cast<__m256i*>(out + j), _mm256_max_epi8(p, zero));
    }
#else
    for (int j = 0; j < FtOutputs; j++) out[j] = uint8_t(v[j] < 0 ? 0 : v[j] > 127 ? 127 : v[j]);
#endif
  }
}

// One hidden layer of 32 neurons with input-major weights:
// out[k] = clamp((bias[k] + sum over i of w[i * 32 + k] * in[i]) >> 6, 0, 127).
// The vector paths take the inputs four at a time, zero or not: at the usual
// share of non-zero inputs (more than half) hardly any group of four is all
// zero, and a branch per group costs more in mispredictions than it saves.
// Inputs are at most 127, so no 16-bit partial sum can saturate.
void hidden_layer(const uint8_t* in, int count, const int8_t* w, const int32_t* bias,
                  uint8_t* out) {
#if defined(__AVX512VBMI__) && defined(__AVX512VNNI__)
  // The four rows of a group are 128 consecutive bytes; one two-source byte
  // permutation per sixteen neurons gathers each neuron's four weights.
  static constexpr auto Gather = [] {
    struct {
      uint8_t lo[64], hi[64];
    } g{};
    for (int k = 0; k < 16; k++)
      for (int j = 0; j < 4; j++) {
        g.lo[4 * k + j] = uint8_t(32 * j + k);
        g.hi[4 * k + j] = uint8_t(32 * j + k + 16);
      }
    return g;
  }();
  const __m512i gatherLo = _mm512_loadu_si512(Gather.lo), gatherHi = _mm512_loadu_si512(Gather.hi);
  // Four sets of sums, for groups in turn, shorten the dependency chains.
  __m512i acc[4][2] = {{_mm512_loadu_si512(bias), _mm512_loadu_si512(bias + 16)}};
  for (int g = 1; g < 4; g++) acc[g][0] = acc[g][1] = _mm512_setzero_si512();
  for (int i = 0; i < count; i += 16) {
    for (int g = 0; g < 4; g++) {
      uint32_t x4;
      memcpy(&x4, in + i + 4 * g, 4);
      const int8_t* r = w + (i + 4 * g) * 32;
      const __m512i r01 = _mm512_load_si512(r), r23 = _mm512_load_si512(r + 64);
      const __m512i x = _mm512_set1_epi32(int(x4));
      acc[g][0] = _mm512_dpbusd_epi32(acc[g][0], x, _mm512_permutex2var_epi8(r01, gatherLo, r23));
      acc[g][1] = _mm512_dpbusd_epi32(acc[g][1], x, _mm512_permutex2var_epi8(r01, gatherHi, r23));
    }
  }
  const __m512i acc0 = _mm512_add_epi32(_mm512_add_epi32(acc[0][0], acc[1][0]),
                                        _mm512_add_epi32(acc[2][0], acc[3][0]));
  const __m512i acc1 = _mm512_add_epi32(_mm512_add_epi32(acc[0][1], acc[1][1]),
                                        _mm512_add_epi32(acc[2][1], acc[3][1]));
  // Shift, saturate to -128..127, cut at zero. (The all-ones masked forms
  // keep GCC from warning about the unmasked intrinsics' undefined operand.)
  const __m128i zero = _mm_setzero_si128();
  auto to_bytes = [zero](__m512i a) {
    return _mm_max_epi8(_mm512_maskz_cvtsepi32_epi8(0xFFFF, _mm512_maskz_srai_epi32(0xFFFF, a, 6)),
                        zero);
  };
  _mm_store_si128(reinterpret_cast<__m128i*>(out), to_bytes(acc0));
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 16), to_bytes(acc1));
#elif defined(__AVX2__)
  // Unpacking interleaves the four rows into four bytes per neuron; the sums
  // then sit as neurons 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
  auto bias_pair = [bias](int lo) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bias + lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias + lo + 16)), 1);
  };
  __m256i acc0 = bias_pair(0), acc1 = bias_pair(4), acc2 = bias_pair(8), acc3 = bias_pair(12);
#if !(defined(__AVX512VNNI__) && defined(__AVX512VL__))
  const __m256i ones = _mm256_set1_epi16(1);
#endif
  for (int i = 0; i < count; i += 4) {
    uint32_t x4;
    memcpy(&x4, in + i, 4);
    auto row = [w, i](int j) {
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(w + (i + j) * 32));
    };
    const __m256i ra = row(0), rb = row(1), rc = row(2), rd = row(3);
    const __m256i abLo = _mm256_unpacklo_epi8(ra, rb), abHi = _mm256_unpackhi_epi8(ra, rb);
    const __m256i cdLo = _mm256_unpacklo_epi8(rc, rd), cdHi = _mm256_unpackhi_epi8(rc, rd);
    const __m256i q0 = _mm256_unpacklo_epi16(abLo, cdLo), q1 = _mm256_unpackhi_epi16(abLo, cdLo);
    const __m256i q2 = _mm256_unpacklo_epi16(abHi, cdHi), q3 = _mm256_unpackhi_epi16(abHi, cdHi);
    const __m256i x = _mm256_set1_epi32(int(x4));
#if defined(__AVX512VNNI__) && defined(__AVX512VL__)
    acc0 = _mm256_dpbusd_epi32(acc0, x, q0);
    acc1 = _mm256_dpbusd_epi32(acc1, x, q1);
    acc2 = _mm256_dpbusd_epi32(acc2, x, q2);
    acc3 = _mm256_dpbusd_epi32(acc3, x, q3);
#else
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_maddubs_epi16(x, q0), ones));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_maddubs_epi16(x, q1), ones));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_maddubs_epi16(x, q2), ones));
    acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_maddubs_epi16(x, q3), ones));
#endif
  }
  // Shift, then saturate down to 0..127; the two packs also restore the
  // neuron order.
  const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(acc0, 6), _mm256_srai_epi32(acc1, 6));
  const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(acc2, 6), _mm256_srai_epi32(acc3, 6));
  const __m256i bytes = _mm256_max_epi8(_mm256_packs_epi16(lo, hi), _mm256_setzero_si256());
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), bytes);
#else
  // 32-bit sums that wrap like the vector code's, whatever the file holds.
  uint32_t sum[32];
  for (int k = 0; k < 32; k++) sum[k] = uint32_t(bias[k]);
  for (int i = 0; i < count; i++) {
    if (!in[i]) continue;
    for (int k = 0; k < 32; k++) sum[k] += uint32_t(w[i * 32 + k] * in[i]);
  }
  for (int k = 0; k < 32; k++) {
    const int32_t s = int32_t(sum[k]) >> 6;
    out[k] = uint8_t(s < 0 ? 0 : s > 127 ? 127 : s);
  }
#endif
}

int32_t output_layer(const uint8_t* in) {
#if defined(__AVX2__)
  const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(output_weights));
  __m256i s = _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), _mm256_set1_epi16(1));
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
  return int32_t(uint32_t(output_biases[0]) + uint32_t(_mm_cvtsi128_si32(t)));
#else
  uint32_t s = uint32_t(output_biases[0]);
  for (int k = 0; k < 32; k++) s += uint32_t(output_weights[k] * in[k]);
  return int32_t(s);
#endif
}

}  // namespace

// --- loading --------------------------------------------------------------------

namespace {

// A bare name missing from the working folder may lie next to the engine's
// binary, where a user can keep networks for every working folder. Fills
// `path` and returns true when the binary's folder is known.
bool path_beside_binary(const char* name, char* path, size_t size) {
#if defined(__linux__)
  const ssize_t n = readlink("/proc/self/exe", path, size - 1);
  if (n <= 0) return false;
  path[n] = 0;
  char* slash = strrchr(path, '/');
  if (!slash || size_t(slash - path) + 1 + strlen(name) >= size) return false;
  strcpy(slash + 1, name);
  return true;
#else
  (void)name, (void)path, (void)size;
  return false;
#endif
}

bool file_exists(const char* path) { return access(path, F_OK) == 0; }

bool load_default_network() {
  return verify_net(quelt_default_network, size_t(quelt_default_network_size)) &&
         init_weights(quelt_default_network);
}

// Installs the network an "EvalFile" value names. A path is taken as given.
// A bare name is looked for in the working folder, then next to the binary;
// the first file found is the one loaded, broken or not, so that a user's
// file is never passed over. Only when no file of the name exists does the
// copy of the shipped network built into the binary answer for its name.
bool load_network(const char* name) {
  if (strchr(name, '/') || file_exists(name)) return load_eval_file(name);
  char beside[4096];
  if (path_beside_binary(name, beside, sizeof beside) && file_exists(beside))
    return load_eval_file(beside);
  return strcmp(name, DefaultNetworkName) == 0 && load_default_network();
}

}  // namespace

void* alloc_aligned_64(size_t len, void** raw) {
  void* block = malloc(len + 63);
  *raw = block;
  if (!block) return nullptr;
  return reinterpret_cast<void*>((uintptr_t(block) + 63) & ~uintptr_t(63));
}

bool verify_net(const uint8_t* data, size_t size) {
  return size == NnueFileSize && read_le32(data + NnueOffsetVersion) == NnueVersion &&
         read_le32(data + NnueOffsetNetHash) == NnueNetHash &&
         read_le32(data + NnueOffsetDescLength) == NnueDescriptionLength &&
         read_le32(data + NnueOffsetFtHash) == NnueFtHash &&
         read_le32(data + NnueOffsetHiddenHash) == NnueHiddenHash;
}

const uint8_t* read_hidden_weights(int8_t* dst, int count, const uint8_t* src) {
  // The file holds one row per neuron; inference wants one run per input.
  for (int k = 0; k < 32; k++)
    for (int i = 0; i < count; i++) dst[i * 32 + k] = int8_t(*src++);
  return src;
}

void read_output_weights(int8_t* dst, const uint8_t* src) { memcpy(dst, src, 32); }

bool init_weights(const uint8_t* data) {
  // The new blocks are filled before the old ones go, so that a failure
  // leaves the installed network whole.
  void *biasesRaw, *weightsRaw;
  int16_t* biases = static_cast<int16_t*>(alloc_aligned_64(2 * FtOutputs, &biasesRaw));
  int16_t* weights =
      static_cast<int16_t*>(alloc_aligned_64(size_t(2) * FtInputs * FtOutputs, &weightsRaw));
  if (!biases || !weights) {
    free(biasesRaw);
    free(weightsRaw);
    return false;
  }

  const uint8_t* p = data + NnueOffsetFtBiases;
  for (int j = 0; j < FtOutputs; j++, p += 2) biases[j] = read_i16(p);
  for (size_t j = 0; j < size_t(FtInputs) * FtOutputs; j++, p += 2) weights[j] = read_i16(p);
  p += 4;  // hidden-layer hash, already checked
  for (int k = 0; k < L1Outputs; k++, p += 4) hidden1_biases[k] = int32_t(read_le32(p));
  p = read_hidden_weights(hidden1_weights, L1Inputs, p);
  for (int k = 0; k < L2Outputs; k++, p += 4) hidden2_biases[k] = int32_t(read_le32(p));
  p = read_hidden_weights(hidden2_weights, L1Outputs, p);
  output_biases[0] = int32_t(read_le32(p));
  read_output_weights(output_weights, p + 4);

  free(ft_biases_raw);
  free(ft_weights_raw);
  ft_biases_raw = biasesRaw;
  ft_weights_raw = weightsRaw;
  ft_biases = biases;
  ft_weights = weights;
  return true;
}

bool load_eval_file(const char* path) {
  const FD fd = open_file(path);
  if (fd == FD_ERR) return false;
  // A file of the wrong size cannot be a network (and might be huge): it is
  // not read at all.
  const size_t size = file_size(fd);
  map_t mapping = 0;
  const void* data = size == NnueFileSize ? map_file(fd, &mapping) : nullptr;
  close_file(fd);
  const uint8_t* image = static_cast<const uint8_t*>(data);
  const bool ok = image && verify_net(image, size) && init_weights(image);
  unmap_file(data, mapping);
  return ok;
}

void nnue_init() {
  const char* mode = option_string_value(OPT_USE_NNUE);
  if (strcmp(mode, "classical") == 0) {
    useNNUE = 2;
    return;
  }
  useNNUE = strcmp(mode, "pure") == 0 ? 1 : 0;

  const char* path = option_string_value(OPT_EVAL_FILE);
  if (loadedFile && strcmp(loadedFile, path) == 0) return;
  free(loadedFile);
  loadedFile = nullptr;
  if (load_network(path)) {
    loadedFile = strdup(path);
    return;
  }
  printf(
      "info string ERROR: The network file %s was not loaded successfully.\n"
      "info string ERROR: The default net can be downloaded from:\n"
      "info string ERROR: https://networks.invalid/api/nn/%s\n",
      path, option_default_string_value(OPT_EVAL_FILE));
  fflush(stdout);
  exit(20);
}

bool nnue_ready() { return ft_weights != nullptr; }

void nnue_free() {
  free(ft_biases_raw);
  free(ft_weights_raw);
  free(loadedFile);
  ft_biases_raw = ft_weights_raw = nullptr;
  ft_biases = ft_weights = nullptr;
  loadedFile = nullptr;
}

// --- features -------------------------------------------------------------------

void half_kp_append_active_indices(const Position* pos, Color c, FeatureList* list) {
  const Square ksq = king_square(pos, c);
  Bitboard b = pieces(pos) & ~pieces_p(pos, KING);
  while (b) {
    const Square s = pop_lsb(b);
    list->values[list->size++] = half_kp_index(c, ksq, piece_on(pos, s), s);
  }
}

void half_kp_append_changed_indices(const Position* pos, Color c, FeatureList* removed,
                                    FeatureList* added) {
  const ChangedPieces* cp = &pos->st->changedPieces;
  const Square ksq = king_square(pos, c);
  for (int i = 0; i < cp->count; i++) {
    const Piece pc = cp->piece[i];
    if (type_of_piece(pc) == KING) continue;
    if (cp->from[i] != SQ_NONE)
      removed->values[removed->size++] = half_kp_index(c, ksq, pc, cp->from[i]);
    if (cp->to[i] != SQ_NONE) added->values[added->size++] = half_kp_index(c, ksq, pc, cp->to[i]);
  }
}

void append_active_indices(const Position* pos, FeatureList lists[2]) {
  for (Color c = WHITE; c <= BLACK; c++) half_kp_append_active_indices(pos, c, &lists[c]);
}

void append_changed_indices(const Position* pos, FeatureList removed[2], FeatureList added[2],
                            bool reset[2]) {
  const ChangedPieces* cp = &pos->st->changedPieces;
  for (Color c = WHITE; c <= BLACK; c++) {
    reset[c] = cp->piece[0] == make_piece(c, KING);
    if (reset[c])
      half_kp_append_active_indices(pos, c, &added[c]);
    else
      half_kp_append_changed_indices(pos, c, &removed[c], &added[c]);
  }
}

// --- the accumulator and inference ----------------------------------------------

void update_eval(Position* pos) {
  Accumulator* acc = &pos->st->accumulator;
  if (acc->computed) return;
  const Accumulator* prev = &(pos->st - 1)->accumulator;
  if (!prev->computed) return;

  FeatureList removed[2], added[2];
  bool reset[2];
  removed[0].size = removed[1].size = added[0].size = added[1].size = 0;
  append_changed_indices(pos, removed, added, reset);
  for (Color c = WHITE; c <= BLACK; c++) {
    if (reset[c])
      apply_rows(acc->values[c], ft_biases, nullptr, &added[c]);
    else
      apply_rows(acc->values[c], prev->values[c], &removed[c], &added[c]);
  }
  acc->computed = true;
}

Value nnue_evaluate(Position* pos) {
  update_eval(pos);
  if (!pos->st->accumulator.computed) refresh_accumulator(pos);

  alignas(64) uint8_t input[L1Inputs];
  alignas(64) uint8_t h1[L1Outputs];
  alignas(64) uint8_t h2[L2Outputs];
  transform(&pos->st->accumulator, stm(pos), input);
  hidden_layer(input, L1Inputs, hidden1_weights, hidden1_biases, h1);
  hidden_layer(h1, L1Outputs, hidden2_weights, hidden2_biases, h2);
  return Value(output_layer(h2) / 16);
}
