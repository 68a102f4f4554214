// Polyglot books: keys, lookup, move conversion and choice in-process, the
// game-following rules through the engine's "go", and damaged book files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/notation.h"
#include "book/polybook.h"
#include "engine_process.h"
#include "search/limits.h"
#include "test_position.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// --- building books -------------------------------------------------------------------

struct BookEntry {
  Key key;
  uint16_t move;
  uint16_t weight;
};

// A move in the book's encoding from UCI text ("e2e4", "e7e8q"; castling is
// written king onto rook, "e1h1").
uint16_t pg_move(const std::string& uci) {
  const int ff = uci[0] - 'a', fr = uci[1] - '1', tf = uci[2] - 'a', tr = uci[3] - '1';
  int promo = 0;
  if (uci.size() > 4) promo = int(std::string(" nbrq").find(uci[4]));
  return uint16_t(tf | tr << 3 | ff << 6 | fr << 9 | promo << 12);
}

// Plays UCI moves on a position, failing the test on one that is not legal.
void play(TestPosition& tp, const std::string& moves) {
  std::istringstream in(moves);
  for (std::string word; in >> word;) {
    std::vector<char> text(word.begin(), word.end());
    text.push_back(0);
    const Move m = uci_to_move(tp.pos, text.data());
    ASSERT_NE(m, MOVE_NONE) << word;
    do_move(tp.pos, m);
  }
}

Key key_of(const std::string& fen, const std::string& moves = "") {
  TestPosition tp(fen.c_str());
  play(tp, moves);
  return polyglot_key(tp.pos);
}

Key start_key(const std::string& moves = "") { return key_of(StartFen, moves); }

std::vector<uint8_t> encode(const std::vector<BookEntry>& entries) {
  std::vector<uint8_t> bytes;
  for (const BookEntry& e : entries) {
    for (int i = 7; i >= 0; i--) bytes.push_back(uint8_t(e.key >> (8 * i)));
    bytes.push_back(uint8_t(e.move >> 8));
    bytes.push_back(uint8_t(e.move));
    bytes.push_back(uint8_t(e.weight >> 8));
    bytes.push_back(uint8_t(e.weight));
    for (int i = 0; i < 4; i++) bytes.push_back(0xA5);  // learning data, never read
  }
  return bytes;
}

// Sorted by key as the format asks; entries of one key keep their order.
std::vector<uint8_t> encode_sorted(std::vector<BookEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BookEntry& a, const BookEntry& b) { return a.key < b.key; });
  return encode(entries);
}

// Entries under keys no position here has, so that lookups have to search.
std::vector<BookEntry> filler(int count, uint64_t seed) {
  std::vector<BookEntry> entries;
  for (int i = 0; i < count; i++) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    entries.push_back({seed, pg_move("a2a3"), 1});
  }
  return entries;
}

class BookFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir =
        fs::temp_directory_path() / ("quelt_book_" + std::to_string(getpid()) + "_" + info->name());
    fs::create_directories(dir);
    pb_set_best_book_move(true);
    pb_set_book_depth(255);
  }
  void TearDown() override {
    pb_release(&book);
    pb_set_best_book_move(true);
    pb_set_book_depth(255);
    fs::remove_all(dir);
  }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }

  // Loads the bytes into the fixture's own book record.
  void load(const std::vector<uint8_t>& bytes) {
    const std::string path = write("book.bin", bytes);
    ::testing::internal::CaptureStdout();
    pb_init(&book, path.c_str());
    loadMessage = ::testing::internal::GetCapturedStdout();
  }

  fs::path dir;
  PolyBook book{};
  std::string loadMessage;
};

bool is_legal_here(const Position* pos, Move m) {
  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  return std::any_of(static_cast<const ScoredMove*>(list), end,
                     [m](const ScoredMove& sm) { return sm.move == m; });
}

std::string move_text(Move m, bool chess960 = false) {
  char buffer[8];
  return uci_move(buffer, m, chess960);
}

// --- keys ---------------------------------------------------------------------------------

