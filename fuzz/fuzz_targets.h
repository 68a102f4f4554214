// Entry points of the fuzz targets. Each takes one input as libFuzzer hands
// it over and returns 0; a fault shows as a crash or a sanitizer report.
// The same functions run the kept regression inputs in the normal test build.
#pragma once

#include <cstddef>
#include <cstdint>

// A whole command stream, as a front end would send it; every search is
// bounded by nodes and the table and thread count stay small.
int fuzz_command(const uint8_t* data, size_t size);
// The arguments of "position" (a leading "960 " selects Chess960), then
// after a NUL byte raw 16-bit moves tried against the position.
int fuzz_position(const uint8_t* data, size_t size);
// A Polyglot book file image, probed along book games and in fixed positions.
int fuzz_book(const uint8_t* data, size_t size);
// Patches to a valid network file: a flag byte, then records of a 4-byte
// offset, a length byte and that many bytes.
int fuzz_network(const uint8_t* data, size_t size);
// One table file: a selector byte (material and kind of table), then the
// file image, which replaces that file of a set of small real tables.
int fuzz_table(const uint8_t* data, size_t size);
