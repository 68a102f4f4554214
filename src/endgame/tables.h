// Start-up of the read-only global tables: everything the board, the
// evaluation and the endgame knowledge look up. It lives here, the lowest
// layer that sees all of them.
#pragma once

// In start-up order: the piece-square table and the bitboard tables, the
// Zobrist keys and cuckoo tables (which need the attack tables), the KPK
// bitbase and the endgame keys. The first call fills them; later calls, from
// any thread, return at once.
void tables_init();
