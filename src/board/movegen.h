// Pseudo-legal move generation by kind, the legal list and perft.
#pragma once

#include "board/position.h"

ScoredMove* generate_captures(const Position* pos, ScoredMove* list);
ScoredMove* generate_quiets(const Position* pos, ScoredMove* list);
ScoredMove* generate_quiet_checks(const Position* pos, ScoredMove* list);
ScoredMove* generate_evasions(const Position* pos, ScoredMove* list);
ScoredMove* generate_non_evasions(const Position* pos, ScoredMove* list);
ScoredMove* generate_legal(const Position* pos, ScoredMove* list);
// Whether the side to move has a legal move; stops at the first one found.
bool has_legal_move(const Position* pos);

// Leaf count of the legal move tree; perft prints "move: count" per root move.
uint64_t perft(Position* pos, Depth depth);
uint64_t perft_helper(Position* pos, Depth depth);
