// Throughput of the record buffer against plain read/write of the same
// records.  Not built by the project; build it by hand against a release
// build of the libraries:
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF
//   cmake --build build-rel
//   g++ -O2 -std=gnu++20 -D_FILE_OFFSET_BITS=64 -I. bench/buffer_bench.cc \
//       build-rel/libzorcore.a build-rel/libzub.a build-rel/libzorcore.a -o /tmp/buffer_bench
//   /tmp/buffer_bench [megabytes] [directory]
//
// Writing fills every block in place (as member copiers do) and reading
// touches every block; the plain side does the same work on one record
// buffer with write(2) and read(2).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/buffer.h"
#include "src/list.h"
#include "src/zor.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char *name_slot[1];

void fill(char *p, size_t n, size_t salt) {
  // One store per 64 bytes: enough to make the pages real, far below
  // the cost of moving them.
  for (size_t i = 0; i < n; i += 64) p[i] = static_cast<char>(salt + i);
}

// Writes BLOCKS filled blocks through the record buffer to the archive
// named in name_slot; the seconds it took.
double write_through_buffer(size_t blocks) {
  double t0 = now();
  open_archive(ACCESS_WRITE);
  for (size_t i = 0; i < blocks; i++) {
    union block *b = find_next_block();
    fill(b->buffer, BLOCKSIZE, i);
    set_next_block_after(b);
  }
  close_archive();
  return now() - t0;
}

}  // namespace

int main(int argc, char **argv) {
  size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 512;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  std::string zor_file = dir + "/buffer_bench.zor", plain_file = dir + "/buffer_bench.plain";
  size_t blocks = megabytes * 2048;

  name_slot[0] = zor_file.c_str();
  archive_name_array = name_slot;
  archive_names = 1;
  archive_name_cursor = name_slot;
  subcommand_option = CREATE_SUBCOMMAND;
  stdlis = stderr;

  double zor_write = write_through_buffer(blocks);

  char *record = static_cast<char *>(aligned_alloc(4096, record_size));
  double t0 = now();
  int fd = creat(plain_file.c_str(), 0666);
  for (size_t i = 0; i < blocks; i += blocking_factor) {
    fill(record, record_size, i);
    if (write(fd, record, record_size) != static_cast<ssize_t>(record_size)) return 1;
  }
  close(fd);
  double plain_write = now() - t0;

  volatile char sink = 0;
  t0 = now();
  open_archive(ACCESS_READ);
  while (union block *b = find_next_block()) {
    sink = sink + b->buffer[0];
    set_next_block_after(b);
  }
  close_archive();
  double zor_read = now() - t0;

  t0 = now();
  fd = open(plain_file.c_str(), O_RDONLY);
  while (read(fd, record, record_size) > 0)
    for (size_t i = 0; i < record_size; i += BLOCKSIZE) sink = sink + record[i];
  close(fd);
  double plain_read = now() - t0;

  // Compressed writing against the compressor alone on the same stream
  // (the plain file written above).
  std::string gz_file = zor_file + ".gz";
  name_slot[0] = gz_file.c_str();
  use_compress_program_option = "gzip";
  double zor_gzip = write_through_buffer(blocks);
  use_compress_program_option = nullptr;
  t0 = now();
  std::string command = "gzip -c < " + plain_file + " > " + gz_file;
  if (system(command.c_str()) != 0) return 1;
  double plain_gzip = now() - t0;
  unlink(gz_file.c_str());

  printf("record buffer, %zu MiB in %zu-byte records\n", megabytes, record_size);
  printf("gzip   zor %.3f s  plain %.3f s  ratio %.2f\n", zor_gzip, plain_gzip, zor_gzip / plain_gzip);
  printf("write  zor %.3f s  plain %.3f s  ratio %.2f\n", zor_write, plain_write, zor_write / plain_write);
  printf("read   zor %.3f s  plain %.3f s  ratio %.2f\n", zor_read, plain_read, zor_read / plain_read);
  unlink(zor_file.c_str());
  unlink(plain_file.c_str());
  free(record);
  return 0;
}
