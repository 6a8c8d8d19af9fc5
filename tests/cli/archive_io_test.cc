// End to end: how the archiver reaches its archive.  Compressed archives
// recognised by their bytes, standard input, empty archives, reblocking,
// the totals line, checkpoints and failing compressors.
#include <cstdlib>
#include <filesystem>
#include <tuple>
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

// A plain archive file is written several records at a time; the bytes,
// block numbers and totals must be those of writing one record at a time,
// as on standard output.  Sizes sit around the 256 KiB write and around
// records; a blocking factor of 7 does not divide that write.
TEST(ArchiveIo, PlainFileArchiveMatchesRecordByRecordWriting) {
  Scratch dir;
  const size_t sizes[] = {0, 1, 511, 10240, 262143, 262144, 262145, 700001};
  for (size_t size : sizes) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>('a' + i % 23);
    dir.write("t/f" + std::to_string(size), data);
  }
  for (const char *factor : {"1", "7", "20", "255", "512"}) {
    SCOPED_TRACE(std::string("-b ") + factor);
    zortest::Result file = dir.zor({"-b", factor, "-cRvf", "a.zor", "--totals", "t"});
    zortest::Result piped = dir.zor({"-b", factor, "-cRvf", "-", "t"});
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    std::string archive = dir.read("a.zor");
    EXPECT_TRUE(archive == piped.out) << archive.size() << " vs " << piped.out.size();
    EXPECT_EQ(file.out, piped.err);
    EXPECT_EQ(file.err.rfind("Total bytes written: " + std::to_string(archive.size()) + " (", 0),
              0u) << file.err;
    zortest::Result null = dir.zor({"-b", factor, "-cf", "/dev/null", "--totals", "t"});
    EXPECT_EQ(null.err.rfind("Total bytes written: " + std::to_string(archive.size()) + " (", 0),
              0u) << null.err;
  }

  // A write that stops inside a record reports that record's own count, and
  // the totals count only the records written whole.
  // The file size limit (705 KiB) ends the archive half way into a record.
  zortest::Result full = dir.run(
      "/bin/bash",
      {"-c", "trap '' XFSZ; ulimit -f 705; exec \"$0\" -cf w.zor --totals t", zortest::zor_path()});
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("Total bytes written: 716800 ("), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("w.zor: Wrote only 5120 of 10240 bytes"), std::string::npos) << full.err;
}

// A plain archive file is read several records at a time; listings with
// block numbers, warnings, totals and extracted data must be those of
// reading one record at a time: with -B on the same file (which seeks over
// skipped members the same way) and on standard input (which reads them).
// Archives are cut so that their last record is short for most blocking
// factors, and end in every way an archive can end.
TEST(ArchiveIo, PlainFileArchiveMatchesRecordByRecordReading) {
  Scratch dir;
  const size_t sizes[] = {0, 1, 511, 10240, 262143, 262145, 600001};
  std::string members;
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t size : sizes) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>('a' + (i * 7 + size) % 23);
    std::string name = "f" + std::to_string(size);
    members += zortest::member({.name = name, .size = 0}, data);
    files.emplace_back(name, data);
  }
  std::string last = files.back().first;
  struct Ending {
    const char *what;
    std::string bytes;
    bool truncated;  // skipping over the cut member seeks past the end
  };
  const Ending endings[] = {
      {"end marker", members + zortest::zero_blocks(2), false},
      {"end marker and records after it", members + zortest::zero_blocks(2) + std::string(300000, 'x'),
       false},
      {"lone zero block", members + zortest::zero_blocks(1), false},
      {"no end marker", members, false},
      {"partial block after the members", members + std::string(300, '\0'), false},
      {"block and a partial one", members + std::string(700, '\0'), false},
      {"cut inside the last member", members.substr(0, members.size() - 5 * 512), true},
  };
  for (const Ending &ending : endings) {
    zortest::write_bytes(dir / "a.zor", ending.bytes);
    for (const char *factor : {"1", "7", "20", "64"}) {
      SCOPED_TRACE(std::string(ending.what) + ", -b " + factor);
      std::vector<std::vector<std::string>> commands = {
          {"-tRv", "--totals"}, {"-x", "-C", "out", "--totals"}, {"-x", "-C", "out", "--totals", "f1"}};
      for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0] + (command.size() > 4 ? " one member" : ""));
        auto run = [&](const std::vector<std::string> &how, bool piped) {
          std::filesystem::remove_all(dir / "out");
          dir.mkdir("out");
          std::vector<std::string> args = command;
          args.insert(args.end(), {"-b", factor});
          args.insert(args.end(), how.begin(), how.end());
          RunOptions options;
          if (piped) options.input = ending.bytes;
          zortest::Result r = dir.zor(args, options);
          // The rate in the totals line depends on the time taken.
          size_t rate = r.err.find(", ");
          if (rate != std::string::npos) r.err.erase(rate, r.err.find(")\n", rate) - rate);
          std::string extracted;
          for (const auto &[name, data] : files)
            if (dir.exists("out/" + name)) extracted += name + ":" + dir.read("out/" + name) + "\n";
          return std::make_tuple(r.status, r.out, r.err, extracted);
        };
        auto fast = run({"-f", "a.zor"}, false);
        auto old_file = run({"-B", "-f", "a.zor"}, false);
        EXPECT_TRUE(fast == old_file) << std::get<1>(fast) << std::get<2>(fast) << "versus\n"
                                      << std::get<1>(old_file) << std::get<2>(old_file);
        if (!ending.truncated) {
          auto piped = run({"-f", "-"}, true);
          EXPECT_TRUE(fast == piped) << std::get<1>(fast) << std::get<2>(fast) << "versus\n"
                                     << std::get<1>(piped) << std::get<2>(piped);
        }
        if (command.size() == 4 && !ending.truncated) {
          // Every member came out whole.
          std::string expected;
          for (const auto &[name, data] : files) expected += name + ":" + data + "\n";
          EXPECT_TRUE(std::get<3>(fast) == expected);
        }
        if (command[0] == "-tRv" && std::string(ending.what) == "lone zero block") {
          EXPECT_NE(std::get<2>(fast).find("A lone zero block at "), std::string::npos)
              << std::get<2>(fast);
        }
      }
    }
  }
}

}  // namespace