TEST(PolyglotKey, MatchesTheFormatsReferenceKeys) {
  const struct {
    const char* moves;
    Key key;
  } cases[] = {
      {"", 0x463B96181691FC9CULL},
      {"e2e4", 0x823C9B50FD114196ULL},
      {"e2e4 d7d5", 0x0756B94461C50FB0ULL},
      {"e2e4 d7d5 e4e5", 0x662FAFB965DB29D4ULL},
      // Black's pawn can take en passant: the file enters the key.
      {"e2e4 d7d5 e4e5 f7f5", 0x22A48B5A8E47FF78ULL},
      {"e2e4 d7d5 e4e5 f7f5 e1e2", 0x652A607CA3F242C1ULL},
      {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", 0x00FDD303C946BDD9ULL},
      {"a2a4 b7b5 h2h4 b5b4 c2c4", 0x3C8123EA7B067637ULL},
      // White's queen-side right lost with the rook's move.
      {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5C3F9B829B279560ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moves);
    EXPECT_EQ(start_key(c.moves), c.key);
  }
}

// --- lookup -------------------------------------------------------------------------------

// Runs longer than the search window, keys at both ends of the file, and keys
// that fall between entries.
TEST_F(BookFiles, LookupFindsWholeRunsAnywhereInTheFile) {
  std::vector<BookEntry> entries = filler(997, 17);
  entries.push_back({0, pg_move("e2e4"), 1});        // lowest possible key
  entries.push_back({~Key(0), pg_move("e2e4"), 1});  // highest possible key
  const Key runKey = entries[500].key + 1;
  for (int i = 0; i < 23; i++) entries.push_back({runKey, pg_move("a2a3"), uint16_t(i)});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BookEntry& a, const BookEntry& b) { return a.key < b.key; });
  load(encode(entries));
  ASSERT_TRUE(book.enabled) << loadMessage;
  ASSERT_EQ(book.entryCount, int(entries.size()));

  std::map<Key, std::pair<int, int>> runs;  // key -> first index, count
  for (int i = 0; i < int(entries.size()); i++) {
    auto [it, fresh] = runs.try_emplace(entries[i].key, i, 0);
    it->second.second++;
  }
  for (const auto& [key, run] : runs) {
    SCOPED_TRACE(key);
    ASSERT_EQ(find_first_key(&book, key), run.second);
    EXPECT_EQ(book.firstIndex, run.first);
    EXPECT_EQ(book.matchCount, run.second);
    if (key + 1 != 0 && !runs.count(key + 1)) {
      EXPECT_EQ(find_first_key(&book, key + 1), -1);
    }
  }
  ASSERT_EQ(find_first_key(&book, runKey), 23);
  EXPECT_EQ(book.bestIndex, runs[runKey].first + 22);
  EXPECT_EQ(book.totalWeight, 22 * 23 / 2);
}

TEST_F(BookFiles, BestIsFirstOfHeaviestAndRandomFollowsTheWeights) {
  const Key key = start_key();
  load(encode_sorted({{key, pg_move("e2e4"), 0},
                      {key, pg_move("d2d4"), 30},
                      {key, pg_move("g1f3"), 30},
                      {key, pg_move("c2c4"), 10},
                      {key, pg_move("b2b3"), 0}}));
  int counts[5] = {};
  constexpr int Draws = 7000;
  for (int i = 0; i < Draws; i++) {
    ASSERT_EQ(find_first_key(&book, key), 5);
    ASSERT_EQ(book.bestIndex, book.firstIndex + 1);
    counts[book.randomIndex - book.firstIndex]++;
  }
  // Weightless moves are never drawn; the rest in proportion (30:30:10),
  // with a margin of about six standard deviations.
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[4], 0);
  EXPECT_NEAR(counts[1], 3000, 250);
  EXPECT_NEAR(counts[2], 3000, 250);
  EXPECT_NEAR(counts[3], 1000, 180);
}

TEST_F(BookFiles, AllZeroWeightsChooseTheFirstEntry) {
  const Key key = start_key();
  load(encode_sorted({{key, pg_move("g1f3"), 0}, {key, pg_move("e2e4"), 0}}));
  TestPosition tp(StartFen);
  for (bool best : {true, false}) {
    pb_set_best_book_move(best);
    for (int i = 0; i < 50; i++) {
      ASSERT_EQ(find_first_key(&book, key), 2);
      EXPECT_EQ(book.randomIndex, book.firstIndex);
      EXPECT_EQ(move_text(pb_probe(&book, tp.pos)), "g1f3");
    }
  }
}

// --- move conversion ----------------------------------------------------------------------

