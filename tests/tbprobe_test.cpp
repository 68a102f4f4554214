// Tablebase registry and probes on small hand-made files: path handling,
// file discovery and its messages, files that go bad after registration, and
// the capture resolution of the probes, checked with constant tables whose
// value differs from what the captures decide.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tablebase/tbprobe.h"
#include "tablebase/tbregistry.h"
#include "tb_files.h"
#include "test_position.h"

namespace {

// Codes of a name's pieces in the order the indexing wants them: leading
// pawns, the other colour's pawns, then kings first and the rest.
std::vector<uint8_t> codes_of(const char* name) {
  TbEntry e;
  tb_entry_from_name(&e, name);
  std::vector<uint8_t> pieces[2];
  int color = 0;
  for (const char* s = name; *s; s++) {
    if (*s == 'v') {
      color = 1;
      continue;
    }
    const int pt = int(strchr(PieceToChar, *s) - PieceToChar);
    pieces[color].push_back(uint8_t(make_piece(color, pt)));
  }
  std::vector<uint8_t> codes;
  if (e.withPawns) {
    const int wp = int(std::count(pieces[0].begin(), pieces[0].end(), W_PAWN));
    const int bp = int(std::count(pieces[1].begin(), pieces[1].end(), B_PAWN));
    const bool blackLeads = bp > 0 && (wp == 0 || bp < wp);
    const uint8_t lead = blackLeads ? B_PAWN : W_PAWN;
    for (int i = 0; i < e.pawnCounts[0]; i++) codes.push_back(lead);
    for (int i = 0; i < e.pawnCounts[1]; i++) codes.push_back(uint8_t(lead ^ 8));
  }
  codes.push_back(W_KING);
  codes.push_back(B_KING);
  for (int c = 0; c < 2; c++)
    for (uint8_t code : pieces[c])
      if ((code & 7) != KING && (code & 7) != PAWN) codes.push_back(code);
  return codes;
}

// A table of a type whose slices are constant: v0 for side 0, v1 for side 1
// (stored WDL bytes, 0..4). DTZ files have one side (dtzSide) and non-constant
// values when dtzValue is given.
TbTestFile constant_file(const char* name, int type, uint8_t v0, uint8_t v1) {
  TbEntry e;
  tb_entry_from_name(&e, name);
  TbTestFile f;
  f.magic = tbMagic[type];
  f.sides = type == TB_DTZ ? 1 : 2;
  f.flags = type == TB_DTZ ? 0 : 1;
  const int slices = !e.withPawns ? 1 : type == TB_DTM ? 6 : 4;
  const std::vector<uint8_t> codes = codes_of(name);
  for (int s = 0; s < slices; s++) {
    TbTestSlice slice;
    slice.header.push_back(0x00);
    if (e.withPawns && e.pawnCounts[1]) slice.header.push_back(0x11);
    for (uint8_t c : codes) slice.header.push_back(uint8_t(c | (c << 4)));
    slice.side[0].constant = slice.side[1].constant = true;
    slice.side[0].constValue = v0;
    slice.side[1].constValue = v1;
    f.slices.push_back(slice);
  }
  return f;
}

struct Tables {
  TbTempDir dir;
  void add(const char* name, int type, uint8_t v0, uint8_t v1) {
    dir.write(std::string(name) + tbSuffix[type], tb_write(constant_file(name, type, v0, v1)));
  }
  void add_file(const std::string& file, const std::vector<uint8_t>& bytes) { dir.write(file, bytes); }
  // Registers the directory; the count line is returned.
  std::string init(const std::string& path) {
    testing::internal::CaptureStdout();
    TB_init(path.c_str());
    return testing::internal::GetCapturedStdout();
  }
  std::string init() { return init(dir.path); }
  ~Tables() { TB_init(""); }
};

constexpr uint8_t LOSS = 0, BLESSED = 1, DRAW = 2, CURSED = 3, WIN = 4;

int wdl_of(const char* fen, int* success) {
  TestPosition t(fen);
  EXPECT_TRUE(pos_is_ok(t.pos)) << fen;
  return TB_probe_wdl(t.pos, success);
}

// --- registry -------------------------------------------------------------------

TEST(TbRegistry, NoPathRegistersNothing) {
  tables_init();
  for (const char* path : {"", "<empty>"}) {
    Tables t;
    t.add("KQvK", TB_WDL, WIN, LOSS);
    EXPECT_EQ(t.init(path), "") << path;
    EXPECT_EQ(TB_MaxCardinality, 0);
    int success;
    // King against king needs no table.
    EXPECT_EQ(wdl_of("8/8/8/8/8/8/8/K1k5 w - - 0 1", &success), 0);
    EXPECT_EQ(success, 1);
    wdl_of("8/8/8/8/8/8/8/KQk5 b - - 0 1", &success);
    EXPECT_EQ(success, 0);
  }
}

TEST(TbRegistry, CountsAndDirectories) {
  tables_init();
  Tables a, b;
  b.add("KQvK", TB_WDL, WIN, LOSS);
  b.add("KQvK", TB_DTZ, 0, 0);
  a.add("KRvK", TB_WDL, WIN, LOSS);
  const std::string counted = "info string Found 2 WDL, 0 DTM and 1 DTZ tablebase files.\n";
  // Either separator, repeated, leading and trailing; a trailing "/" is kept.
  for (const std::string& path :
       {a.dir.path + ";" + b.dir.path, a.dir.path + ":" + b.dir.path,
        ";" + a.dir.path + ";;:" + b.dir.path + "/:", b.dir.path + "/;" + a.dir.path}) {
    EXPECT_EQ(a.init(path), counted) << path;
    EXPECT_EQ(TB_MaxCardinality, 3);
    EXPECT_EQ(TB_MaxCardinalityDTM, 0);
    int success;
    EXPECT_EQ(wdl_of("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", &success), 2);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(wdl_of("8/8/8/8/8/2k5/8/KR6 b - - 0 1", &success), -2);
    EXPECT_EQ(success, 1);
  }
  EXPECT_EQ(b.init(), "info string Found 1 WDL, 0 DTM and 1 DTZ tablebase files.\n");
  // A directory name too long for a file name finds nothing and harms nothing.
  EXPECT_EQ(b.init(std::string(300, 'x') + ":" + b.dir.path),
            "info string Found 1 WDL, 0 DTM and 1 DTZ tablebase files.\n");
}

TEST(TbRegistry, IncompleteFiles) {
  tables_init();
  Tables t;
  t.add_file("KQvK.rtbw", std::vector<uint8_t>(65, 0));
  t.add("KRvK", TB_WDL, WIN, LOSS);
  t.add_file("KRvK.rtbm", std::vector<uint8_t>(64, 0));
  testing::internal::CaptureStderr();
  const std::string out = t.init();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "info string Incomplete tablebase file KQvK.rtbw\n"
            "info string Incomplete tablebase file KRvK.rtbm\n"
            "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files.\n");
  EXPECT_EQ(err, "Incomplete tablebase file KQvK.rtbw\nIncomplete tablebase file KRvK.rtbm\n");
}

