#include "eval/evaluate.h"

int useNNUE = 2;

Value evaluate(Position* pos) { return mg_value(pos->st->psq); }
