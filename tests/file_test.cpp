// Reading data files whole into aligned heap images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform.h"

namespace {

namespace fs = std::filesystem;

class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("quelt_file_" + std::to_string(getpid()) + "_" + info->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }

  fs::path dir;
};

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 2463534242u;
  for (uint8_t& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x);
  }
  return bytes;
}

bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095) == 0; }

// Sizes around the alignment and past one read's worth of a small buffer.
TEST_F(FileAccess, ImageIsAlignedCompleteAndOutlivesTheDescriptor) {
  for (size_t size : {size_t(1), size_t(15), size_t(4095), size_t(4096), size_t(4097),
                      size_t(300001)}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = pattern(size);
    const std::string path = write("data.bin", bytes);

    FD fd = open_file(path.c_str());
    ASSERT_NE(fd, FD_ERR);
    EXPECT_EQ(file_size(fd), size);
    map_t mapping = 0;
    const void* data = map_file(fd, &mapping);
    close_file(fd);

    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(aligned(data));
    EXPECT_EQ(mapping, size);
    EXPECT_EQ(memcmp(data, bytes.data(), size), 0);
    unmap_file(data, mapping);
  }
}

TEST_F(FileAccess, EmptyFileGivesAnAlignedEmptyImage) {
  const std::string path = write("empty.bin", {});
  FD fd = open_file(path.c_str());
  ASSERT_NE(fd, FD_ERR);
  map_t mapping = 99;
  const void* data = map_file(fd, &mapping);
  close_file(fd);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(aligned(data));
  EXPECT_EQ(mapping, 0u);
  unmap_file(data, mapping);
}

// Fewer bytes than the file status promised, as when the file shrinks while it
// is read: positioning the descriptor past the start gives exactly that.
TEST_F(FileAccess, ShortReadGivesNone) {
  const std::string path = write("short.bin", pattern(10000));
  FD fd = open_file(path.c_str());
  ASSERT_NE(fd, FD_ERR);
  ASSERT_EQ(lseek(fd, 1, SEEK_SET), 1);
  map_t mapping = 0;
  EXPECT_EQ(map_file(fd, &mapping), nullptr);
  EXPECT_EQ(mapping, 10000u);
  close_file(fd);
}

TEST_F(FileAccess, MissingFileAndUnreadableFile) {
  EXPECT_EQ(open_file((dir / "missing.bin").c_str()), FD_ERR);

  // A directory opens read-only on Linux but cannot be read.
  FD fd = open_file(dir.c_str());
  ASSERT_NE(fd, FD_ERR);
  map_t mapping = 0;
  const void* data = map_file(fd, &mapping);
  close_file(fd);
  if (mapping > 0) {
    EXPECT_EQ(data, nullptr);
  }
  unmap_file(data, mapping);
}

// A FIFO in place of a data file opens at once and reads as empty instead of
// waiting for a writer.
TEST_F(FileAccess, FifoOpensWithoutBlocking) {
  const fs::path path = dir / "KQvK.rtbw";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  FD fd = open_file(path.c_str());
  ASSERT_NE(fd, FD_ERR);
  EXPECT_EQ(file_size(fd), 0u);
  map_t mapping = 1;
  const void* data = map_file(fd, &mapping);
  EXPECT_EQ(mapping, 0u);
  unmap_file(data, mapping);
  close_file(fd);
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A table set of gigabytes is opened file by file as the search first probes
// each: the image must be a mapping whose pages come in when touched, not a
// copy read whole (a stall mid-search and private memory per engine).
TEST_F(FileAccess, ALargeFileBecomesResidentOnlyWhereTouched) {
  constexpr size_t Size = size_t(256) << 20;
  const std::string path = (dir / "large.bin").string();
  {
    std::ofstream f(path, std::ios::binary);
    f.seekp(std::streamoff(Size - 1));
    f.put('x');
  }
  FD fd = open_file(path.c_str());
  ASSERT_NE(fd, FD_ERR);
  const long before = resident_kb();
  map_t mapping = 0;
  const void* data = map_file(fd, &mapping);
  close_file(fd);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(aligned(data));
  const auto* bytes = static_cast<const unsigned char*>(data);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[Size - 1], 'x');
  EXPECT_LT(resident_kb() - before, 16 * 1024) << "the whole file was read in";
  unmap_file(data, mapping);
}

TEST(FileAccessRelease, UnmapOfNoneDoesNothing) { unmap_file(nullptr, 123); }

}  // namespace

// --- zeroing blocks ---------------------------------------------------------------

// Whole pages are handed back and the ragged ends cleared by hand: every byte
// of the block must read zero afterwards and no byte beside it may change.
TEST(ZeroMemory, ClearsExactlyTheBlock) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const struct {
    size_t offset, bytes;
  } cases[] = {
      {0, 0}, {5, 1}, {0, page - 1}, {0, page}, {page, page}, {17, 3 * page + 17},
      {page - 1, 2}, {3, 64 * page}, {page, 2 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> block(c.offset + c.bytes + 2 * page, 0xAB);
    // The heap block need not start on a page; the cases' offsets count from
    // the first page boundary inside it.
    const uintptr_t base = (uintptr_t(block.data()) + page - 1) & ~uintptr_t(page - 1);
    unsigned char* start = reinterpret_cast<unsigned char*>(base) + c.offset;
    ASSERT_LE(start + c.bytes + 1, block.data() + block.size());
    zero_memory(start, c.bytes);
    size_t wrong = 0;
    for (unsigned char* p = block.data(); p < block.data() + block.size(); p++)
      wrong += (p >= start && p < start + c.bytes) ? *p != 0 : *p != 0xAB;
    EXPECT_EQ(wrong, 0u) << "offset " << c.offset << ", " << c.bytes << " bytes";
  }
}
