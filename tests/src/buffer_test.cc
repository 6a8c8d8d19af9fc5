// The record buffer and archive opening, driven directly: records written
// and read back, reblocking of short reads, read-error limits, the totals
// lines, the null device, compressed archives in both directions.
#include "src/buffer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/checkpoint.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/run.h"
#include "src/suffix.h"
#include "src/system.h"
#include "src/zor.h"
#include "tests/support/blocks.h"
#include "tests/src/in_child.h"
#include "tests/support/cli.h"

namespace {

using zortest::Scratch;

const char *name_slot[1];

// Points the archive options at NAME with BLOCKING blocks per record and
// resets the options the tests change.
void use_archive(const std::string &name, int blocking = 20) {
  static std::string kept;
  kept = name;
  name_slot[0] = kept.c_str();
  archive_name_array = name_slot;
  archive_names = 1;
  archive_name_cursor = name_slot;
  blocking_factor = blocking;
  record_size = blocking * 512;
  use_compress_program_option = nullptr;
  bytes_written = prev_written = 0;
  read_full_records_option = false;
  multi_volume_option = false;
  tape_length_option = 0;
  verify_option = false;
  verbose_option = 0;
  totals_option = false;
  subcommand_option = LIST_SUBCOMMAND;
  stdlis = stdout;
}

// N blocks whose bytes tell block number and position apart.
std::string pattern_blocks(size_t n, char tag = 'A') {
  std::string data(n * 512, '\0');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<char>(tag + (i / 512 + i % 509) % 23);
  return data;
}

// Writes DATA (whole blocks) through the record buffer.
void write_blocks(const std::string &data) {
  for (size_t done = 0; done < data.size(); done += 512) {
    union block *b = find_next_block();
    memcpy(b->buffer, data.data() + done, 512);
    set_next_block_after(b);
  }
}

// Reads every block up to the end of the input.
std::string read_all_blocks() {
  std::string got;
  while (union block *b = find_next_block()) {
    size_t n = available_space_after(b);
    got.append(b->buffer, n);
    set_next_block_after(record_end - 1);
  }
  return got;
}

// A small archive: one member and the end marker, padded to a record.
std::string small_archive(int blocking = 20) {
  zortest::Header h;
  h.name = "file";
  return zortest::pad_to_record(zortest::member(h, pattern_blocks(3)) + zortest::zero_blocks(),
                                blocking);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int shell(const std::string &command) { return system(command.c_str()); }

// Big byte strings compared without printing them: sizes and the first
// differing offset.
::testing::AssertionResult Same(const std::string &got, const std::string &want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at byte " << at;
}

TEST(RecordBuffer, RecordsOfAnyBlockingFactorRoundTrip) {
  Scratch dir;
  for (int blocking : {1, 3, 20, 64}) {
    SCOPED_TRACE(blocking);
    use_archive(dir / "a.bin", blocking);
    // Not a whole number of records: the last one is written full.
    std::string data = small_archive(1) + pattern_blocks(blocking + 1);
    open_archive(ACCESS_WRITE);
    write_blocks(data);
    close_archive();
    std::string file = read_file(dir / "a.bin");
    ASSERT_EQ(file.size() % record_size, 0u);
    EXPECT_TRUE(Same(file.substr(0, data.size()), data));

    open_archive(ACCESS_READ);
    std::string got = read_all_blocks();
    EXPECT_EQ(records_read, static_cast<off_t>(file.size() / record_size));
    close_archive();
    EXPECT_TRUE(Same(got, file));
  }
}

// The space after a block runs to the end of the record; reading a plain
// file record by record (-B) shows it, while the plain file read several
// records at once offers everything read after the first record.
TEST(RecordBuffer, BlockOrdinalsAndSpace) {
  Scratch dir;
  for (bool by_record : {true, false}) {
    SCOPED_TRACE(by_record);
    use_archive(dir / "a.bin", 4);
    read_full_records_option = by_record;
    zortest::write_bytes(dir / "a.bin", small_archive(4) + pattern_blocks(8));
    open_archive(ACCESS_READ);
    union block *b = find_next_block();
    EXPECT_EQ(current_block_ordinal(), 0);
    EXPECT_EQ(available_space_after(b), 4u * 512);
    for (int i = 0; i < 5; i++) set_next_block_after(find_next_block());
    EXPECT_EQ(current_block_ordinal(), 5);
    EXPECT_EQ(available_space_after(find_next_block()), (by_record ? 3u : 11u) * 512);
    EXPECT_EQ(records_read, 2);
    close_archive();
  }
}

// Feeds PIECES to the FIFO at PATH from a child, writing each piece only
// once the reader has taken the one before, so the reader sees each piece
// as one short read however busy the machine is.
pid_t feed_fifo(const std::string &path, const std::vector<std::string> &pieces) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_WRONLY);
    for (const std::string &piece : pieces) {
      if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) _exit(1);
      // Bounded, since a reader that stops early never empties it.
      int pending = 1;
      for (int waited = 0; waited < 2000 && ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
           waited++)
        usleep(1000);
      // The reader has emptied the pipe; give it time to finish that read.
      usleep(5000);
    }
    _exit(0);
  }
  return pid;
}