TEST(TbRegistry, ColourSwappedAndSymmetricKeys) {
  tables_init();
  Tables t;
  t.add("KQvKR", TB_WDL, WIN, LOSS);
  t.add("KRvKR", TB_WDL, DRAW, DRAW);
  t.init();
  int occupied = 0;
  for (const TbHashSlot& slot : tbHash) occupied += slot.entry.load() != nullptr;
  EXPECT_EQ(occupied, 3);  // KQvKR under both keys, KRvKR once
  int success;
  // Black holds the queen: the file's first colour is black here.
  EXPECT_EQ(wdl_of("8/8/8/7R/8/2K5/8/kq6 b - - 0 1", &success), 2);
  EXPECT_EQ(success, 1);
  EXPECT_EQ(wdl_of("8/8/8/7R/8/2K5/8/kq6 w - - 0 1", &success), -2);
  EXPECT_EQ(success, 1);
  EXPECT_EQ(wdl_of("8/8/8/7r/8/2k5/8/KQ6 w - - 0 1", &success), 2);
  EXPECT_EQ(success, 1);
  EXPECT_EQ(wdl_of("8/8/7r/8/8/2k5/8/K2R4 b - - 0 1", &success), 0);
  EXPECT_EQ(success, 1);
}

TEST(TbRegistry, FilesThatGoBadAfterRegistration) {
  tables_init();
  const char* qFen = "8/8/8/8/8/2k5/8/KQ6 w - - 0 1";
  const char* swappedFen = "8/8/8/8/8/2K5/8/kq6 b - - 0 1";
  struct Case {
    const char* what;
    void (*spoil)(Tables&);
    const char* message;
  } cases[] = {
      {"wrong magic",
       [](Tables& t) {
         auto f = tb_write(constant_file("KQvK", TB_WDL, WIN, LOSS));
         f[1] ^= 0xFF;
         t.add_file("KQvK.rtbw", f);
       },
       "Corrupted table.\n"},
      {"truncated",
       [](Tables& t) {
         auto f = tb_write(constant_file("KQvK", TB_WDL, WIN, LOSS));
         f.resize(f.size() - 1);
         t.add_file("KQvK.rtbw", f);
       },
       "Corrupted table.\n"},
      {"a table of other material",
       [](Tables& t) { t.add_file("KQvK.rtbw", tb_write(constant_file("KRvK", TB_WDL, WIN, LOSS))); },
       "Corrupted table.\n"},
      {"removed", [](Tables& t) { t.dir.forget("KQvK.rtbw"); }, ""},
      {"a directory",
       [](Tables& t) {
         t.dir.forget("KQvK.rtbw");
         mkdir((t.dir.path + "/KQvK.rtbw").c_str(), 0755);
       },
       "Corrupted table.\n"},
      {"a dangling link",
       [](Tables& t) {
         t.dir.forget("KQvK.rtbw");
         if (symlink("/nonexistent/quelt-tb", (t.dir.path + "/KQvK.rtbw").c_str())) return;
       },
       ""},
  };
  for (const Case& c : cases) {
    Tables t;
    t.add("KQvK", TB_WDL, WIN, LOSS);
    t.init();
    c.spoil(t);
    int success = 1;
    testing::internal::CaptureStderr();
    wdl_of(qFen, &success);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    EXPECT_EQ(success, 0) << c.what;
    // The key is dropped: no second attempt, no second message.
    testing::internal::CaptureStderr();
    wdl_of(qFen, &success);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(success, 0) << c.what;
    // Repaired, the colour-swapped slot still reads it.
    t.dir.forget("KQvK.rtbw");
    t.add("KQvK", TB_WDL, WIN, LOSS);
    EXPECT_EQ(wdl_of(swappedFen, &success), 2) << c.what;
    EXPECT_EQ(success, 1) << c.what;
    unlink((t.dir.path + "/KQvK.rtbw").c_str());
  }
}

