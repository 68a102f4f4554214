// Training data as a stream from disk, so that a data set is not capped by
// memory. Opening a set checks every file up front (header, whole records,
// every record a valid position) and takes the validation positions out;
// each epoch then visits the training positions in a new random order, a
// block of spans from all over the set at a time, while the next block is
// read in the background. Memory holds two blocks and the validation set.
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

struct DataFile {
  std::string path;
  uint64_t records = 0;
  uint64_t first = 0;  // index of its first record in the whole set
};

struct StreamConfig {
  double valFraction = 0.02;
  uint64_t maxValidation = 1000000;
  uint64_t maxPositions = 0;     // 0: all
  uint64_t seed = 1;
  uint64_t spanRecords = 1 << 16;  // records read together from one file
  int spansPerBlock = 64;          // spans shuffled together
};

struct DataSet {
  std::vector<DataFile> files;
  uint64_t records = 0;         // in use, validation included
  uint64_t training = 0;        // records an epoch visits
  std::vector<uint8_t> validation;  // raw records
};

// Named files, and the *.bin files of named folders (sorted), in order.
std::string collect_data_files(const std::vector<std::string>& names, std::vector<std::string>* files);

// Opens and checks the files; an empty string, or what is wrong, naming the
// file. The scan runs on up to `threads` threads.
std::string open_data_set(const std::vector<std::string>& files, const StreamConfig& cfg,
                          int threads, DataSet* set);

// Whether the record with this index in the whole set is held out: blocks
// of 64 records, about one game, so that no validation game is trained on.
bool is_validation(uint64_t index, const StreamConfig& cfg);

// One epoch's pass over the training records.
class EpochStream {
 public:
  EpochStream(const DataSet& set, const StreamConfig& cfg, uint64_t epochSeed);
  ~EpochStream();
  // Up to n training records as one contiguous run of raw bytes, valid until
  // the next call; 0 at the end of the epoch, or on a read error (error()).
  size_t next(size_t n, const uint8_t** records);
  const std::string& error() const { return error_; }

 private:
  struct Span {
    uint32_t file;
    uint64_t offset, count;  // in records, within the file
  };
  void start_load();

  const DataSet& set_;
  const StreamConfig& cfg_;
  uint64_t seed_;
  std::vector<Span> spans_;
  size_t nextSpan_ = 0;
  std::vector<uint8_t> current_;
  size_t position_ = 0;  // bytes of current_ handed out
  std::future<std::string> loading_;
  std::vector<uint8_t> loaded_;
  int blocksLoaded_ = 0;
  std::string error_;
};
