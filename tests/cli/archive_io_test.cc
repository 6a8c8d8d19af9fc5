// End to end: how the archiver reaches its archive.  Compressed archives
// recognised by their bytes, standard input, empty archives, reblocking,
// the totals line, checkpoints and failing compressors.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::RunOptions;
using zortest::Scratch;

zortest::Header named(const std::string &name) {
  zortest::Header h;
  h.name = name;
  return h;
}

// Two members and the end marker, one record.
std::string two_members() {
  return zortest::pad_to_record(zortest::member(named("a.txt"), "abc") +
                                zortest::member(named("dir/b.txt"), std::string(700, 'b')) +
                                zortest::zero_blocks());
}

int shell(const std::string &command) { return std::system(command.c_str()); }

RunOptions with_input(const std::string &input) {
  RunOptions options;
  options.input = input;
  return options;
}

TEST(ArchiveIo, CompressedArchivesAreRecognisedByTheirBytes) {
  Scratch dir;
  zortest::write_bytes(dir / "plain.zor", two_members());
  for (const char *program : {"gzip", "bzip2", "xz", "lzip", "lzop", "compress"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(shell(std::string(program) + " -c < " + dir / "plain.zor" + " > " + dir / "packed"), 0);
    zortest::Result r = dir.zor({"-tf", "packed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a.txt\ndir/b.txt\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(ArchiveIo, StandardInput) {
  Scratch dir;
  zortest::write_bytes(dir / "plain.zor", two_members());
  ASSERT_EQ(shell("gzip -c < " + dir / "plain.zor" + " > " + dir / "a.gz"), 0);
  std::string packed = dir.read("a.gz");

  // Without the option the archive cannot be reopened through gzip.
  zortest::Result r = dir.zor({"-tf", "-"}, with_input(packed));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Archive is compressed. Use -z option"), std::string::npos) << r.err;

  // With it the stream goes through a record copier to gzip.
  r = dir.zor({"-tzf", "-"}, with_input(packed));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\ndir/b.txt\n");

  // A pipe delivers what it has: short reads are completed.
  r = dir.zor({"-tf", "-"}, with_input(two_members()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\ndir/b.txt\n");
}

TEST(ArchiveIo, EmptyArchive) {
  Scratch dir;
  dir.write("empty", "");
  zortest::Result r = dir.zor({"-tf", "empty"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("This does not look like a zor archive\n"), std::string::npos) << r.err;
}

TEST(ArchiveIo, TotalsAndCheckpoints) {
  Scratch dir;
  zortest::write_bytes(dir / "a.zor", two_members() + std::string(2 * 10240, '\0'));
  zortest::Result r = dir.zor({"-tf", "a.zor", "--totals"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Total bytes read: 10240 (10KiB, ", 0), 0u) << r.err;

  // One checkpoint per record; exec sees its number and the archive.
  r = dir.zor({"-tf", "a.zor", "--checkpoint=1",
               "--checkpoint-action=exec=echo $ZOR_CHECKPOINT $ZOR_ARCHIVE >> cp.log"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("cp.log"), "1 a.zor\n");
}

TEST(ArchiveIo, StoppingEarlyLeavesTheDecompressorToDie) {
  // Found the one member asked for: the rest of the stream is never read
  // and gzip ends by SIGPIPE, which is no failure.
  Scratch dir;
  zortest::write_bytes(dir / "big.zor",
                       zortest::pad_to_record(zortest::member(named("a.txt"), "abc") +
                                              zortest::member(named("big"), std::string(4 << 20, 'x')) +
                                              zortest::zero_blocks()));
  ASSERT_EQ(shell("gzip -c < " + dir / "big.zor" + " > " + dir / "big.gz"), 0);
  zortest::Result r = dir.zor({"-tf", "big.gz", "--occurrence", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\n");
  EXPECT_EQ(r.err, "");
}

TEST(ArchiveIo, SkippingByRecordsOnAPlainFile) {
  // Members are skipped by seeking over whole records; what follows a big
  // member must still be found where it is.
  Scratch dir;
  std::string big = zortest::member(named("big"), std::string(100000, 'x'));
  zortest::write_bytes(dir / "a.zor",
                       zortest::pad_to_record(zortest::member(named("a.txt"), "abc") + big +
                                              zortest::member(named("after"), "z") + big +
                                              zortest::member(named("last"), "") +
                                              zortest::zero_blocks()));
  zortest::Result r = dir.zor({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\nbig\nafter\nbig\nlast\n");
  r = dir.zor({"-tf", "a.zor", "-b", "3"});
  EXPECT_EQ(r.out, "a.txt\nbig\nafter\nbig\nlast\n") << r.err;
}

TEST(ArchiveIo, CompressingIntoAClosedPipeFails) {
  // The reader of standard output is gone before gzip writes: the archive
  // is lost, and that must not look like success.
  Scratch dir;
  dir.write("f", "data\n");
  std::string script = "{ sleep 0.3; \"$1\" -czf - f; echo $? > status; } | (exec 0<&-; sleep 1)";
  zortest::Result r = dir.run("/bin/sh", {"-c", script, "sh", zortest::zor_path()});
  EXPECT_EQ(dir.read("status"), "2\n") << r.err;
  EXPECT_NE(r.err.find("Child died with signal 13"), std::string::npos) << r.err;
}

TEST(ArchiveIo, CompressedCreationIsValidForTheCompressor) {
  Scratch dir;
  dir.write("f", std::string(5000, 'f'));
  struct Case {
    std::vector<std::string> options;
    const char *name;
    const char *check;
  } cases[] = {
      {{"-z"}, "a.gz", "gzip -t"},         {{"-j"}, "a.bz2", "bzip2 -t"},
      {{"-J"}, "a.xz", "xz -t"},           {{"--lzma"}, "a.lzma", "lzma -t"},
      {{"--lzip"}, "a.lz", "lzip -t"},     {{"--lzop"}, "a.lzo", "lzop -t"},
      {{"-I", "gzip"}, "i.gz", "gzip -t"}, {{"-a"}, "auto.tbz", "bzip2 -t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-cf", c.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("f");
    zortest::Result r = dir.zor(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell(std::string(c.check) + " " + dir / c.name + " 2>/dev/null"), 0);
    r = dir.zor({"-tf", c.name});
    EXPECT_EQ(r.out, "f\n") << r.err;
  }
}

TEST(ArchiveIo, TerminalCheckpointActions) {
  // ttyout and bell write to the controlling terminal, not to a stream.
  Scratch dir;
  zortest::write_bytes(dir / "a.zor", two_members());
  zortest::Result r = zortest::run_on_terminal(
      zortest::zor_path(),
      {"-tf", "a.zor", "--checkpoint=1", "--checkpoint-action=ttyout=tick %u\\n",
       "--checkpoint-action=bell"},
      "", dir.path());
  EXPECT_NE(r.out.find("tick 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find('\a'), std::string::npos) << r.out;
}

TEST(ArchiveIo, MemberCommandsReceiveTheData) {
  Scratch dir;
  zortest::write_bytes(dir / "a.zor", two_members());
  zortest::Result r = dir.zor(
      {"-xf", "a.zor", "--to-command=cat >> all; echo \"$ZOR_FILENAME $ZOR_SIZE $ZOR_FILETYPE\" >> names"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("all"), "abc" + std::string(700, 'b'));
  EXPECT_EQ(dir.read("names"), "a.txt 3 f\ndir/b.txt 700 f\n");
  EXPECT_FALSE(dir.exists("a.txt"));

  r = dir.zor({"-xf", "a.zor", "--to-command=cat > /dev/null; exit 3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(": Child returned status 3\n"), std::string::npos) << r.err;
  r = dir.zor({"-xf", "a.zor", "--to-command=cat > /dev/null; exit 3", "--ignore-command-error"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ArchiveIo, FailingDecompressor) {
  Scratch dir;
  zortest::write_bytes(dir / "a.zor", two_members());
  dir.write("bin/fail3", "#!/bin/sh\ncat > /dev/null\nexit 3\n", 0755);
  zortest::Result r = dir.zor({"-tf", "a.zor", "-I", dir / "bin/fail3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Child returned status 3"), std::string::npos) << r.err;
}

}  // namespace