TEST(BookMove, ConvertsToTheEnginesLegalMove) {
  const struct {
    const char* fen;
    bool chess960;
    const char* bookMove;
    const char* expected;  // UCI text, "" for no move
    Move type;
  } cases[] = {
      {StartFen, false, "e2e4", "e2e4", NORMAL},
      {StartFen, false, "g1f3", "g1f3", NORMAL},
      // King onto own rook is the engine's castling move.
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", false, "e1h1", "e1g1", CASTLING},
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", false, "e1a1", "e1c1", CASTLING},
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1", false, "e8a8", "e8c8", CASTLING},
      {"rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RK2R3 w KQkq - 0 1", true, "b1e1", "b1e1", CASTLING},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false, "e5f6", "e5f6",
       EN_PASSANT},
      // d6 is empty but carries no en-passant right.
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false, "e5d6", "", NORMAL},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8q", "b7b8q", PROMOTION},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8n", "b7b8n", PROMOTION},
      // Not legal here: no move.
      {StartFen, false, "e2e5", "", NORMAL},
      {StartFen, false, "e1g1", "", NORMAL},
      {StartFen, false, "e1h1", "", NORMAL},
      {StartFen, false, "d4d5", "", NORMAL},
      {StartFen, false, "a2a8q", "", NORMAL},  // a promotion from nowhere near the last rank
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w - - 0 1", false, "e1h1", "", NORMAL},
      // e5d6 with no en-passant right.
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3", false, "e5d6", "", NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.bookMove);
    TestPosition tp(c.fen, c.chess960);
    const Move m = pg_move_to_kv_move(tp.pos, pg_move(c.bookMove));
    if (!*c.expected) {
      EXPECT_EQ(m, MOVE_NONE);
      continue;
    }
    ASSERT_NE(m, MOVE_NONE);
    EXPECT_TRUE(is_legal_here(tp.pos, m));
    EXPECT_EQ(move_text(m, c.chess960), c.expected);
    EXPECT_EQ(type_of_move(m), c.type);
  }
}

