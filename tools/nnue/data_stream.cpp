/*
 * Turns data files into a held-out validation set and a shuffled run of training records. Opening
 * a set gives every record an index across all files, and a hash of that index alone decides which
 * side it falls on, so the opening scan and the later epochs agree without storing a list. An
 * epoch shuffles spans of the files, then the records within each block of spans. One background
 * task fills the next block while the caller uses up the current one.
 */
#include "data_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "mix.h"
#include "training_data.h"

namespace {

// Reads count records from a file at a record offset; empty or an error.
std::string read_records(const std::string& path, uint64_t offset, uint64_t count, uint8_t* out) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return path + ": cannot open: " + strerror(errno);
  size_t want = size_t(count) * RecordSize, got = 0;
  const off_t base = off_t(DataHeaderSize + offset * RecordSize);
  // pread may return fewer bytes than asked, so this goes on from where it stopped. End of file
  // and a failed read both leave got short of want, which the return reports.
  while (got < want) {
    const ssize_t n = pread(fd, out + got, want - got, base + off_t(got));
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  return got == want ? "" : path + ": read error (file changed while training?)";
}

// Header and size of one file: its record count, or -1 with a message.
long long check_file(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    *error = path + ": cannot open: " + strerror(errno);
    return -1;
  }
  uint8_t header[DataHeaderSize];
  const ssize_t got = pread(fd, header, sizeof header, 0);
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  // Closed before the results are judged, so the error returns below leave no descriptor open.
  close(fd);
  const std::string bad = check_header(header, got < 0 ? 0 : size_t(got));
  if (!bad.empty()) {
    *error = path + ": " + bad;
    return -1;
  }
  if (!stated) {
    *error = path + ": cannot stat";
    return -1;
  }
  const std::string torn = check_body(uint64_t(st.st_size));
  if (!torn.empty()) {
    *error = path + ": " + torn;
    return -1;
  }
  return (long long)((uint64_t(st.st_size) - DataHeaderSize) / RecordSize);
}

}  // namespace

bool is_validation(uint64_t index, const StreamConfig& cfg) {
  // Dividing by 64 gives indices 0 to 63 one hash and 64 to 127 another, so a block is held out
  // whole. A valFraction of 0.02 holds out blocks whose remainder is below 20000.
  return (mix64((index / 64) ^ cfg.seed) % 1000000) < cfg.valFraction * 1e6;
}

std::string collect_data_files(const std::vector<std::string>& names, std::vector<std::string>* files) {
  for (const std::string& name : names) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return name + ": no such file or folder";
    if (!S_ISDIR(st.st_mode)) {
      files->push_back(name);
      continue;
    }
    std::vector<std::string> found;
    if (DIR* d = opendir(name.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0) found.push_back(name + "/" + n);
      }
      closedir(d);
    }
    // readdir promises no order, and the file order sets each record's index and with it the
    // validation split.
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
  }
  return files->empty() ? "no data files" : "";
}

std::string open_data_set(const std::vector<std::string>& paths, const StreamConfig& cfg,
                          int threads, DataSet* set) {
  *set = DataSet{};
  for (const std::string& p : paths) {
    std::string error;
    const long long n = check_file(p, &error);
    if (n < 0) return error;
    // With maxPositions 100 and files of 70 and 50 records, the first gives 70 and the second 30,
    // starting at index 70. The min keeps the unsigned subtraction from wrapping.
    const uint64_t room = cfg.maxPositions ? cfg.maxPositions - std::min(cfg.maxPositions, set->records) : ~0ull;
    const uint64_t take = std::min<uint64_t>(uint64_t(n), room);
    if (!take) continue;
    set->files.push_back({p, take, set->records});
    set->records += take;
  }

  // Every record is checked once, in parallel by file; the validation
  // records are gathered per file and joined in file order.
  const size_t F = set->files.size();
  // One slot per file: the counter below hands each file to a single thread, so the slots need no
  // lock.
  std::vector<std::string> errors(F);
  std::vector<std::vector<uint8_t>> held(F);
  std::vector<uint64_t> trainCount(F);
  std::atomic<size_t> nextFile{0};
  auto scan = [&] {
    std::vector<uint8_t> buffer;
    for (size_t f; (f = nextFile++) < F;) {
      const DataFile& file = set->files[f];
      for (uint64_t at = 0; at < file.records && errors[f].empty(); at += cfg.spanRecords) {
        const uint64_t n = std::min(cfg.spanRecords, file.records - at);
        buffer.resize(size_t(n) * RecordSize);
        errors[f] = read_records(file.path, at, n, buffer.data());
        for (uint64_t i = 0; i < n && errors[f].empty(); i++) {
          const uint8_t* r = buffer.data() + i * RecordSize;
          if (!record_is_sane(decode_record(r))) {
            errors[f] = file.path + ": " + bad_record_message(at + i);
          } else if (is_validation(file.first + at + i, cfg)) {
            held[f].insert(held[f].end(), r, r + RecordSize);
          } else {
            trainCount[f]++;
          }
        }
      }
    }
  };
  std::vector<std::thread> pool;
  // The calling thread scans too, so a thread count of 1 or less starts no others.
  for (int t = 1; t < std::max(1, threads); t++) pool.emplace_back(scan);
  scan();
  for (std::thread& t : pool) t.join();
  // Joining in file order makes the validation set and the reported error independent of which
  // thread finished first.
  for (size_t f = 0; f < F; f++) {
    if (!errors[f].empty()) return errors[f];
    set->training += trainCount[f];
    const size_t room = size_t(cfg.maxValidation) * RecordSize - std::min(set->validation.size(), size_t(cfg.maxValidation) * RecordSize);
    const size_t take = std::min(room, held[f].size());
    set->validation.insert(set->validation.end(), held[f].begin(), held[f].begin() + take);
    // Held-out records beyond the cap are neither validated nor trained on:
    // they still belong to held-out games.
  }
  if (set->training == 0 || set->validation.empty()) {
    // Too few records for both parts: validate on the last one alone.
    if (set->records < 2) return "too few positions (" + std::to_string(set->records) + ")";
    if (set->validation.empty()) {
      // Hold out the last record of the set.
      DataFile& last = set->files.back();
      set->validation.resize(RecordSize);
      // Read before the count drops, since the offset comes from it. The file has a record to
      // give, because files contributing none were not added.
      const std::string error = read_records(last.path, last.records - 1, 1, set->validation.data());
      if (!error.empty()) return error;
      last.records--;  // the stream no longer reaches it; it stays in use, as validation
      set->training--;
    }
    if (set->training == 0) return "too few training positions (" + std::to_string(set->records) + ")";
  }
  return "";
}

