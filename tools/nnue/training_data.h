// Training positions: one fixed-size record per position, packed board plus
// search score and game result, after a small file header. The layout is
// described in data_format.txt. Header-only: the generator, the trainer and
// the tests share it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "core/bytes.h"
#include "board/position.h"
#include "nnue/nnue.h"

constexpr char DataMagic[8] = {'Q', 'L', 'T', 'P', 'O', 'S', '\r', '\n'};
constexpr uint32_t DataVersion = 1;
constexpr size_t DataHeaderSize = 16;
constexpr size_t RecordSize = 32;

// Little-endian on disk; this struct is only the in-memory form.
struct PackedPosition {
  uint64_t occupied;   // bit s set = a piece on square s (a1 = 0)
  uint8_t pieces[16];  // 4-bit piece codes of the occupied squares, low nibble first, a1 upward
  int16_t score;       // search score in centipawns, for the side to move
  uint8_t stm;         // 0 white, 1 black
  int8_t result;       // game result for the side to move: 1 win, 0 draw, -1 loss
  uint16_t ply;        // game ply of the position
  uint8_t rule50;
  uint8_t reserved[5];
};

inline void encode_record(const PackedPosition& r, uint8_t* out) {
  for (int i = 0; i < 8; i++) out[i] = uint8_t(r.occupied >> (8 * i));
  memcpy(out + 8, r.pieces, 16);
  write_le16(out + 24, uint16_t(r.score));
  out[26] = r.stm;
  out[27] = uint8_t(r.result);
  write_le16(out + 28, r.ply);
  out[30] = r.rule50;
  out[31] = 0;
}

inline PackedPosition decode_record(const uint8_t* in) {
  PackedPosition r{};
  for (int i = 0; i < 8; i++) r.occupied |= uint64_t(in[i]) << (8 * i);
  memcpy(r.pieces, in + 8, 16);
  r.score = int16_t(read_le16(in + 24));
  r.stm = in[26];
  r.result = int8_t(in[27]);
  r.ply = read_le16(in + 28);
  r.rule50 = in[30];
  return r;
}

inline PackedPosition pack_position(const Position* pos, int score, int result) {
  PackedPosition r{};
  r.occupied = pieces(pos);
  int n = 0;
  for (Bitboard b = r.occupied; b; n++) {
    const Square s = pop_lsb(b);
    r.pieces[n / 2] |= uint8_t(piece_on(pos, s) << (4 * (n % 2)));
  }
  r.score = int16_t(score);
  r.stm = uint8_t(stm(pos));
  r.result = int8_t(result);
  r.ply = pos->gamePly;
  r.rule50 = uint8_t(rule50_count(pos));
  return r;
}

inline Piece packed_piece(const PackedPosition& r, int n) { return (r.pieces[n / 2] >> (4 * (n % 2))) & 15; }

// A record the trainer can use: at most 32 pieces of valid codes, one king a
// side, no pawn on the first or last rank, a result of -1, 0 or 1.
inline bool record_is_sane(const PackedPosition& r) {
  const int count = __builtin_popcountll(r.occupied);
  if (count > 32 || r.stm > 1 || r.result < -1 || r.result > 1) return false;
  int kings[2] = {0, 0};
  int n = 0;
  for (uint64_t b = r.occupied; b; n++) {
    const int s = __builtin_ctzll(b);
    b &= b - 1;
    const Piece pc = packed_piece(r, n);
    const PieceType pt = type_of_piece(pc);
    if (pt == NO_PIECE_TYPE || pt > KING) return false;
    if (pt == KING) kings[color_of(pc)]++;
    if (pt == PAWN && (s < 8 || s >= 56)) return false;
  }
  // Unused nibbles are zero.
  for (; n < 32; n++)
    if (packed_piece(r, n)) return false;
  return kings[0] == 1 && kings[1] == 1;
}

// The HalfKP features of both perspectives, the side to move's first.
struct RecordFeatures {
  int count[2];
  int32_t index[2][30];
};