// Promotion codes 5-7 name no piece.
TEST(BookMove, UnknownPromotionCodeGivesNoMove) {
  TestPosition tp("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  for (int code = 5; code <= 7; code++)
    EXPECT_EQ(pg_move_to_kv_move(tp.pos, uint16_t(pg_move("b7b8") | code << 12)), MOVE_NONE);
}

// --- the draw rule ------------------------------------------------------------------------

// Fifty moves without a capture or pawn move: the position is already drawn,
// so a king move keeps the draw and the pawn move ends it.
TEST_F(BookFiles, InADrawnPositionAMoveThatKeepsTheDrawGivesWay) {
  const char* fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 100 80";
  const Key key = key_of(fen);
  TestPosition tp(fen);
  ASSERT_TRUE(is_draw(tp.pos));

  const struct {
    std::vector<BookEntry> entries;
    const char* expected;
  } cases[] = {
      {{{key, pg_move("e1d1"), 10}, {key, pg_move("e2e4"), 5}}, "e2e4"},
      {{{key, pg_move("e2e4"), 5}, {key, pg_move("e1d1"), 10}}, "e2e4"},
      {{{key, pg_move("e2e3"), 10}, {key, pg_move("e1d1"), 5}}, "e2e3"},
      {{{key, pg_move("e1d1"), 10}, {key, pg_move("e1f1"), 5}}, "(none)"},
      // A single entry is played even when it keeps the draw.
      {{{key, pg_move("e1d1"), 10}}, "e1d1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    load(encode(c.entries));
    ASSERT_TRUE(book.enabled);
    const uint64_t nodes = tp.pos->nodeCount;
    const Key before = tp.pos->st->key;
    EXPECT_EQ(move_text(pb_probe(&book, tp.pos)), c.expected);
    EXPECT_EQ(tp.pos->st->key, before);
    EXPECT_EQ(tp.pos->nodeCount, nodes);
  }
}

// --- damaged files ------------------------------------------------------------------------

TEST_F(BookFiles, MissingFileIsReportedAndDisablesTheBook) {
  const std::string good = write("good.bin", encode({{start_key(), pg_move("e2e4"), 1}}));
  ::testing::internal::CaptureStdout();
  pb_init(&book, good.c_str());
  const std::string path = (dir / "missing.bin").string();
  pb_init(&book, path.c_str());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "info string Book loaded: " + good + "\ninfo string Could not open " + path + "\n");
  EXPECT_FALSE(book.enabled);
  TestPosition tp(StartFen);
  EXPECT_EQ(pb_probe(&book, tp.pos), MOVE_NONE);
}

TEST_F(BookFiles, EmptyPathDisablesTheBook) {
  for (const char* path : {"", "<empty>"}) {
    load(encode({{start_key(), pg_move("e2e4"), 1}}));
    ASSERT_TRUE(book.enabled);
    ::testing::internal::CaptureStdout();
    pb_init(&book, path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(book.enabled);
    TestPosition tp(StartFen);
    EXPECT_EQ(pb_probe(&book, tp.pos), MOVE_NONE);
  }
}

TEST_F(BookFiles, FilesWithoutACompleteEntryLeaveTheBookOff) {
  const std::vector<uint8_t> one = encode({{start_key(), pg_move("e2e4"), 1}});
  for (size_t size : {size_t(0), size_t(1), size_t(15)}) {
    SCOPED_TRACE(size);
    load(std::vector<uint8_t>(one.begin(), one.begin() + long(size)));
    EXPECT_FALSE(book.enabled);
    EXPECT_EQ(book.entryCount, 0);
    EXPECT_NE(loadMessage.find("no entries"), std::string::npos) << loadMessage;
    TestPosition tp(StartFen);
    EXPECT_EQ(pb_probe(&book, tp.pos), MOVE_NONE);
    EXPECT_EQ(find_first_key(&book, start_key()), -1);
  }
}

// One entry, with and without a trailing partial entry, searched for keys
// below, at and above it.
TEST_F(BookFiles, SingleEntryAndTrailingPartialEntry) {
  const Key key = start_key();
  for (size_t extra : {size_t(0), size_t(1), size_t(15)}) {
    SCOPED_TRACE(extra);
    std::vector<uint8_t> bytes = encode({{key, pg_move("d2d4"), 7}});
    bytes.resize(bytes.size() + extra, 0xFF);
    load(bytes);
    ASSERT_TRUE(book.enabled);
    EXPECT_EQ(book.entryCount, 1);
    EXPECT_EQ(find_first_key(&book, key - 1), -1);
    EXPECT_EQ(find_first_key(&book, key + 1), -1);
    EXPECT_EQ(find_first_key(&book, ~Key(0)), -1);
    EXPECT_EQ(find_first_key(&book, key), 1);
    TestPosition tp(StartFen);
    EXPECT_EQ(move_text(pb_probe(&book, tp.pos)), "d2d4");
  }
}

// The book's encoding of an engine move.
uint16_t pg_encode(Move m) {
  uint16_t bits = uint16_t(from_to(m));
  if (type_of_move(m) == PROMOTION) bits |= uint16_t((promotion_type(m) - KNIGHT + 1) << 12);
  return bits;
}

// Random entries, sorted or not, under random keys and the keys of real
// positions, with random moves and moves legal there, plus trailing bytes:
// lookups stay inside the image (the sanitizer build checks that) and every
// move given is legal.
TEST_F(BookFiles, GarbageAndUnsortedFilesGiveOnlyLegalMoves) {
  const std::vector<std::pair<const char*, const char*>> positions = {
      {StartFen, ""},
      {StartFen, "e2e4 e7e5 g1f3 b8c6"},
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", ""},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", ""},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", ""},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 100 80", ""},
  };
  std::vector<Key> keys;
  std::vector<std::vector<uint16_t>> legal;
  for (const auto& [fen, moves] : positions) {
    TestPosition tp(fen);
    play(tp, moves);
    keys.push_back(polyglot_key(tp.pos));
    ScoredMove list[MAX_MOVES];
    const ScoredMove* end = generate_legal(tp.pos, list);
    legal.emplace_back();
    for (const ScoredMove* sm = list; sm < end; sm++) legal.back().push_back(pg_encode(sm->move));
  }

  uint64_t seed = 99;
  auto next = [&seed] {
    seed ^= seed >> 12, seed ^= seed << 25, seed ^= seed >> 27;
    return seed * 2685821657736338717ULL;
  };
  int given = 0;
  for (int round = 0; round < 40; round++) {
    const int count = 1 + int(next() % 3000);
    std::vector<BookEntry> entries;
    for (int i = 0; i < count; i++) {
      const uint64_t r = next();
      if (r % 3) {
        entries.push_back({next(), uint16_t(next()), uint16_t(next())});
        continue;
      }
      const size_t p = (r >> 8) % keys.size();
      // Legal in some position: often this one, sometimes another.
      const std::vector<uint16_t>& from = legal[r % 7 == 0 ? (r >> 16) % keys.size() : p];
      const uint16_t move = r % 4 == 0 ? uint16_t(next()) : from[(r >> 24) % from.size()];
      entries.push_back({keys[p], move, uint16_t(r % 5 == 0 ? 0 : next())});
    }
    std::vector<uint8_t> bytes = round % 2 ? encode(entries) : encode_sorted(entries);
    bytes.resize(bytes.size() + next() % 16, uint8_t(next()));
    load(bytes);
    ASSERT_TRUE(book.enabled);

    for (const auto& [fen, moves] : positions) {
      TestPosition tp(fen);
      play(tp, moves);
      for (bool best : {true, false}) {
        pb_set_best_book_move(best);
        const Move m = pb_probe(&book, tp.pos);
        if (m) {
          given++;
          EXPECT_TRUE(is_legal_here(tp.pos, m)) << fen << " " << move_text(m);
        }
      }
    }
  }
  // Enough moves come out to make the legality check mean something.
  EXPECT_GT(given, 100);
}