TEST(TbRegistry, ReleaseReadsAgain) {
  tables_init();
  Tables t;
  t.add("KQvK", TB_WDL, WIN, LOSS);
  t.init();
  int success;
  EXPECT_EQ(wdl_of("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", &success), 2);
  t.add("KQvK", TB_WDL, DRAW, DRAW);
  EXPECT_EQ(wdl_of("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", &success), 2);  // still the first image
  TB_release();
  EXPECT_EQ(wdl_of("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", &success), 0);
  EXPECT_EQ(success, 1);
}

// --- probes ---------------------------------------------------------------------

struct ProbeCase {
  const char* what;
  const char* fen;
  int wdl, success;
};

void check_wdl(const ProbeCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int success;
    const int v = wdl_of(cases[i].fen, &success);
    EXPECT_EQ(success, cases[i].success) << cases[i].what;
    if (success) {
      EXPECT_EQ(v, cases[i].wdl) << cases[i].what;
    }
  }
}

TEST(TbProbe, CapturesDecideOverTheTable) {
  tables_init();
  Tables t;
  // Queen endings say white wins whoever moves, rook endings the same; a
  // knight against a queen is a draw for black to move by the table.
  t.add("KQvK", TB_WDL, WIN, LOSS);
  t.add("KRvK", TB_WDL, WIN, LOSS);
  t.add("KBvK", TB_WDL, DRAW, DRAW);
  t.add("KNvK", TB_WDL, DRAW, DRAW);
  t.add("KQvKN", TB_WDL, WIN, DRAW);
  t.add("KPvKN", TB_WDL, DRAW, DRAW);
  t.add("KPvK", TB_WDL, WIN, LOSS);
  t.init();
  const ProbeCase cases[] = {
      {"table value", "8/8/8/8/8/2k5/8/KQ6 w - - 0 1", 2, 1},
      {"taking the queen draws", "K7/8/8/8/8/8/3Q4/2k5 b - - 0 1", 0, 1},
      {"the queen defended", "8/8/8/8/8/8/KQ6/2k5 b - - 0 1", -2, 1},
      {"taking the knight wins at once", "7k/8/8/8/8/8/8/KQ1n4 w - - 0 1", 2, 2},
      {"a capture that only draws", "8/8/8/8/8/8/8/KQ1nk3 w - - 0 1", 2, 1},
  };
  check_wdl(cases, std::size(cases));
}

