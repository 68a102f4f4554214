// Start-up and shut-down of the whole engine, for the program and for
// anything else that runs the engine in its own process (tests, fuzzing).
#pragma once

// tables_init, then search thread 0 (unless a pool already exists), the
// option table with its defaults recorded as pending settings, and a pending
// hash clear (there is no table before the first settings are applied).
// The first call does it; later calls return at once.
void engine_init();

// Releases what start-up and the options acquired, in the reverse order:
// the threads, the tablebases, the option strings, the hash table, the
// books and the network.
void engine_exit();
