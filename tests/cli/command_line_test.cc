// The archiver's command line as the user meets it: help, usage, defaults,
// refusals with their pointer to --help, and words from ZOR_OPTIONS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace {


using Zor = zortest::ShortZor;

// The pointer as the archiver's own checks print it, with the name it was started by. The option
// parser's errors use plain "zor" instead, so those cases build their own.
const std::string try_help = zortest::try_help("./zor");

TEST(CommandLine, HelpShowsEveryGroupInOrder) {
  Zor z;
  auto r = z.run({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> headers = {
      "Main operation mode:",
      "Operation modifiers:",
      "Overwrite control:",
      "Select output stream:",
      "Handling of file attributes:",
      "Device selection and switching:",
      "Device blocking:",
      "Archive format selection:",
      "FORMAT is one of the following:",
      "Compression options:",
      "Local file selection:",
      "File name transformations:",
      "File name matching options (affect both exclude and include patterns):",
      "Informative output:",
      "Compatibility options:",
      "Other options:",
  };
  // Each search starts just past the previous header, so a header that is present but too early
  // counts as missing. After a miss the position stays put, and the remaining headers are still
  // checked from the last one found.
  size_t pos = 0;
  for (const std::string &h : headers) {
    size_t at = r.out.find("\n " + h + "\n", pos);
    EXPECT_NE(at, std::string::npos) << h;
    if (at != std::string::npos) pos = at + 1;
  }
  // Texts from the table, from the help filter and from the trailer.
  for (const char *text : {
           "ZUB `zor' saves many files together into a single tape or disk archive",
           "  zor -tvf archive.zor         # List all files in archive.zor verbosely.",
           "-t, --list                 list the contents of an archive",
           "-z, --gzip, --gunzip, --ungzip   filter the archive through gzip",
           "--lzma                 filter the archive through lzma",
           "    posix                    same as pax",
           "--restrict             disable use of some potentially harmful options",
           "The backup suffix is `~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.",
           "  nil, existing   numbered if numbered backups exist, simple otherwise",
           "Valid arguments for the --quoting-style option are:\n\n  literal\n  shell\n",
           "  clocale\n\n*This* zor defaults to:\n--format=zub -f- -b20",
       })
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // --lzop has no help text of its own, and the hidden digit options stay hidden.
  EXPECT_NE(r.out.find("      --lzop\n"), std::string::npos);
  // This searches the whole help text, so even a range written as [0-7] would fail it.
  EXPECT_EQ(r.out.find("-7"), std::string::npos);
}

// The defaults line is compared whole, so a change to any built-in default has to be made here
// too.
TEST(CommandLine, UsageAndDefaults) {
  Zor z;
  auto usage = z.run({"--usage"});
  EXPECT_EQ(usage.status, 0);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(usage.out.rfind("Usage: zor [-", 0), 0u) << usage.out;
  EXPECT_NE(usage.out.find("[--show-defaults]"), std::string::npos);

  // Options after --show-defaults are never looked at.
  auto d = z.run({"--show-defaults", "-x", "-t", "--no-such-option"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out,
            "--format=zub -f- -b20 --quoting-style=escape --wev-command=wev "
            "--rsh-command=/usr/bin/rsh\n");
  EXPECT_EQ(d.err, "");

  // The same through the environment.
  zortest::RunOptions env;
  // The blanks around the word must be dropped rather than passed on as empty arguments. Words
  // from here are parsed before the -t of the command line, so the run prints the defaults and
  // exits without acting on -t.
  env.env["ZOR_OPTIONS"] = "  --show-defaults ";
  EXPECT_EQ(z.run({"-t"}, env).out, d.out);
}

// Standard error is compared in full, so a second message or a missing pointer fails the case.
// Status 2 marks a refusal by the archiver's own checks, 64 one by the option parser.
TEST(CommandLine, RefusalsPrintTheHelpPointer) {
  Zor z;
  struct Case {
    std::vector<std::string> args;
    std::string env;  // ZOR_OPTIONS, when not empty
    std::string err;
    int status;
  };
  // Most cases combine options that are each valid alone, so the refusal has to come from a check
  // across options. Others give one bad value: 1000, for example, lies between 512 and 1024 and is
  // no multiple of 512.
  const std::vector<Case> cases = {
      {{"-c"}, "", "./zor: Cowardly refusing to create an empty archive\n" + try_help, 2},
      {{"xf"}, "", "./zor: Old option `f' requires an argument.\n" + try_help, 2},
      {{"-x", "-f", "-", "-T", "-"}, "",
       "./zor: Options `-T' and `-f' both want standard input\n" + try_help, 2},
      {{"-t", "-b", "0"}, "", "./zor: 0: Invalid blocking factor\n" + try_help, 2},
      {{"-t", "--record-size=1000"}, "",
       "./zor: Record size must be a multiple of 512.\n" + try_help, 2},
      {{"-c", "-z", "-M", "a"}, "",
       "./zor: Cannot use multi-volume compressed archives\n" + try_help, 2},
      // Words from the environment come before the command line's.
      {{"-x"}, "-t", "./zor: You may not specify more than one `-Acdtrux' or `--test-label' "
                     "option\n" + try_help, 2},
      {{"-t", "--newer=/nonexistent"}, "",
       "./zor: /nonexistent: Cannot stat: No such file or directory\n"
       "./zor: Date sample file not found\n" + try_help, 2},
      // The option parser's own refusals.
      {{"-t", "-3"}, "",
       "zor: Options `-[0-7][lmh]' not supported by *this* zor\n" + zortest::try_help("zor"), 64},
      {{"-t", "--frobnicate"}, "",
       "./zor: unrecognized option '--frobnicate'\n" + zortest::try_help("zor"), 64},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line + "/" + c.env);
    zortest::RunOptions options;
    // The variable is set only for a case that supplies words, so the others do not test an empty
    // value by accident.
    if (!c.env.empty()) options.env["ZOR_OPTIONS"] = c.env;
    // Empty input is given explicitly because some cases name standard input, as with -f - and -T
    // -; the refusal must come without needing any data from it.
    options.input = "";
    auto r = z.run(c.args, options);
    EXPECT_EQ(r.status, c.status);
    // A refused run must not have begun its operation, so nothing may reach standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The second -T reaches the same list through a symbolic link and a different spelling, so
// comparing names would not catch it; the file itself has to be recognised. The message uses the
// second spelling, and the run ends as a fatal error, without the pointer to --help that usage
// errors print.
TEST(CommandLine, FileListsReadTwiceAreFatal) {
  Zor z;
  z.s.write("a.lst", "a\n");
  z.s.symlink("a.lst", "link.lst");
  auto r = z.run({"-t", "-T", "a.lst", "-T", "./link.lst"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: ./link.lst: file list already read\n"
                   "./zor: Error is not recoverable: exiting now\n");
}

}  // namespace