TEST(RecordBuffer, ShortReadsFromAFifo) {
  Scratch dir;
  dir.mkfifo("fifo");
  std::string first = small_archive();
  std::string second = pattern_blocks(20, 'a');

  // Pieces of whole blocks: with -B they make full records again; without
  // it each piece is a short record of its own.
  std::vector<std::string> pieces{first};
  for (size_t i = 0; i < second.size(); i += 512) pieces.push_back(second.substr(i, 512));
  for (bool reblock : {true, false}) {
    SCOPED_TRACE(reblock);
    use_archive(dir / "fifo");
    read_full_records_option = reblock;
    pid_t writer = feed_fifo(dir / "fifo", pieces);
    open_archive(ACCESS_READ);
    std::string got = read_all_blocks();
    EXPECT_TRUE(Same(got, first + second));
    EXPECT_EQ(records_read, reblock ? 2 : 21);
    close_archive();
    waitpid(writer, nullptr, 0);
  }

  // A piece off the block boundary followed by more data.
  use_archive(dir / "fifo");
  pid_t writer = feed_fifo(dir / "fifo", {first, second.substr(0, 700), second.substr(700, 100)});
  auto o = zortest::in_archiver_child([&] {
    open_archive(ACCESS_READ);
    read_all_blocks();
  });
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("Unaligned block (700 bytes) in archive\n"), std::string::npos) << o.err;
}

TEST(RecordBuffer, FileEndingOffABlockBoundary) {
  // The partial block at the end of a file is dropped, without complaint.
  Scratch dir;
  use_archive(dir / "a.bin");
  std::string archive = small_archive() + pattern_blocks(1) + std::string(188, 'x');
  zortest::write_bytes(dir / "a.bin", archive);
  open_archive(ACCESS_READ);
  EXPECT_TRUE(Same(read_all_blocks(), archive.substr(0, archive.size() - 188)));
  close_archive();
}

TEST(RecordBuffer, ReadErrorLimits) {
  Scratch dir;
  dir.mkdir("d");
  use_archive(dir / "d");
  // A directory cannot be read: the first record is fatal at once.
  auto o = zortest::in_archiver_child([] { open_archive(ACCESS_READ); });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("At beginning of tape, quitting now"), std::string::npos) << o.err;

  // On a later record 11 errors in a row are retried and the 12th is fatal.
  zortest::write_bytes(dir / "a.bin", small_archive() + pattern_blocks(20));
  use_archive(dir / "a.bin");
  std::string dir_path = dir / "d";
  o = zortest::in_archiver_child([&] {
    open_archive(ACCESS_READ);
    set_next_block_after(record_end - 1);
    int fd = open(dir_path.c_str(), O_RDONLY);
    dup2(fd, archive);
    find_next_block();
  });
  EXPECT_EQ(o.status, 2);
  size_t reports = 0;
  for (size_t at = 0; (at = o.err.find("Is a directory", at)) != std::string::npos; at++) reports++;
  EXPECT_EQ(reports, 12u) << o.err;
  EXPECT_NE(o.err.find("Too many errors, quitting"), std::string::npos);
}