// Keeps references to the set and the configuration, so both must outlive the stream. With 65536
// records to a span, a file of 150000 gives spans of 65536, 65536 and 18928.
EpochStream::EpochStream(const DataSet& set, const StreamConfig& cfg, uint64_t epochSeed)
    : set_(set), cfg_(cfg), seed_(epochSeed) {
  for (uint32_t f = 0; f < set.files.size(); f++)
    for (uint64_t at = 0; at < set.files[f].records; at += cfg.spanRecords)
      spans_.push_back({f, at, std::min(cfg.spanRecords, set.files[f].records - at)});
  std::mt19937_64 rng(seed_);
  std::shuffle(spans_.begin(), spans_.end(), rng);
  start_load();
}

EpochStream::~EpochStream() {
  // The task writes to loaded_, which is destroyed before loading_, so it has to finish first.
  if (loading_.valid()) loading_.wait();
}

// Reads the next block of spans in the background: the training records of
// those spans, shuffled together.
void EpochStream::start_load() {
  // Leaves loading_ without a task, which is how next() learns that no block remains.
  if (nextSpan_ >= spans_.size()) return;
  const size_t first = nextSpan_;
  const size_t last = std::min(spans_.size(), first + size_t(std::max(cfg_.spansPerBlock, 1)));
  nextSpan_ = last;
  const uint64_t blockSeed = mix64(seed_ ^ uint64_t(++blocksLoaded_));
  loading_ = std::async(std::launch::async, [this, first, last, blockSeed] {
    loaded_.clear();
    std::vector<uint8_t> buffer;
    for (size_t s = first; s < last; s++) {
      const Span& span = spans_[s];
      const DataFile& file = set_.files[span.file];
      buffer.resize(size_t(span.count) * RecordSize);
      const std::string error = read_records(file.path, span.offset, span.count, buffer.data());
      if (!error.empty()) return error;
      for (uint64_t i = 0; i < span.count; i++)
        if (!is_validation(file.first + span.offset + i, cfg_))
          loaded_.insert(loaded_.end(), buffer.begin() + i * RecordSize,
                         buffer.begin() + (i + 1) * RecordSize);
    }
    // Fisher-Yates over whole records.
    std::mt19937_64 rng(blockSeed);
    const size_t n = loaded_.size() / RecordSize;
    uint8_t tmp[RecordSize];
    for (size_t i = n; i > 1; i--) {
      const size_t j = size_t(rng() % i);
      // memcpy must not be given overlapping ranges, and here both would be the same record.
      if (j == i - 1) continue;
      memcpy(tmp, &loaded_[(i - 1) * RecordSize], RecordSize);
      memcpy(&loaded_[(i - 1) * RecordSize], &loaded_[j * RecordSize], RecordSize);
      memcpy(&loaded_[j * RecordSize], tmp, RecordSize);
    }
    return std::string();
  });
}

size_t EpochStream::next(size_t n, const uint8_t** records) {
  if (!error_.empty()) return 0;
  // Too little left in the current block: the rest goes in front of the next.
  while (current_.size() - position_ < n * RecordSize && loading_.valid()) {
    // get() waits for the task and leaves loading_ invalid; from here until the next start_load()
    // loaded_ belongs to this thread.
    error_ = loading_.get();
    if (!error_.empty()) return 0;
    // Moves the unread tail to the front, which is why pointers from earlier calls stop being
    // valid.
    current_.erase(current_.begin(), current_.begin() + position_);
    position_ = 0;
    current_.insert(current_.end(), loaded_.begin(), loaded_.end());
    // Only after the copy, as the new task begins by clearing loaded_.
    start_load();
  }
  // With 100 records left and 256 asked for, a block of 1000 makes 1100, of which 844 remain.
  // After the last block a shorter run comes out, then 0.
  const size_t take = std::min(n, (current_.size() - position_) / RecordSize);
  *records = current_.data() + position_;
  position_ += take * RecordSize;
  return take;
}