TEST(TbProbe, UnderPromotionCaptures) {
  tables_init();
  Tables t;
  t.add("KQvK", TB_WDL, WIN, DRAW);
  t.add("KRvK", TB_WDL, WIN, LOSS);
  t.add("KBvK", TB_WDL, DRAW, DRAW);
  t.add("KNvK", TB_WDL, DRAW, DRAW);
  t.add("KPvKN", TB_WDL, DRAW, DRAW);
  t.init();
  // b7xa8: only the rook promotion wins; the capture generator gives just
  // the queen (and a knight when it checks).
  const ProbeCase cases[] = {
      {"capture to a rook", "n7/1P6/8/8/8/8/8/K1k5 w - - 0 1", 2, 2},
  };
  check_wdl(cases, std::size(cases));
}

TEST(TbProbe, EnPassant) {
  tables_init();
  Tables t;
  t.add("KRPvKP", TB_WDL, DRAW, DRAW);
  t.add("KRvKP", TB_WDL, WIN, DRAW);
  t.add("KRPvK", TB_WDL, WIN, DRAW);
  t.add("KRvK", TB_WDL, WIN, LOSS);
  t.add("KPvKP", TB_WDL, DRAW, DRAW);
  t.add("KPvK", TB_WDL, WIN, LOSS);
  t.init();
  const ProbeCase cases[] = {
      // bxa3 e.p. is black's only move: it loses, though the table says draw.
      {"forced en passant", "8/8/8/8/Pp6/1K6/1R6/k7 b - a3 0 1", -2, 2},
      // The same capture with other moves at hand, and white retaking: the
      // table's draw stands.
      {"en passant not forced", "8/8/8/8/Pp6/1K6/8/k7 b - a3 0 1", 0, 1},
  };
  check_wdl(cases, std::size(cases));
}