// --- through the engine -------------------------------------------------------------------

struct GoResult {
  std::string move;
  bool searched;  // an "info depth" line came before the bestmove
};

std::vector<GoResult> go_results(const std::string& out) {
  std::vector<GoResult> results;
  bool searched = false;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("info depth", 0) == 0) searched = true;
    if (line.rfind("bestmove ", 0) == 0) {
      std::istringstream in(line.substr(9));
      std::string move;
      in >> move;
      results.push_back({move, searched});
      searched = false;
    }
  }
  return results;
}

std::string book_move_result(const GoResult& r) { return r.searched ? "searched" : r.move; }

class BookGames : public BookFiles {
 protected:
  // Runs the engine with the books and commands; one result per "go".
  std::vector<GoResult> run(const std::string& book1, const std::string& commands,
                            const std::string& book2 = "") {
    std::string input = "setoption name BookFile value " + book1 + "\n";
    if (!book2.empty()) input += "setoption name BookFile2 value " + book2 + "\n";
    input += commands;
    EngineRun r = run_engine(input, {}, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    out = r.out;
    return go_results(r.out);
  }
  std::string out;
};

// The line used for the game-following rules: quiet pawn moves, so that every
// probe after the first changes four squares and no piece leaves the board.
const char* const Line[] = {
    "",
    "e2e3 e7e6",
    "e2e3 e7e6 d2d3 d7d6",
    "e2e3 e7e6 d2d3 d7d6 c2c3 c7c6",
    "e2e3 e7e6 d2d3 d7d6 c2c3 c7c6 b2b3 b7b6",
    "e2e3 e7e6 d2d3 d7d6 c2c3 c7c6 b2b3 b7b6 a2a3 a7a6",
    "e2e3 e7e6 d2d3 d7d6 c2c3 c7c6 b2b3 b7b6 a2a3 a7a6 h2h3 h7h6",
    "e2e3 e7e6 d2d3 d7d6 c2c3 c7c6 b2b3 b7b6 a2a3 a7a6 h2h3 h7h6 g2g3 g7g6"};
constexpr int LineLength = 8;

std::string go_at(const std::string& moves) {
  return "position startpos" + (moves.empty() ? std::string() : " moves " + moves) +
         "\ngo depth 1\n";
}

// The book move at each step of the line: knight moves that stay legal along
// it and that a search at depth 1 would not be asked for.
std::string line_move(int step) { return step == 0 ? "g1h3" : "g1e2"; }

// A book entry for the probes of the line at the given steps.
std::vector<uint8_t> line_book(const std::vector<int>& steps) {
  std::vector<BookEntry> entries = filler(300, 5);
  for (int s : steps) entries.push_back({start_key(Line[s]), pg_move(line_move(s)), 1});
  return encode_sorted(entries);
}

TEST_F(BookGames, HeaviestMoveIsPlayedWithoutSearch) {
  const Key key = start_key();
  std::vector<BookEntry> entries = filler(500, 3);
  for (auto [move, weight] : std::vector<std::pair<const char*, uint16_t>>{
           {"e2e4", 10}, {"g1h3", 30}, {"d2d4", 30}, {"c2c4", 5}})
    entries.push_back({key, pg_move(move), weight});
  const std::string path = write("best.bin", encode_sorted(entries));

  const std::vector<GoResult> results = run(path, go_at("") + go_at(""));
  EXPECT_NE(out.find("info string Book loaded: " + path + "\n"), std::string::npos) << out;
  ASSERT_EQ(results.size(), 2u) << out;
  for (const GoResult& r : results) EXPECT_EQ(book_move_result(r), "g1h3");
}

TEST_F(BookGames, WeightedChoiceFollowsTheWeights) {
  const Key key = start_key();
  const std::string path = write("weighted.bin", encode_sorted({{key, pg_move("e2e4"), 3},
                                                                {key, pg_move("a2a3"), 0},
                                                                {key, pg_move("d2d4"), 1}}));
  std::string commands = "setoption name BestBookMove value false\n";
  constexpr int Games = 300;
  for (int i = 0; i < Games; i++) commands += go_at("");
  const std::vector<GoResult> results = run(path, commands);
  ASSERT_EQ(int(results.size()), Games) << out;

  std::map<std::string, int> counts;
  for (const GoResult& r : results) counts[book_move_result(r)]++;
  EXPECT_EQ(counts["e2e4"] + counts["d2d4"], Games);
  // Expected 225 against 75, margin about seven standard deviations.
  EXPECT_NEAR(counts["e2e4"], 225, 52);
}

TEST_F(BookGames, BookDepthLimitsBookMovesAndANewGameRestartsTheCount) {
  const std::string path = write("line.bin", line_book({0, 1, 2, 3}));
  for (int depth : {1, 2, 3}) {
    SCOPED_TRACE(depth);
    std::string commands = "setoption name BookDepth value " + std::to_string(depth) + "\n";
    // Each game begins at the start position. The input arrives at once, so a
    // "ucinewgame" would come while a search still runs, as no front end sends it.
    for (int game = 0; game < 2; game++)
      for (int s = 0; s < 4; s++) commands += go_at(Line[s]);
    const std::vector<GoResult> results = run(path, commands);
    ASSERT_EQ(results.size(), 8u) << out;
    for (int i = 0; i < 8; i++) {
      const int step = i % 4;
      EXPECT_EQ(book_move_result(results[size_t(i)]), step < depth ? line_move(step) : "searched")
          << "game " << i / 4 << " step " << step;
    }
  }
}

// The start position always begins a new game, even right after a game whose
// board differs from it in only four squares.
TEST_F(BookGames, StartPositionRestartsTheBookWithoutUcinewgame) {
  const std::string path = write("line.bin", line_book({0, 1}));
  std::string commands = "setoption name BookDepth value 1\n";
  for (int game = 0; game < 3; game++) commands += go_at(Line[0]) + go_at(Line[1]);
  const std::vector<GoResult> results = run(path, commands);
  ASSERT_EQ(results.size(), 6u) << out;
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(book_move_result(results[size_t(i)]), i % 2 ? "searched" : "g1h3") << i;
}

// Book at the start and at a later step: four misses in between leave the book
// in use, five silence it until the next new game.
TEST_F(BookGames, FiveMissesSilenceTheBookUntilANewGame) {
  for (int later : {5, 6}) {
    SCOPED_TRACE(later);
    const std::string path = write("misses.bin", line_book({0, later}));
    std::string commands;
    for (int game = 0; game < 2; game++)
      for (int s = 0; s < LineLength; s++) commands += go_at(Line[s]);
    const std::vector<GoResult> results = run(path, commands);
    ASSERT_EQ(int(results.size()), 2 * LineLength) << out;
    for (int game = 0; game < 2; game++) {
      EXPECT_EQ(book_move_result(results[size_t(game * LineLength)]), line_move(0));
      const int misses = later - 1;  // the steps in between
      const bool silenced = misses >= 5;
      EXPECT_EQ(book_move_result(results[size_t(game * LineLength + later)]),
                silenced ? "searched" : line_move(later));
    }
  }
}

TEST_F(BookGames, SecondBookAnswersWhenTheFirstHasNoMove) {
  const std::string first =
      write("first.bin", encode_sorted({{start_key("e2e4 e7e5"), pg_move("g1f3"), 1}}));
  const std::string second =
      write("second.bin", encode_sorted({{start_key(), pg_move("b1c3"), 1}}));
  const std::vector<GoResult> results = run(first, go_at("") + go_at("e2e4 e7e5"), second);
  ASSERT_EQ(results.size(), 2u) << out;
  EXPECT_EQ(book_move_result(results[0]), "b1c3");
  EXPECT_EQ(book_move_result(results[1]), "g1f3");
}

TEST_F(BookGames, CastlingAndEnPassantBookMovesArePlayed) {
  const char* castleFen = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1";
  const char* castleBlackFen = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R b KQkq - 0 1";
  const char* epFen = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
  const char* chess960Fen = "rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RK2R3 w KQkq - 0 1";
  const std::string path = write("special.bin", encode_sorted({
                                                    {key_of(castleFen), pg_move("e1h1"), 1},
                                                    {key_of(castleBlackFen), pg_move("e8a8"), 1},
                                                    {key_of(epFen), pg_move("e5f6"), 1},
                                                    {key_of(chess960Fen), pg_move("b1e1"), 1},
                                                }));
  const std::string commands =
      std::string("position fen ") + castleFen + "\ngo depth 1\n" + "position fen " +
      castleBlackFen + "\ngo depth 1\n" + "position fen " + epFen + "\ngo depth 1\n" +
      "setoption name UCI_Chess960 value true\n" + "position fen " + chess960Fen + "\ngo depth 1\n";
  const std::vector<GoResult> results = run(path, commands);
  ASSERT_EQ(results.size(), 4u) << out;
  EXPECT_EQ(book_move_result(results[0]), "e1g1");
  EXPECT_EQ(book_move_result(results[1]), "e8c8");
  EXPECT_EQ(book_move_result(results[2]), "e5f6");
  EXPECT_EQ(book_move_result(results[3]), "b1e1");
}

// Moves that are not legal in the position are never played: the engine
// searches instead (or takes the other book's move).
TEST_F(BookGames, IllegalBookMoveIsNeverPlayed) {
  const Key key = start_key();
  const std::string path = write("illegal.bin", encode_sorted({{key, pg_move("e2e5"), 100},
                                                               {key, pg_move("e1g1"), 90},
                                                               {key, pg_move("a2a8q"), 80},
                                                               {key, pg_move("g1f3"), 1}}));
  const std::string second = write("second.bin", encode_sorted({{key, pg_move("b1c3"), 1}}));
  const std::vector<GoResult> alone = run(path, go_at(""));
  ASSERT_EQ(alone.size(), 1u) << out;
  EXPECT_TRUE(alone[0].searched);
  TestPosition tp(StartFen);
  std::vector<char> text(alone[0].move.begin(), alone[0].move.end());
  text.push_back(0);
  EXPECT_NE(uci_to_move(tp.pos, text.data()), MOVE_NONE) << alone[0].move;

  const std::vector<GoResult> withSecond = run(path, go_at(""), second);
  ASSERT_EQ(withSecond.size(), 1u) << out;
  EXPECT_EQ(book_move_result(withSecond[0]), "b1c3");
}

TEST_F(BookGames, BadFilesAreHarmless) {
  const Key key = start_key();
  const std::vector<uint8_t> one = encode({{key, pg_move("g1h3"), 1}});
  std::vector<uint8_t> partial = one;
  partial.resize(one.size() + 9, 0x5A);

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {"empty.bin", {}, "searched"},
      {"short.bin", std::vector<uint8_t>(one.begin(), one.begin() + 15), "searched"},
      {"one.bin", one, "g1h3"},
      {"partial.bin", partial, "g1h3"},
      {"zero.bin", encode({{key, pg_move("g1h3"), 0}, {key, pg_move("e2e4"), 0}}), "g1h3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.bytes);
    const std::vector<GoResult> results =
        run(path, "setoption name BestBookMove value false\n" + go_at("") + go_at(""));
    ASSERT_EQ(results.size(), 2u) << out;
    for (const GoResult& r : results) EXPECT_EQ(book_move_result(r), c.expected);
  }

  const std::string missing = (dir / "missing.bin").string();
  const std::vector<GoResult> results = run(missing, go_at(""));
  EXPECT_NE(out.find("info string Could not open " + missing + "\n"), std::string::npos) << out;
  ASSERT_EQ(results.size(), 1u) << out;
  EXPECT_TRUE(results[0].searched);
}

}  // namespace