// With mirror, the features of the position reflected left to right (a file
// to h file): the same game value, since records keep no castling rights.
inline void record_features(const PackedPosition& r, RecordFeatures* f, bool mirror = false) {
  const int flip = mirror ? 7 : 0;
  Square ksq[2] = {0, 0};
  int n = 0;
  for (uint64_t b = r.occupied; b; n++) {
    const int s = __builtin_ctzll(b) ^ flip;
    b &= b - 1;
    const Piece pc = packed_piece(r, n);
    if (type_of_piece(pc) == KING) ksq[color_of(pc)] = s;
  }
  const Color us = r.stm, them = us ^ 1;
  f->count[0] = f->count[1] = 0;
  n = 0;
  for (uint64_t b = r.occupied; b; n++) {
    const int s = __builtin_ctzll(b) ^ flip;
    b &= b - 1;
    const Piece pc = packed_piece(r, n);
    if (type_of_piece(pc) == KING) continue;
    f->index[0][f->count[0]++] = half_kp_index(us, ksq[us], pc, s);
    f->index[1][f->count[1]++] = half_kp_index(them, ksq[them], pc, s);
  }
}

// A FEN of the board, side to move and counters (no castling or en passant:
// the record keeps neither, and the network does not see them).
inline std::string record_fen(const PackedPosition& r) {
  std::string fen;
  int n = 0;
  Piece board[64] = {};
  for (uint64_t b = r.occupied; b; n++) {
    const int s = __builtin_ctzll(b);
    b &= b - 1;
    board[s] = packed_piece(r, n);
  }
  for (int rank = 7; rank >= 0; rank--) {
    int empty = 0;
    for (int file = 0; file < 8; file++) {
      const Piece pc = board[8 * rank + file];
      if (!pc) {
        empty++;
        continue;
      }
      if (empty) fen += char('0' + empty);
      empty = 0;
      fen += PieceToChar[pc];
    }
    if (empty) fen += char('0' + empty);
    if (rank) fen += '/';
  }
  fen += r.stm ? " b - - " : " w - - ";
  fen += std::to_string(r.rule50) + " " + std::to_string(r.ply / 2 + 1);
  return fen;
}

inline void encode_header(uint8_t* out) {
  memcpy(out, DataMagic, 8);
  write_le32(out + 8, DataVersion);
  write_le32(out + 12, uint32_t(RecordSize));
}

// Empty when the header is ours, else what is wrong with it.
inline std::string check_header(const uint8_t* h, size_t available) {
  if (available < DataHeaderSize || memcmp(h, DataMagic, 8) != 0)
    return "not a Quelt training-data file (no QLTPOS header)";
  if (read_le32(h + 8) != DataVersion)
    return "training-data version " + std::to_string(read_le32(h + 8)) + ", expected " +
           std::to_string(DataVersion);
  if (read_le32(h + 12) != RecordSize)
    return "record size " + std::to_string(read_le32(h + 12)) + ", expected " +
           std::to_string(RecordSize);
  return "";
}

// Empty when a file of this size holds whole records after its header, else
// what is wrong with it (a hard kill during a write).
inline std::string check_body(uint64_t fileSize) {
  const uint64_t torn = (fileSize - DataHeaderSize) % RecordSize;
  if (!torn) return "";
  return "truncated: " + std::to_string(torn) +
         " bytes of an incomplete last record (the generator repairs this when it resumes)";
}
inline std::string bad_record_message(uint64_t index) {
  return "record " + std::to_string(index) + " is not a valid position (corrupt or foreign data)";
}

// Reads a whole data file, appending its records' raw bytes. Returns an
// empty string on success, else a message naming the file and the fault.
inline std::string read_data_file(const std::string& path, std::vector<uint8_t>* records) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return path + ": cannot open: " + strerror(errno);
  uint8_t header[DataHeaderSize];
  const size_t got = fread(header, 1, DataHeaderSize, f);
  std::string error = check_header(header, got);
  if (!error.empty()) {
    fclose(f);
    return path + ": " + error;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    fclose(f);
    return path + ": cannot stat";
  }
  error = check_body(uint64_t(st.st_size));
  if (!error.empty()) {
    fclose(f);
    return path + ": " + error;
  }
  const size_t body = size_t(st.st_size) - DataHeaderSize;
  const size_t start = records->size();
  records->resize(start + body);
  const bool ok = fread(records->data() + start, 1, body, f) == body;
  fclose(f);
  if (!ok) {
    records->resize(start);
    return path + ": read error";
  }
  for (size_t off = start; off < records->size(); off += RecordSize)
    if (!record_is_sane(decode_record(records->data() + off))) {
      records->resize(start);
      return path + ": " + bad_record_message((off - start) / RecordSize);
    }
  return "";
}