TEST(TbProbe, DtzFromPawnMovesAndTables) {
  tables_init();
  // A pawn push that keeps the win: DTZ 1, or 101 for a cursed win.
  {
    Tables t;
    t.add("KPvK", TB_WDL, WIN, LOSS);
    t.add("KQvK", TB_WDL, WIN, LOSS);
    t.add("KRvK", TB_WDL, WIN, LOSS);
    t.add("KBvK", TB_WDL, DRAW, DRAW);
    t.add("KNvK", TB_WDL, DRAW, DRAW);
    t.init();
    TestPosition p("8/8/8/8/8/4P3/8/K1k5 w - - 0 1");
    int success;
    EXPECT_EQ(TB_probe_dtz(p.pos, &success), 1);
    EXPECT_EQ(success, 1);
  }
  {
    Tables t;
    t.add("KPvK", TB_WDL, CURSED, BLESSED);
    t.init();
    TestPosition p("8/8/8/8/8/4P3/8/K1k5 w - - 0 1");
    int success;
    EXPECT_EQ(TB_probe_dtz(p.pos, &success), 101);
    EXPECT_EQ(success, 1);
  }

  // DTZ tables of KQvK holding black to move only, with stored values 3:
  // doubled unless the flags say plies; white to move is searched one ply.
  struct Case {
    const char* what;
    uint8_t flags;
    uint16_t stored;
    const char* fen;
    int dtz;
  } cases[] = {
      {"moves doubled", 1, 3, "8/8/8/8/8/2k5/8/KQ6 b - - 0 1", -7},
      {"plies for losses", 1 | 8, 3, "8/8/8/8/8/2k5/8/KQ6 b - - 0 1", -4},
      {"other side, one ply", 1, 3, "8/8/8/8/8/2k5/8/KQ6 w - - 0 1", 8},
      // Stored 0: every reply has DTZ -1, and only a mate makes it 1.
      {"other side, no mate", 1, 0, "8/8/8/8/8/2k5/8/KQ6 w - - 0 1", 2},
      {"other side, a mate in one", 1, 0, "k7/8/1K6/8/8/8/7Q/8 w - - 0 1", 1},
  };
  for (const Case& c : cases) {
    Tables t;
    t.add("KQvK", TB_WDL, WIN, LOSS);
    TbTestFile f = constant_file("KQvK", TB_DTZ, 0, 0);
    f.slices[0].side[0].constant = false;
    f.slices[0].side[0].flags = c.flags;
    f.slices[0].side[0].values.assign(31332, c.stored);
    t.add_file("KQvK.rtbz", tb_write(f));
    t.init();
    TestPosition p(c.fen);
    ASSERT_TRUE(pos_is_ok(p.pos)) << c.what;
    int success;
    EXPECT_EQ(TB_probe_dtz(p.pos, &success), c.dtz) << c.what;
    EXPECT_EQ(success, 1) << c.what;
  }

  // A value map turns the stored number into the distance.
  {
    Tables t;
    t.add("KQvK", TB_WDL, WIN, LOSS);
    TbTestFile f = constant_file("KQvK", TB_DTZ, 0, 0);
    f.slices[0].side[0].constant = false;
    f.slices[0].side[0].flags = 1 | 2 | 8;
    f.slices[0].side[0].values.assign(31332, 1);
    TbTestFile::DtzMaps maps;
    maps.map[1] = {5, 9};  // losses: stored 1 means 9
    f.dtzMaps.push_back(maps);
    t.add_file("KQvK.rtbz", tb_write(f));
    t.init();
    TestPosition p("8/8/8/8/8/2k5/8/KQ6 b - - 0 1");
    int success;
    EXPECT_EQ(TB_probe_dtz(p.pos, &success), -1 - 9);
    EXPECT_EQ(success, 1);
  }
}

