// Polyglot opening books.
#pragma once

#include "board/position.h"

struct PolyBook;
extern PolyBook polybook, polybook2;

void pb_init(PolyBook* book, const char* path);
void pb_free();
void pb_set_best_book_move(bool best);
void pb_set_book_depth(int depth);
Move pb_probe(PolyBook* book, Position* pos);
