// Polyglot opening books.
#pragma once

#include "board/position.h"

void pb_init(int book, const char* fileName);  // book 0 = "BookFile", 1 = "BookFile2"
void pb_free();
void pb_set_best_book_move(bool best);
void pb_set_book_depth(int depth);