TEST(TbProbe, DtmOfConstantTables) {
  tables_init();
  // DTM files without value maps store moves to mate of the losing side.
  Tables t;
  t.add("KQvK", TB_WDL, WIN, LOSS);
  TbTestFile f = constant_file("KQvK", TB_DTM, 0, 0);
  f.flags |= 4;
  f.slices[0].side[1].constant = false;
  f.slices[0].side[1].values.assign(31332, 4);
  t.add_file("KQvK.rtbm", tb_write(f));
  EXPECT_EQ(t.init(), "info string Found 1 WDL, 1 DTM and 0 DTZ tablebase files.\n");
  EXPECT_EQ(TB_MaxCardinalityDTM, 3);
  TestPosition p("8/8/8/8/8/2k5/8/KQ6 b - - 0 1");
  int success;
  EXPECT_EQ(TB_probe_dtm(p.pos, -2, &success), -VALUE_MATE + 8);
  EXPECT_EQ(success, 1);
  // White to move: every move leads to a position lost in 8 plies.
  TestPosition w("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
  EXPECT_EQ(TB_probe_dtm(w.pos, 2, &success), VALUE_MATE - 9);
  EXPECT_EQ(success, 1);
}

}  // namespace

// --- many threads -------------------------------------------------------------------

namespace threads {

// A table of KRvKN and the tables its captures lead to, with values that
// change every few positions, so that a wrong block or symbol would show.
TbTestFile varied_file(const char* name, uint32_t seed) {
  TbTestFile f = constant_file(name, TB_WDL, 0, 0);
  TbEntry e;
  tb_entry_from_name(&e, name);
  TbEncoding enc;
  const uint64_t size = init_enc_info(&enc, &e, f.slices[0].header.data(), 0, 0, 0);
  uint32_t x = seed;
  for (int side = 0; side < 2; side++) {
    TbTestSide& s = f.slices[0].side[side];
    s.constant = false;
    uint16_t v = 2;
    for (uint64_t i = 0; i < size; i++) {
      x = x * 1103515245 + 12345;
      if ((x >> 16) % 5 == 0) v = uint16_t((x >> 8) % 5);
      s.values.push_back(v);
    }
  }
  f.blockSizeLog2 = 10;
  f.mainIndexBits = 7;
  return f;
}

}  // namespace threads

TEST(TbProbe, ThreadsSeeWhatOneThreadSees) {
  tables_init();
  Tables t;
  t.add_file("KRvKN.rtbw", tb_write(threads::varied_file("KRvKN", 1)));
  t.add_file("KRvK.rtbw", tb_write(threads::varied_file("KRvK", 2)));
  t.add_file("KNvK.rtbw", tb_write(threads::varied_file("KNvK", 3)));
  t.init();

  // Legal positions of the material, either side to move.
  std::vector<std::string> fens;
  uint32_t x = 99;
  TestPosition scratch("8/8/8/8/8/8/8/K1k5 w - - 0 1");
  while (fens.size() < 3000) {
    const std::string fen = random_placement_fen("KRkn", x);
    if (fen.empty()) continue;
    scratch.set(fen.c_str());
    if (pos_is_ok(scratch.pos)) fens.push_back(fen);
  }

  auto probe_all = [&](size_t first, size_t step, std::vector<int>* out) {
    TestPosition p("8/8/8/8/8/8/8/K1k5 w - - 0 1");
    for (size_t i = first; i < fens.size(); i += step) {
      p.set(fens[i].c_str());
      int success;
      const int wdl = TB_probe_wdl(p.pos, &success);
      int dtzSuccess;
      TB_probe_dtz(p.pos, &dtzSuccess);  // no DTZ files: must fail the same way everywhere
      (*out)[i] = success * 1000 + (wdl + 2) * 10 + dtzSuccess;
    }
  };
  std::vector<int> single(fens.size()), parallel(fens.size());
  probe_all(0, 1, &single);
  int decided = 0;
  for (int v : single) decided += v / 1000 != 0;
  EXPECT_EQ(decided, int(fens.size()));

  // All threads start on unread files: the first reads race for the lock.
  TB_release();
  std::vector<std::thread> pool;
  std::atomic<int> ready{0};
  for (int i = 0; i < 8; i++)
    pool.emplace_back([&, i] {
      ready++;
      while (ready < 8) std::this_thread::yield();
      probe_all(size_t(i), 8, &parallel);
    });
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(single, parallel);
}