TEST(RecordBuffer, SeekArchiveSkipsWholeRecords) {
  Scratch dir;
  use_archive(dir / "a.bin", 4);
  std::string archive = small_archive(4) + pattern_blocks(12, 'k');
  zortest::write_bytes(dir / "a.bin", archive);
  open_archive(ACCESS_READ);
  ASSERT_TRUE(seekable_archive);
  set_next_block_after(find_next_block());
  // Within the current record nothing is skipped by seeking.
  EXPECT_EQ(seek_archive(3 * 512), 0);
  // Nine blocks: the three left in this record and the next four-block
  // record are passed; reading resumes at block 8.
  off_t skipped = seek_archive(9 * 512);
  EXPECT_EQ(skipped, 7);
  union block *b = find_next_block();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(current_block_ordinal(), 8);
  EXPECT_TRUE(Same(std::string(b->buffer, 512), archive.substr(8 * 512, 512)));
  close_archive();
}

TEST(RecordBuffer, AppendingAfterAShortLastRecord) {
  // One full record and a short one of four blocks (another writer's
  // smaller blocking factor).  Appending at the end marker rewrites the
  // short record in place and leaves the full one alone.
  Scratch dir;
  use_archive(dir / "a.bin", 20);
  std::string full = pattern_blocks(20);
  zortest::Header h;
  h.name = "x";
  std::string short_record = zortest::member(h, pattern_blocks(1, 'q')) + zortest::zero_blocks();
  ASSERT_EQ(short_record.size(), 4u * 512);
  zortest::write_bytes(dir / "a.bin", full + short_record);

  open_archive(ACCESS_UPDATE);
  set_next_block_after(record_end - 1);
  union block *b = find_next_block();  // the short record
  ASSERT_EQ(available_space_after(b), 4u * 512);
  set_next_block_after(b + 1);
  reset_eof();
  time_to_start_writing = true;
  output_start = current_block->buffer;
  std::string added = pattern_blocks(5, 'n');
  write_blocks(added);
  close_archive();

  std::string file = read_file(dir / "a.bin");
  ASSERT_EQ(file.size(), 40u * 512);
  EXPECT_TRUE(Same(file.substr(0, full.size()), full));
  std::string rewritten = file.substr(full.size());
  EXPECT_TRUE(Same(rewritten.substr(0, 2 * 512), short_record.substr(0, 2 * 512)));
  EXPECT_TRUE(Same(rewritten.substr(2 * 512, added.size()), added));
  EXPECT_TRUE(Same(rewritten.substr(7 * 512), std::string(13 * 512, '\0')));
}

TEST(RecordBuffer, FailedBackspaceIsAnError) {
  // A FIFO can be neither spaced back nor sought: the record is written
  // with the old members' part zeroed, and the run fails.
  Scratch dir;
  dir.mkfifo("fifo");
  std::string fifo = dir / "fifo";
  use_archive(fifo);
  auto o = zortest::in_archiver_child([&] {
    pid_t writer = feed_fifo(fifo, {small_archive()});
    open_archive(ACCESS_UPDATE);
    set_next_block_after(find_next_block() + 1);
    time_to_start_writing = true;
    output_start = current_block->buffer;
    close_archive();
    waitpid(writer, nullptr, 0);
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("Cannot backspace archive file; it may be unreadable without -i"),
            std::string::npos)
      << o.err;
}

TEST(RecordBuffer, TapeLengthLimitsRecordsPerVolume) {
  Scratch dir;
  struct Case {
    double length;
    size_t records;
  } cases[] = {{1024000, 100}, {1025024, 101}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    use_archive(dir / "t.bin");
    tape_length_option = c.length;
    auto o = zortest::in_archiver_child([&] {
      open_archive(ACCESS_WRITE);
      // One block past the record that no longer fits makes it be written.
      write_blocks(pattern_blocks(20 * (c.records + 1) + 1));
    });
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
    EXPECT_EQ(read_file(dir / "t.bin").size(), c.records * record_size);
  }
}

TEST(RecordBuffer, NullDeviceCountsWithoutWriting) {
  Scratch dir;
  dir.symlink("/dev/null", "null-link");
  for (std::string name : {std::string("/dev/null"), dir / "null-link"}) {
    SCOPED_TRACE(name);
    use_archive(name);
    open_archive(ACCESS_WRITE);
    EXPECT_TRUE(dev_null_output);
    write_blocks(pattern_blocks(50));
    close_archive();
    EXPECT_EQ(records_written, 3);
    EXPECT_EQ(bytes_written, 3.0 * record_size);
    bytes_written = 0;
  }
}

TEST(Opening, CreatingKnowsItsArchiveAndTruncatesUnderVerify) {
  Scratch dir;
  dir.write("old", std::string(50000, 'o'));
  dir.write("other", "x");
  use_archive(dir / "old");
  verify_option = true;
  open_archive(ACCESS_WRITE);
  write_blocks(pattern_blocks(3));

  // Creation must not archive the archive itself.
  struct zor_stat_info st;
  zor_stat_init(&st);
  ASSERT_EQ(stat((dir / "old").c_str(), &st.stat), 0);
  EXPECT_TRUE(sys_file_is_archive(&st));
  ASSERT_EQ(stat((dir / "other").c_str(), &st.stat), 0);
  EXPECT_FALSE(sys_file_is_archive(&st));

  close_archive();
  verify_option = false;
  // The verify opening reads and writes, but starts the file afresh.
  EXPECT_EQ(read_file(dir / "old").size(), record_size);
}

TEST(Opening, VerifyOnStandardStreams) {
  // Writing to standard output cannot be verified; reading with -W opens
  // as usual.
  Scratch dir;
  zortest::write_bytes(dir / "a.zor", small_archive());
  std::string path = dir / "a.zor";
  use_archive("-");
  verify_option = true;
  auto o = zortest::in_archiver_child([] { open_archive(ACCESS_WRITE); });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("Cannot verify stdin/stdout archive"), std::string::npos) << o.err;
  o = zortest::in_archiver_child([&] {
    int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    open_archive(ACCESS_READ);
    if (read_all_blocks() != small_archive()) abort();
  });
  EXPECT_EQ(o.status, 0) << o.err;
  verify_option = false;
}

TEST(Totals, LinesByOperation) {
  struct Case {
    enum subcommand sub;
    off_t read;
    off_t skipped;
    zorlong written;
    double seconds;
    const char *text;
  } cases[] = {
      {CREATE_SUBCOMMAND, 0, 0, 10240, 0, "Total bytes written: 10240 (10KiB, ?/s)\n"},
      {APPEND_SUBCOMMAND, 0, 0, 3 * 1048576.0, 2,
       "Total bytes written: 3145728 (3.0MiB, 1.5MiB/s)\n"},
      {LIST_SUBCOMMAND, 2, 0, 0, 4, "Total bytes read: 20480 (20KiB, 5.0KiB/s)\n"},
      {DELETE_SUBCOMMAND, 10, 2, 61440, 0,
       "Total bytes read: 102400 (100KiB, ?/s)\n"
       "Total bytes written: 61440 (60KiB, ?/s)\n"
       "Total bytes deleted: 20480\n"},
      {TEST_LABEL_SUBCOMMAND, 1, 0, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    auto o = zortest::in_archiver_child([&] {
      use_archive("x");
      subcommand_option = c.sub;
      records_read = c.read;
      records_skipped = c.skipped;
      prev_written = 0;
      bytes_written = c.written;
      duration = c.seconds;
      print_total_stats();
    });
    EXPECT_EQ(o.err, c.text);
  }
}

TEST(RecordBuffer, CheckpointsAndTotalsRequestsAtRecordBoundaries) {
  // Every record written or read is one checkpoint; a totals signal is
  // answered at the next record, not inside the handler.
  Scratch dir;
  use_archive(dir / "a.bin");
  auto o = zortest::in_archiver_child([] {
    stat_on_signal(SIGUSR1);
    checkpoint_option = 2;
    checkpoint_compile_action("echo=%s %u");
    subcommand_option = CREATE_SUBCOMMAND;
    open_archive(ACCESS_WRITE);
    write_blocks(small_archive() + pattern_blocks(40));
    raise(SIGUSR1);
    write_blocks(pattern_blocks(1));
    close_archive();
    open_archive(ACCESS_READ);
    read_all_blocks();
    close_archive();
  });
  EXPECT_EQ(o.status, 0) << o.err;
  std::string prefix = std::string(program_invocation_name) + ": ";
  std::string err = o.err;
  for (size_t at; (at = err.find(prefix)) != std::string::npos;) err.erase(at, prefix.size());
  // Records 1-4 written (the fourth at close), 5-8 read: four from the
  // file, then the read that finds its end.  The signal came with two
  // records written and is answered before the third.
  const std::string head = "write 2\nTotal bytes written: 20480 (20KiB, ";
  const std::string tail = "/s)\nwrite 4\nread 6\nread 8\n";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  ASSERT_GE(err.size(), tail.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

TEST(Opening, EmptyArchiveIsNotAnArchive) {
  Scratch dir;
  dir.write("empty", "");
  use_archive(dir / "empty");
  auto o = zortest::in_archiver_child([] {
    open_archive(ACCESS_READ);
    if (find_next_block()) abort();
    close_archive();
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("This does not look like a zor archive\n"), std::string::npos) << o.err;
}

TEST(Opening, NoNameAndNoRecordSize) {
  use_archive("x");
  archive_names = 0;
  auto o = zortest::in_archiver_child([] { open_archive(ACCESS_READ); });
  EXPECT_NE(o.err.find("No archive name given"), std::string::npos);
  use_archive("x");
  record_size = 0;
  o = zortest::in_archiver_child([] { open_archive(ACCESS_READ); });
  EXPECT_NE(o.err.find("Invalid value for record_size"), std::string::npos);
  EXPECT_EQ(o.status, 2);
}

struct Compressor {
  const char *program;
  const char *option;
};
const Compressor compressors[] = {
    {"gzip", "-z"},      {"bzip2", "-j"}, {"xz", "-J"},        {"lzma", "--lzma"},
    {"lzip", "--lzip"}, {"lzop", "--lzop"}, {"compress", "-Z"},
};

TEST(Compression, ReadingRecognisesEveryCompressorByItsBytes) {
  Scratch dir;
  std::string archive = small_archive() + pattern_blocks(40);
  zortest::write_bytes(dir / "plain", archive);
  for (const Compressor &c : compressors) {
    SCOPED_TRACE(c.program);
    // No suffix: only the signature can tell.  The lzma program here writes
    // the headerless .lzma format, which has no signature: its suffix tells.
    std::string packed = dir / (strcmp(c.program, "lzma") == 0 ? "packed.lzma" : "packed");
    ASSERT_EQ(shell(std::string(c.program) + " -c < " + dir / "plain" + " > " + packed), 0);
    use_archive(packed);
    exit_status = 0;
    open_archive(ACCESS_READ);
    EXPECT_EQ(exit_status, 0);
    EXPECT_STREQ(use_compress_program_option, c.program);
    EXPECT_FALSE(seekable_archive);
    EXPECT_TRUE(Same(read_all_blocks(), archive));
    close_archive();
  }
}

TEST(Compression, CompressedStandardInputNamesTheOption) {
  Scratch dir;
  zortest::write_bytes(dir / "plain", small_archive());
  for (const Compressor &c : {compressors[0], compressors[2]}) {
    SCOPED_TRACE(c.program);
    ASSERT_EQ(shell(std::string(c.program) + " -c < " + dir / "plain" + " > " + dir / "packed"), 0);
    std::string packed = dir / "packed";
    use_archive("-");
    auto o = zortest::in_archiver_child([&] {
      int fd = open(packed.c_str(), O_RDONLY);
      dup2(fd, STDIN_FILENO);
      open_archive(ACCESS_READ);
    });
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(std::string("Archive is compressed. Use ") + c.option + " option"),
              std::string::npos)
        << o.err;
  }
}

TEST(Compression, AZorHeaderWinsOverASignature) {
  Scratch dir;
  zortest::Header h;
  h.name = "\037\213gz-looking";
  std::string archive = zortest::pad_to_record(zortest::member(h) + zortest::zero_blocks());
  zortest::write_bytes(dir / "a.gz", archive);
  use_archive(dir / "a.gz");
  open_archive(ACCESS_READ);
  EXPECT_EQ(use_compress_program_option, nullptr);
  EXPECT_TRUE(Same(read_all_blocks(), archive));
  close_archive();
}

// Writes DATA through the compressor PROGRAM into NAME.
void write_compressed(const std::string &name, const char *program, const std::string &data) {
  use_archive(name);
  use_compress_program_option = program;
  open_archive(ACCESS_WRITE);
  write_blocks(data);
  close_archive();
}

TEST(Compression, WritingWithEveryCompressor) {
  Scratch dir;
  std::string data = small_archive() + pattern_blocks(30);
  for (const Compressor &c : compressors) {
    SCOPED_TRACE(c.program);
    write_compressed(dir / "out", c.program, data);
    std::string check = std::string(c.program) + " -dc < " + dir / "out" + " > " + dir / "back";
    EXPECT_EQ(shell(check), 0);
    if (strcmp(c.program, "compress") != 0) {
      EXPECT_EQ(shell(std::string(c.program) + " -t " + dir / "out" + " 2>/dev/null"), 0);
    }
    std::string back = read_file(dir / "back");
    EXPECT_EQ(back.size() % record_size, 0u);
    EXPECT_TRUE(Same(back.substr(0, data.size()), data));
  }
}

TEST(Compression, SuffixChoosesTheCompressor) {
  Scratch dir;
  std::string data = small_archive();
  struct Case {
    const char *name;
    const char *program;
  } cases[] = {{"a.tgz", "gzip"}, {"a.tbz2", "bzip2"}, {"a.xz", "xz"}, {"a.taZ", "compress"},
               {"a.tlz", "lzma"}, {"a.lzo", "lzop"},   {"a.lz", "lzip"}, {"a.GZ", nullptr},
               {"a.z", nullptr},  {"noext", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *program = find_compression_program(c.name, nullptr);
    if (c.program)
      EXPECT_STREQ(program, c.program);
    else
      EXPECT_EQ(program, nullptr);
  }
  // -a writes with the program the suffix chose.
  use_archive(dir / "x.tbz");
  set_comression_program_by_suffix(archive_name_array[0], nullptr);
  open_archive(ACCESS_WRITE);
  write_blocks(data);
  close_archive();
  EXPECT_EQ(shell("bzip2 -t " + dir / "x.tbz"), 0);
}

TEST(Compression, ToANonRegularFileWholeRecordsArePadded) {
  // Through a FIFO the compressor's output is cut into whole records.
  Scratch dir;
  dir.mkfifo("fifo");
  std::string catcher = "cat " + dir / "fifo" + " > " + dir / "out";
  pid_t cat = fork();
  if (cat == 0) _exit(shell(catcher) == 0 ? 0 : 1);
  std::string data = small_archive();
  write_compressed(dir / "fifo", "gzip", data);
  int wstatus = 0;
  ASSERT_EQ(waitpid(cat, &wstatus, 0), cat);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  std::string out = read_file(dir / "out");
  EXPECT_EQ(out.size() % record_size, 0u);
  EXPECT_EQ(shell("gzip -dc < " + dir / "out" + " > " + dir / "back"), 0);
  EXPECT_TRUE(Same(read_file(dir / "back"), data));
}

TEST(Compression, FailingCompressorEndsTheRun) {
  Scratch dir;
  dir.write("bin/fail3", "#!/bin/sh\ncat > /dev/null\nexit 3\n", 0755);
  std::string program = dir / "bin/fail3";
  use_archive(dir / "out");
  auto o = zortest::in_archiver_child([&] {
    use_compress_program_option = program.c_str();
    open_archive(ACCESS_WRITE);
    write_blocks(small_archive());
    close_archive();
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("Child returned status 3"), std::string::npos) << o.err;

  // The same when reading.
  zortest::write_bytes(dir / "in", small_archive());
  use_archive(dir / "in");
  o = zortest::in_archiver_child([&] {
    use_compress_program_option = program.c_str();
    open_archive(ACCESS_READ);
    read_all_blocks();
    close_archive();
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("Child returned status 3"), std::string::npos) << o.err;
}

TEST(Compression, BrokenPipeIsAcceptedOnlyWhileReading) {
  Scratch dir;
  // Reading: stopping after the first block leaves gzip writing into a
  // closed pipe; that is the reader's choice and no failure.
  std::string big = small_archive() + pattern_blocks(4000);
  zortest::write_bytes(dir / "plain", big);
  ASSERT_EQ(shell("gzip -1 -c < " + dir / "plain" + " > " + dir / "big.gz"), 0);
  use_archive(dir / "big.gz");
  auto o = zortest::in_archiver_child([] {
    open_archive(ACCESS_READ);
    find_next_block();
    close_archive();
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");

  // Writing to standard output whose reader is gone: the compressor dies
  // of SIGPIPE and the archive is lost.
  use_archive("-");
  o = zortest::in_archiver_child([] {
    int p[2];
    if (pipe(p) != 0) abort();
    close(p[0]);
    dup2(p[1], STDOUT_FILENO);
    use_compress_program_option = "gzip";
    open_archive(ACCESS_WRITE);
    write_blocks(small_archive());
    close_archive();
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("Child died with signal 13"), std::string::npos) << o.err;
}

}  // namespace
