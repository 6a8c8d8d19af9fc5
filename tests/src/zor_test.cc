// The option parser, run in a child process for each command line (it
// fills global variables and ends the process on refusals), with the
// resulting settings written back as text.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <obstack.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/names.h"
#include "src/run.h"
#include "zub/backupfile.h"
#include "zub/exitfail.h"
#include "zub/modechange.h"
#include "zub/progname.h"
#include "zub/xmalloc.h"
#include "src/zor.h"
#include "tests/support/cli.h"

// obstack_init expands to code that uses these two names, so they must be defined before its first
// use below.
#define obstack_chunk_alloc xmalloc
#define obstack_chunk_free free

namespace {

// What one run of the parser left behind. On a refusal the settings stay empty, because the child
// ends before it describes them.
struct Outcome {
  // Stays at -1 until the child has been waited for, so it cannot be mistaken for a real exit
  // status.
  int status = -1;
  std::string settings;  // one "key=value" line per setting
  std::string err;
};

// Lower-case hexadecimal without a prefix, the form in which the tests spell matching flags.
std::string hex(unsigned v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// The settings a command line leaves behind, including the member names
// with their matching flags in command-line order.
std::string describe_settings() {
  std::string s;
  // Appends one line. Two runs are compared as whole texts, so the order of the calls below must
  // be the same for both, which it is since they are fixed.
  auto add = [&s](const char *key, const std::string &value) {
    s += key;
    s += '=';
    s += value;
    s += '\n';
  };
  add("subcommand", std::to_string(subcommand_option));
  add("format", archive_format_string(archive_format));
  add("blocking_factor", std::to_string(blocking_factor));
  add("record_size", std::to_string(record_size));
  // Null pointers need a replacement text, because a std::string cannot be built from one.
  add("compress", use_compress_program_option ? use_compress_program_option : "");
  add("verbose", std::to_string(verbose_option));
  add("multi_volume", std::to_string(multi_volume_option));
  // A floating-point value: to_string gives it six decimals, so 1024000 reads "1024000.000000".
  add("tape_length", std::to_string(tape_length_option));
  // The replacement keeps an unset label apart from an empty one.
  add("label", volume_label_option ? volume_label_option : "(none)");
  add("files_from", std::to_string(files_from_option));
  add("terminator", std::to_string(filename_terminator));
  add("old_files", std::to_string(old_files_option));
  add("same_owner", std::to_string(same_owner_option));
  add("checkpoint", std::to_string(checkpoint_option));
  add("sparse", std::to_string(sparse_option) + " " + std::to_string(zor_sparse_major) +
                    "." + std::to_string(zor_sparse_minor));
  add("owner", std::to_string(owner_option));
  add("group", std::to_string(group_option));
  add("occurrence", std::to_string(occurrence_option));
  add("level", std::to_string(incremental_level));
  add("strip", std::to_string(strip_name_components));
  add("recursion", hex(recursion_option));
  add("warn_regex_usage", std::to_string(warn_regex_usage));
  add("atime_preserve", std::to_string(atime_preserve_option));
  add("mtime", std::to_string(set_mtime_option) + " " + std::to_string(mtime_option.tv_sec));
  // A negative nanosecond field marks a threshold date that was not given; it is shown as -1.
  add("newer", std::to_string(newer_mtime_option.tv_nsec >= 0 ? newer_mtime_option.tv_sec : -1));
  add("after_date", std::to_string(after_date_option));
  add("backup", std::to_string(backup_option) + " " + std::to_string(backup_type) + " " +
                    simple_backup_suffix);
  // A mode change is shown by its effect on a file of 0664 and a directory of 0700. Without --mode
  // the line is left out.
  if (mode_option) {
    char mode[64];
    // The two arguments after the old mode say whether it is a directory and which umask applies
    // to clauses that name no user class.
    snprintf(mode, sizeof mode, "%o %o", (unsigned)mode_adjust(0664, false, 022, mode_option, nullptr),
             (unsigned)mode_adjust(0700, true, 022, mode_option, nullptr));
    add("mode", mode);
  }
  std::string archives;
  for (size_t i = 0; i < archive_names; i++) archives += std::string(archive_name_array[i]) + ";";
  add("archives", archives);
  std::string pax;
  for (const std::string &p : pending_pax_options) pax += p + ";";
  add("pax", pax);
  // Collects the names given so far into namelist, so it has to run before the walk over that
  // list.
  name_gather();
  for (struct name *n = namelist; n; n = n->next) {
    std::string text;
    // A name may contain a newline; writing it as \n keeps one setting on one line, which setting
    // and names_of rely on.
    for (const char *c = n->name; *c; c++) text += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    // The flags in hexadecimal and the directory index are those recorded with this name, not the
    // ones in force at the end.
    add("name", text + " " + hex(n->matching_flags) + " " +
                    std::to_string(n->change_dir));
  }
  return s;
}

// Reads until the other side is closed. The caller must have closed its own copy of the write end,
// or the end never comes.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  // A read error ends the text just as the end of input does.
  return out;
}

// Runs decode_options on ARGS (the program name is added) in a child, with
// ZOR_OPTIONS set to ZOR_OPTIONS_TEXT unless it is null, in directory DIR.
Outcome parse(const std::vector<std::string> &args, const char *zor_options_text = nullptr,
              const std::string &dir = "", const char *tape = nullptr) {
  // Separate pipes keep the settings apart from the messages.
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) abort();
  // Text still buffered at the fork would otherwise exist in both processes and could be written
  // twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    // Messages go through descriptor 2, so the parser's own writes to standard error end up in the
    // pipe.
    dup2(err[1], 2);
    // Standard input is empty, so a list read from "-" ends at once instead of waiting for the
    // terminal of the test run.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The statuses 99 and 98 are the harness's own failures, distinct from the 2 and 64 of the
    // parser.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(99);
    if (zor_options_text)
      setenv("ZOR_OPTIONS", zor_options_text, 1);
    else
      unsetenv("ZOR_OPTIONS");
    set_program_name("zor");
    // As at start-up: failures of the support library end with status 2.
    exit_failure = 2;
    // The parser's word storage must be initialised before decode_options is called.
    obstack_init(&argv_stk);
    // The expected dates are written in UTC, so the zone of the machine must not matter.
    setenv("TZ", "UTC", 1);
    tzset();
    if (tape)
      setenv("TAPE", tape, 1);
    else
      unsetenv("TAPE");
    // The strings are owned by ARGS, which stays alive in the child, so the pointers remain valid
    // during parsing.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("zor"));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // The array ends with a null pointer that is not counted in the argument count passed next.
    argv.push_back(nullptr);
    decode_options((int)args.size() + 1, argv.data());
    std::string s = describe_settings();
    // Reached when the command line was accepted. The description goes out through the pipe in one
    // write.
    if (write(out[1], s.data(), s.size()) != (ssize_t)s.size()) _exit(98);
    fflush(stderr);
    // Leaves without running exit handlers or returning into the test framework, which the child
    // copied from its parent.
    _exit(0);
  }
  // With these ends open here too, read_all would wait forever after the child is gone.
  close(out[1]);
  close(err[1]);
  Outcome o;
  o.settings = read_all(out[0]);
  o.err = read_all(err[0]);
  close(out[0]);
  close(err[0]);
  int wstatus;
  waitpid(pid, &wstatus, 0);
  // Death by a signal is shown as 128 plus its number, so it cannot pass for an ordinary exit.
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return o;
}

// The value of KEY in SETTINGS (the first one).
std::string setting(const Outcome &o, const std::string &key) {
  // The added newline lets the first line match like the others and keeps a key from matching the
  // tail of a longer one.
  size_t pos = ("\n" + o.settings).find("\n" + key + "=");
  if (pos == std::string::npos) return "(missing)";
  // The position found in the lengthened text is also the start of the key in the original one.
  // With "a=1\nb=2\n" and key b it is 4, and the value begins at 4 + 1 + 1 = 6.
  size_t start = pos + key.size() + 1;
  return o.settings.substr(start, o.settings.find('\n', start) - start);
}

// Every "name=" line.
std::vector<std::string> names_of(const Outcome &o) {
  // Names can repeat, so they are collected in order instead of being looked up by key.
  std::vector<std::string> v;
  size_t pos = 0;
  std::string s = "\n" + o.settings;
  while ((pos = s.find("\nname=", pos)) != std::string::npos) {
    // Six characters: the newline and "name=".
    size_t start = pos + 6;
    size_t end = s.find('\n', start);
    v.push_back(s.substr(start, end - start));
    // Goes on from the closing newline, which is also the one that has to stand before the next
    // line's key.
    pos = end;
  }
  return v;
}

// One row pairs a command line with a plainer one that must leave identical settings.
struct Spelling {
  const char *what;
  std::vector<std::string> words;
  const char *zor_options;
  std::vector<std::string> modern;
};

// Comparing two runs with each other means that old-style letters, environment words and file
// lists need no table of expected settings; the right-hand spelling serves as the expectation.
TEST(DecodeOptions, EquivalentSpellingsGiveTheSameSettings) {
  zortest::Scratch dir;
  // The empty line must vanish and "-v" must act as an option, since a newline list may carry
  // options.
  dir.write("nl.lst", "a\n\n-v\nb\n");
  // With --null the same "-v" is a member name, so the plain form has to spell it --add-file=-v.
  dir.write("nul.lst", std::string("a\0\0-v\0b\0", 8));
  // The NUL turns up after a newline has been read, and the whole list is then split at NULs: the
  // names are "x\ny" and "z", not "x", "y" and "z".
  dir.write("mixed.lst", std::string("x\ny\0z\0", 6));
  // Options and their arguments stand on lines of their own, another list is nested inside, and
  // the last line has no newline. The names of the inner list must come before "m".
  dir.write("opts.lst", "--verbose\n-f\nlisted.zor\n-T\ninner.lst\nm");
  dir.write("inner.lst", "n1\nn2");
  dir.write("empty.lst", "");
  // Nothing but empty lines, which must behave like an empty file.
  dir.write("blank.lst", "\n\n");
  dir.write("two.lst", "p\nq\n");
  dir.write("plain.lst", "a\nb");

  // The list rows put -T /dev/null at the place of the list, so names that follow it in the plain
  // form take the same flags and directory as the listed ones.
  const std::vector<Spelling> cases = {
      {"old-style bundle", {"cvbf", "20", "x.zor", "a"}, nullptr,
       {"-c", "-v", "-b", "20", "-f", "x.zor", "a"}},
      {"old-style bundle with letters only", {"tv"}, nullptr, {"-t", "-v"}},
      {"environment words go first", {"cf", "x.zor", "a"}, "-v",
       {"-v", "-c", "-f", "x.zor", "a"}},
      {"environment escapes", {"-t"}, "  --label=a\\ b   -f x\\\\y.zor\t-V\\z ",
       {"--label=a b", "-f", "x\\y.zor", "-Vz", "-t"}},
      {"environment of blanks only", {"-t", "a"}, " \t ", {"-t", "a"}},
      {"command line overrides environment", {"-t", "-b", "4"}, "-b 8", {"-t", "-b4"}},
      {"newline list with an option", {"-t", "-T", "nl.lst"}, nullptr,
       {"-t", "-T", "/dev/null", "a", "-v", "b"}},
      {"NUL list: every name a member", {"-t", "--null", "-T", "nul.lst"}, nullptr,
       {"-t", "--null", "-T", "/dev/null", "a", "--add-file=-v", "b"}},
      {"NUL found in a newline list", {"-t", "-T", "mixed.lst"}, nullptr,
       {"-t", "-T", "/dev/null", "x\ny", "z"}},
      {"list carrying options and another list",
       {"-t", "-Topts.lst", "last"}, nullptr,
       {"-t", "--files-from=/dev/null", "--verbose", "-f", "listed.zor", "n1", "n2", "m",
        "last"}},
      {"empty lists then a list", {"-t", "-T", "empty.lst", "-T", "blank.lst", "-T", "two.lst", "-v"},
       nullptr, {"-t", "-T", "/dev/null", "p", "q", "-v"}},
      {"list names take the flags and directory in force",
       {"-t", "--wildcards", "-C", "/tmp", "-T", "plain.lst", "--no-wildcards", "c"}, nullptr,
       {"-t", "--wildcards", "-C", "/tmp", "-T", "/dev/null", "a", "b", "--no-wildcards", "c"}},
      {"add-file and the end of options", {"-t", "--add-file=-x", "--add-file", "-y"}, nullptr,
       {"-t", "--", "-x", "-y"}},
      {"format names", {"-c", "--format=pax", "a"}, nullptr, {"-c", "--posix", "a"}},
      {"old archive", {"-c", "--portability", "a"}, nullptr, {"-c", "-H", "v7", "a"}},
      {"-o when creating", {"-c", "-o", "a"}, nullptr, {"-c", "--old-archive", "a"}},
      {"-o when extracting", {"-x", "-o"}, nullptr, {"-x", "--no-same-owner"}},
      {"long and short compressors", {"-t", "--gunzip", "-z"}, nullptr, {"-t", "--gzip"}},
      {"abbreviated long option", {"--extr", "--verb"}, nullptr, {"-x", "-v"}},
  };

  for (const Spelling &c : cases) {
    SCOPED_TRACE(c.what);
    // Both runs use the scratch directory, since the lists are named relative to it.
    Outcome a = parse(c.words, c.zor_options, dir.path());
    // The plain form runs without ZOR_OPTIONS, whatever the test's own environment holds.
    Outcome b = parse(c.modern, nullptr, dir.path());
    // Two refusals would both have empty settings and compare as equal, so the statuses are
    // checked first.
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    // The spliced lists set files_from; the modern forms use -T /dev/null
    // for that where a list was involved.
    EXPECT_EQ(a.settings, b.settings);
  }
}

// A name takes the flags as they stand when it is read; options after it do not reach back.
TEST(DecodeOptions, NamesTakeTheMatchingFlagsInForce) {
  // Bits: FNM_LEADING_DIR 8, FNM_CASEFOLD 0x10, FNM_FILE_NAME 1,
  // wildcards 1<<28, anchored 1<<30.
  Outcome o = parse({"-t", "a", "--no-wildcards", "b", "--wildcards", "c", "--ignore-case",
                     "--no-anchored", "d", "--no-recursion", "--no-wildcards-match-slash", "e",
                     "-C", "/", "f"});
  // "a" starts with anchored and leading-directory matching, 40000008. --wildcards adds 10000000
  // for "c". Ignoring case adds 10 and --no-anchored removes 40000000 for "d". Without recursion
  // the 8 goes and the slash rule adds 1 for "e".
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(names_of(o),
            (std::vector<std::string>{"a 40000008 0", "b 40000008 0", "c 50000008 0",
                                      "d 10000018 0", "e 10000011 0", "f 10000011 1"}));
  // Wildcards were chosen explicitly, so their use is not warned about.
  EXPECT_EQ(setting(o, "warn_regex_usage"), "0");
  // The flag starts at 1; an explicit choice of wildcards, either way, clears it.
  EXPECT_EQ(setting(parse({"-t", "a"}), "warn_regex_usage"), "1");
}

// One command line and one resulting setting for each row; the other settings are not looked at.
TEST(DecodeOptions, SettingsOfSingleOptions) {
  zortest::Scratch dir;
  dir.write("ref", "");
  // The second time is the modification time, which the date options below take from the file.
  dir.set_times("ref", 1000, 1234567890);

  struct Case {
    std::vector<std::string> args;
    // A key of describe_settings.
    const char *key;
    const char *value;
  };
  // Block counts are in units of 512 bytes and tape lengths in units of 1024: -b 20 gives 10240, a
  // record size of 2048 gives 4 blocks, and -L 1000 gives 1024000. Listing starts at verbosity 1;
  // --utc raises that to 2 but adds nothing to -vvv, which makes 1 + 3 = 4.
  const std::vector<Case> cases = {
      {{"-t"}, "verbose", "1"},
      {{"-t", "-v"}, "verbose", "2"},
      {{"-t", "--utc"}, "verbose", "2"},
      {{"-t", "-vvv", "--utc"}, "verbose", "4"},
      {{"--test-label"}, "verbose", "1"},
      {{"--test-label", "lbl"}, "verbose", "0"},
      {{"-t", "-b", "20"}, "record_size", "10240"},
      {{"-t", "-b", "1"}, "blocking_factor", "1"},
      {{"-t", "--record-size=2048"}, "blocking_factor", "4"},
      {{"-t", "-L", "1000"}, "tape_length", "1024000.000000"},
      {{"-t", "-L", "1000"}, "multi_volume", "1"},
      {{"-t", "-F", "script"}, "multi_volume", "1"},
      {{"-t", "--checkpoint"}, "checkpoint", "10"},
      {{"-t", "--checkpoint=0x10"}, "checkpoint", "16"},
      {{"-t", "--checkpoint=010"}, "checkpoint", "8"},
      {{"-t", "--sparse-version=1"}, "sparse", "1 1.0"},
      {{"-t", "--sparse-version=0.1"}, "sparse", "1 0.1"},
      {{"-c", "--owner=123", "a"}, "owner", "123"},
      {{"-c", "--owner=root", "a"}, "owner", "0"},
      {{"-c", "--group=4294967294", "a"}, "group", "4294967294"},
      {{"-x", "--occurrence", "a"}, "occurrence", "1"},
      {{"-x", "--occurrence=3", "a"}, "occurrence", "3"},
      {{"-c", "-g", "snap", "--level=0", "a"}, "level", "0"},
      {{"-x", "--strip-components=2"}, "strip", "2"},
      {{"-x", "--recursive-unlink", "-k"}, "old_files", "3"},
      {{"-x", "--keep-newer-files"}, "old_files", "5"},
      {{"-c", "--pax-option=delete=x", "a"}, "format", "posix"},
      {{"-c", "a"}, "format", "zub"},
      {{"-c", "--pax-option=mtime:={./ref},delete=x, k= {./ref}", "a"}, "pax",
       "mtime:=1234567890,delete=x, k=1234567890;"},
      // Seconds before the epoch are written as their unsigned 64-bit form.
      {{"-c", "--pax-option=a={@-1},b:={@5},c=@5", "a"}, "pax",
       "a=18446744073709551615,b:=5,c=@5;"},
      {{"-c", "--mtime=./ref", "a"}, "mtime", "1 1234567890"},
      {{"-c", "-N", "./ref", "a"}, "newer", "1234567890"},
      {{"-c", "-N", "./ref", "a"}, "after_date", "1"},
      {{"-c", "--newer-mtime=./ref", "a"}, "after_date", "0"},
      {{"-c", "--atime-preserve", "a"}, "atime_preserve", "1"},
      {{"-c", "--atime-preserve=sys", "a"}, "atime_preserve", "2"},
      {{"-t", "-f", "a.zor", "-M", "-f", "b.zor"}, "archives", "a.zor;b.zor;"},
      {{"-t"}, "archives", "-;"},
      {{"-c", "-T", "/dev/null"}, "files_from", "1"},
      {{"-t", "-f", "x", "--null"}, "terminator", "0"},
      {{"-t", "--null", "--no-null"}, "terminator", "10"},
      {{"-t", "--no-recursion"}, "recursion", "0"},
      // --mode, applied to a file 0664 and a directory 0700 (umask 022).
      {{"-c", "--mode=755", "a"}, "mode", "755 755"},
      {{"-c", "--mode=go-w,u+x", "a"}, "mode", "744 700"},
      {{"-c", "--mode=a+X", "a"}, "mode", "664 711"},
      {{"-c", "--mode=+w", "a"}, "mode", "664 700"},
      {{"-c", "--mode=u=rw,g=u,o=", "a"}, "mode", "660 660"},
  };
  for (const Case &c : cases) {
    // The joined words label a failure, as the table rows have no names.
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome o = parse(c.args, nullptr, dir.path());
    // Ends the test here, since a refused line has no settings to look up.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(setting(o, c.key), c.value);
  }

  // TAPE names the archive when no -f is given.
  EXPECT_EQ(setting(parse({"-t"}, nullptr, "", "/dev/nst0"), "archives"), "/dev/nst0;");
  // An explicit -f wins over the environment.
  EXPECT_EQ(setting(parse({"-t", "-f", "x"}, nullptr, "", "/dev/nst0"), "archives"), "x;");
}

// The backup method comes from the option's argument if there is one, then from VERSION_CONTROL,
// then from the default. The suffix works the same way with SIMPLE_BACKUP_SUFFIX.
TEST(DecodeOptions, BackupSettingsFromOptionsAndEnvironment) {
  // backup_type: 0 none, 1 simple, 2 numbered if numbered exist, 3 numbered.
  struct Case {
    // Null leaves the variable unset, which differs from an empty string in the table.
    const char *suffix_env;
    const char *version_env;
    std::vector<std::string> args;
    // Three values in one text, because they depend on each other.
    const char *backup;  // backup_option, backup_type, simple_backup_suffix
  };
  // --suffix alone already switches backups on. An empty VERSION_CONTROL gives the default method
  // 2, and "off" turns backups off again.
  const std::vector<Case> cases = {
      {nullptr, nullptr, {"-x"}, "0 0 ~"},
      {".env", nullptr, {"-x", "--backup"}, "1 2 .env"},
      {".env", nullptr, {"-x", "--suffix=.opt"}, "1 2 .opt"},
      {nullptr, "t", {"-x", "--backup"}, "1 3 ~"},
      {nullptr, "", {"-x", "--backup"}, "1 2 ~"},
      {nullptr, "t", {"-x", "--backup=simple"}, "1 1 ~"},
      {nullptr, nullptr, {"-x", "--backup=nu"}, "1 3 ~"},
      {nullptr, nullptr, {"-x", "--backup=off"}, "0 0 ~"},
      // Nothing is replaced on disk when members go to a stream or command.
      {nullptr, nullptr, {"-x", "-O", "--backup=t"}, "0 3 ~"},
      {nullptr, nullptr, {"-x", "--to-command=cat", "--backup=t"}, "0 3 ~"},
  };
  // Changes this process's own environment; the child inherits it at the fork, and parse leaves
  // these two variables alone.
  auto set = [](const char *name, const char *value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line + (c.suffix_env ? c.suffix_env : "-") + " " +
                 (c.version_env ? c.version_env : "-"));
    set("SIMPLE_BACKUP_SUFFIX", c.suffix_env);
    set("VERSION_CONTROL", c.version_env);
    Outcome o = parse(c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(setting(o, "backup"), c.backup);
  }

  // A bad method word, from the option or from the environment, ends the
  // run before anything else.
  set("SIMPLE_BACKUP_SUFFIX", nullptr);
  set("VERSION_CONTROL", "bogus");
  // Without an argument to --backup the method comes from the variable, so the message names the
  // variable and not the option.
  Outcome env = parse({"-x", "--backup"});
  set("VERSION_CONTROL", nullptr);
  EXPECT_EQ(env.status, 2);
  // The first line is compared; the list of valid words that may follow is not.
  EXPECT_EQ(env.err.substr(0, env.err.find('\n')),
            "zor: invalid argument `bogus' for `$VERSION_CONTROL'");
  // Empty settings show that the parser ended the process instead of going on with a default.
  EXPECT_EQ(env.settings, "");
  // A method may be shortened as long as it stays unique: "nu" is accepted in the table above,
  // while "n" fits more than one word.
  Outcome ambiguous = parse({"-x", "--backup=n"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_EQ(ambiguous.err.substr(0, ambiguous.err.find('\n')),
            "zor: ambiguous argument `n' for `--backup'");
}

// The first line of standard error of a refused command line.
struct Refusal {
  // The refused arguments, without the program name.
  std::vector<std::string> args;
  std::string message;  // after "zor: "
  // 2 for the program's own refusals and 64 for those of the platform's option parser.
  int status;
};

TEST(DecodeOptions, RefusedCommandLines) {
  zortest::Scratch dir;
  dir.write("l.lst", "a\n");
  dir.symlink("l.lst", "link.lst");
  const std::string label100(100, 'L');
  const std::string label82(82, 'L');
  const std::vector<Refusal> cases = {
      {{"xf"}, "Old option `f' requires an argument.", 2},
      {{"-x", "-t"}, "You may not specify more than one `-Acdtrux' or `--test-label' option", 2},
      {{"-t", "-z", "-j"}, "Conflicting compression options", 2},
      {{"-t", "--format=zor"}, "zor: Invalid archive format", 2},
      {{"-c"}, "Cowardly refusing to create an empty archive", 2},
      {{"-t", "-f", "a.zor", "-f", "b.zor"}, "Multiple archive files require `-M' option", 2},
      {{"-r", "-f", "-", "x"}, "Options `-Aru' are incompatible with `-f -'", 2},
      {{"-A", "-f", "a", "-M", "-f", "-"}, "Options `-Aru' are incompatible with `-f -'", 2},
      {{"-x", "-f", "-", "-T", "-"}, "Options `-T' and `-f' both want standard input", 2},
      {{"--delete", "-f", "-", "-T", "-"}, "Options `-T' and `-f' both want standard input", 2},
      {{"-x", "-f", "-", "-X", "-"}, "Options `-X' and `-f' both want standard input", 2},
      {{"-c", "-X", "-", "-T", "-"}, "Options `-X' and `-T' both want standard input", 2},
      {{"-c", "-z", "-M", "a"}, "Cannot use multi-volume compressed archives", 2},
      {{"-c", "-W", "-z", "a"}, "Cannot verify compressed archives", 2},
      {{"-c", "-W", "-M", "a"}, "Cannot verify multi-volume archives", 2},
      {{"-c", "-a", "-M", "-f", "x.zor.gz", "a"}, "Cannot use multi-volume compressed archives", 2},
      {{"-c", "-a", "-W", "-f", "x.zor.gz", "a"}, "Cannot verify compressed archives", 2},
      {{"-r", "-z", "a"}, "Cannot update compressed archives", 2},
      {{"--delete", "-j", "a"}, "Cannot update compressed archives", 2},
      {{"-A", "-J", "a"}, "Cannot concatenate compressed archives", 2},
      {{"-c", "--format=ustar", "-M", "a"}, "ZUB features wanted on incompatible archive format", 2},
      {{"-c", "--format=ustar", "--label=x", "a"},
       "ZUB features wanted on incompatible archive format", 2},
      {{"-c", "--format=v7", "-S", "a"}, "ZUB features wanted on incompatible archive format", 2},
      {{"-c", "--format=ustar", "--pax-option=delete=x", "a"},
       "--pax-option can be used only on POSIX archives", 2},
      {{"-c", "-V", label100, "a"},
       label100 + ": Volume label is too long (limit is 99 bytes)", 2},
      {{"-c", "-M", "-V", label82, "a"},
       label82 + ": Volume label is too long (limit is 81 bytes)", 2},
      {{"-x", "--occurrence"}, "--occurrence is meaningless without a file list", 2},
      {{"-c", "--occurrence", "a"}, "--occurrence cannot be used in the requested operation mode", 2},
      {{"-c", "-g", "s", "-N", ".", "a"}, "Cannot combine --listed-incremental with --newer", 2},
      {{"-c", "-N", ".", "--newer-mtime=.", "a"}, "More than one threshold date", 2},
      {{"-x", "-s", "-g", "s"}, "--preserve-order is not compatible with --listed-incremental", 2},
      {{"-c", "-L", "9", "-b", "20", "a"}, "Volume length cannot be less than record size", 2},
      {{"-c", "-L", "0", "a"}, "Volume length cannot be less than record size", 2},
      {{"--delete", "-M", "-f", "a", "-f", "b", "x"}, "Cannot delete from multi-volume archives", 2},
      {{"-A", "-M", "-f", "a", "-f", "b", "x"}, "Cannot concatenate to multi-volume archives", 2},
      {{"-x", "--to-command=a", "--to-command=b"}, "Only one --to-command option allowed", 2},
      {{"-t", "-b", "0"}, "0: Invalid blocking factor", 2},
      {{"-t", "-b", "-5"}, "-5: Invalid blocking factor", 2},
      {{"-t", "-b", "20k"}, "20k: Invalid blocking factor", 2},
      {{"-t", "-b", "2147483648"}, "2147483648: Invalid blocking factor", 2},
      {{"-t", "--record-size=1000"}, "Record size must be a multiple of 512.", 2},
      {{"-t", "--record-size=0"}, "0: Invalid record size", 2},
      {{"-t", "--record-size=1099511627776"}, "1099511627776: Invalid record size", 2},
      {{"-t", "-L", "1.5"}, "1.5: Invalid tape length", 2},
      {{"-x", "--strip-components=-1"}, "-1: Invalid number of elements", 2},
      {{"-c", "--level=", "-g", "s", "a"}, "Invalid incremental level value", 2},
      {{"-c", "--level=-1", "-g", "s", "a"}, "Invalid incremental level value", 2},
      {{"-c", "--level=1x", "-g", "s", "a"}, "Invalid incremental level value", 2},
      {{"-t", "--sparse-version=1.x"}, "Invalid sparse version value", 2},
      {{"-t", "--sparse-version=1-"}, "Invalid sparse version value", 2},
      {{"-t", "--newer=/nonexistent/ref"}, "/nonexistent/ref: Cannot stat: No such file or directory", 2},
      {{"-c", "--owner=12abc", "a"}, "12abc: Invalid owner", 2},
      {{"-c", "--owner=4294967296", "a"}, "4294967296: Invalid owner", 2},
      {{"-c", "--group=x y", "a"}, "x y: Invalid group", 2},
      {{"-x", "--occurrence=2k", "a"}, "2k: Invalid number", 2},
      {{"-t", "--checkpoint=10k"}, "--checkpoint value is not an integer", 2},
      {{"-t", "--checkpoint=-1"}, "--checkpoint value is not an integer", 2},
      // Listings would have nowhere to go.
      {{"-t", "--index-file=no/such/dir/index"},
       "no/such/dir/index: Cannot open: No such file or directory", 2},
      {{"-c", "--mode=u+q", "a"}, "Invalid mode given on option", 2},
      {{"-c", "--atime-preserve=bogus", "a"}, "invalid argument `bogus' for `--atime-preserve'", 2},
      {{"-t", "--quoting-style=fancy"},
       "Unknown quoting style `fancy'. Try `zor --quoting-style=help' to get a list.", 2},
      {{"-t", "-T", "l.lst", "-T", "link.lst"}, "link.lst: file list already read", 2},
      {{"-t", "-T", "missing.lst"}, "missing.lst: Cannot stat: No such file or directory", 2},
      {{"-t", "-X", "missing.lst"}, "missing.lst: No such file or directory", 2},
      // The platform parser's own refusals.
      {{"-t", "-7"}, "Options `-[0-7][lmh]' not supported by *this* zor", 64},
      {{"-t", "--no-such-option"}, "unrecognized option '--no-such-option'", 64},
      {{"-t", "-f"}, "option requires an argument -- 'f'", 64},
  };
  for (const Refusal &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome o = parse(c.args, nullptr, dir.path());
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), std::string("zor: ") + c.message) << o.err;
    EXPECT_EQ(o.settings, "");
  }
}

// The counterpart of the refusals: lines that resemble them but must be accepted, so a check made
// too strict is noticed.
TEST(DecodeOptions, AcceptedNearRefusals) {
  // Repeats of the same choice, deletion filtering standard input, and
  // formats that only matter when writing.
  const std::vector<std::vector<std::string>> cases = {
      {"-z", "-z", "-t"},
      {"-t", "-t"},
      {"--delete", "-f", "-", "x"},
      {"-t", "-f", "a.zor", "-M", "-f", "b.zor"},
      {"-x", "--format=ustar", "--pax-option=delete=x"},
      {"-t", "--format=ustar", "--label=x"},
      {"-c", "-T", "/dev/null"},
      {"-c", "-T", "-", "-f", "out.zor"},
      {"-c", "--level=0", "a"},
  };
  for (const auto &args : cases) {
    std::string line;
    for (const std::string &a : args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome o = parse(args);
    // Only the status is checked here, since an accepted line may still print a warning.
    EXPECT_EQ(o.status, 0) << o.err;
  }
  Outcome level = parse({"-c", "--level=0", "a"});
  // --level without a snapshot file is a warning, and the run goes on with status 0.
  EXPECT_EQ(level.err, "zor: --level is meaningless without --listed-incremental\n");
}

// Dates given as text can be misread, so the parser says what it made of them. The zone is UTC in
// the child, which fixes the wording.
TEST(DecodeOptions, DateWarnings) {
  zortest::Scratch dir;
  dir.write("ref", "");
  // A text that is no date keeps the value the variable had, with its
  // nanoseconds cleared.
  Outcome o = parse({"-c", "--mtime=not a date", "a"}, nullptr, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  // The variable starts at zero, so the date named in the warning is the epoch.
  EXPECT_EQ(o.err, "zor: Substituting 1970-01-01 00:00 for unknown date format `not a date'\n");
  // The option still counts as given: the first number is 1 although the date was not understood.
  EXPECT_EQ(setting(o, "mtime"), "1 0");

  Outcome pax = parse({"-c", "--pax-option=comment={not a date}", "a"}, nullptr, dir.path());
  ASSERT_EQ(pax.status, 0) << pax.err;
  // A brace expression that cannot be read as a date stays in the option text unchanged.
  EXPECT_EQ(setting(pax, "pax"), "comment={not a date};");
  EXPECT_NE(pax.err.find("for unknown date format `not a date'"), std::string::npos);

  // Under -v, a date given as text is reported when its text is not the
  // way it is shown.
  Outcome exact = parse({"-c", "-v", "--mtime=2009-01-01 00:00:00", "a"});
  // The given text is exactly what would be printed, so there is nothing to report.
  EXPECT_EQ(exact.err, "");
  EXPECT_EQ(setting(exact, "mtime"), "1 1230768000");
  Outcome seconds = parse({"-c", "-v", "-N", "@1234567890", "a"});
  // The message uses the long name of the option even though -N was typed.
  EXPECT_EQ(seconds.err,
            "zor: Option --after-date: Treating date `@1234567890' as 2009-02-13 23:31:30\n");
  EXPECT_EQ(setting(seconds, "newer"), "1234567890");
  Outcome quiet = parse({"-c", "-N", "@1234567890", "a"});
  // The same date without -v is taken silently.
  EXPECT_EQ(quiet.err, "");

  // A file's time is never reported as a textual date.
  Outcome file = parse({"-c", "-v", "--mtime=./ref", "a"}, nullptr, dir.path());
  // The argument names a file here, so its modification time is used and there is no text to
  // interpret.
  EXPECT_EQ(file.err, "");
}

// The list holds two NULs, yet one warning is expected for the file.
TEST(DecodeOptions, NulInANewlineListIsWarnedAboutOnce) {
  zortest::Scratch dir;
  dir.write("mixed.lst", std::string("x\ny\0z\0", 6));
  Outcome o = parse({"-t", "-T", "mixed.lst"}, nullptr, dir.path());
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "zor: mixed.lst: file name read contains nul character\n");
  // The newline is part of the first name and appears in its escaped form.
  EXPECT_EQ(names_of(o), (std::vector<std::string>{"x\\ny 40000008 0", "z 40000008 0"}));
  // The warning can be switched off, and the option has to stand before the list because the list
  // is read when -T is met.
  Outcome quiet = parse({"--warning=no-filename-with-nuls", "-t", "-T", "mixed.lst"}, nullptr,
                        dir.path());
  EXPECT_EQ(quiet.err, "");
}

TEST(OptionHelpers, FormatNamesAndDefaults) {
  EXPECT_STREQ(archive_format_string(POSIX_FORMAT), "posix");
  EXPECT_STREQ(archive_format_string(OLDZUB_FORMAT), "oldzub");
  // Formats without an entry in the name table get a placeholder text instead of a null pointer.
  EXPECT_STREQ(archive_format_string(DEFAULT_FORMAT), "unknown?");
  EXPECT_STREQ(archive_format_string(STAR_FORMAT), "unknown?");
  // The returned string belongs to the caller and is freed below.
  char *d = format_default_settings();
  EXPECT_STREQ(d, "--format=zub -f- -b20 --quoting-style=escape --wev-command=wev "
                  "--rsh-command=/usr/bin/rsh");
  free(d);
}

// Runs decode_options on ARGS and asks two questions; prints the answers.
[[noreturn]] void ask_two(std::vector<const char *> args) {
  // The same preparation as in parse, but standard output is kept, since the questions and answers
  // are what is tested.
  set_program_name("zor");
  obstack_init(&argv_stk);
  // ARGS is the function's own copy, so adding the program name and the closing null does not
  // touch the caller's list.
  args.insert(args.begin(), "zor");
  args.push_back(nullptr);
  // The closing null is in the vector but not in the count.
  decode_options((int)args.size() - 1, const_cast<char **>(args.data()));
  // The second call shows that reading goes on where the first answer ended.
  bool first = confirm("extract", "a/b");
  bool second = confirm("add", "c");
  printf("answers %d %d\n", first, second);
  // _exit does not flush buffered output, so without this the answers could be lost when standard
  // output is a pipe.
  fflush(stdout);
  _exit(0);
}

// With the archive on standard input, answers cannot be read from there, so they have to come from
// the controlling terminal.
TEST(Confirm, AsksOnTheTerminalWhenTheArchiveIsStandardInput) {
  int master;
  fflush(nullptr);
  // Gives the child a new pseudo-terminal as its controlling terminal; the parent holds the other
  // end and plays the user.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Answers read from here instead of the terminal would all be "no".
    int devnull = open("/dev/null", O_RDONLY);
    // Replaces just standard input. The terminal stays reachable as the controlling terminal.
    dup2(devnull, 0);
    ask_two({"-x", "-w", "-f", "-"});
  }
  // Both answers are typed ahead; the terminal keeps them until the child asks.
  const std::string typed = "y\nno\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), (ssize_t)typed.size());
  std::string out;
  char buf[512];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    // Ten seconds without output end the wait, so a child stuck on a question fails the test
    // instead of hanging it.
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading from the master side fails once the child has closed the terminal, so an
    // error counts as the end here.
    if (n <= 0) break;
    out.append(buf, n);
  }
  // Closed before waiting: it hangs up the terminal, so a child still waiting for an answer does
  // not block waitpid.
  close(master);
  int wstatus;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << out;
  // Searched for instead of compared whole, because the terminal echoes the typed answers and
  // changes line ends.
  EXPECT_NE(out.find("extract `a/b'?"), std::string::npos) << out;
  EXPECT_NE(out.find("add `c'?"), std::string::npos) << out;
  EXPECT_NE(out.find("answers 1 0"), std::string::npos) << out;
}

// With the archive in a file, standard input is free for the answers. An input that ends before a
// question is answered counts as no.
TEST(Confirm, ReadsStandardInputOtherwiseAndSaysNoAtItsEnd) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must drop its copy of the write end, or its own standard input would never end and
    // the second question would wait forever.
    close(in[1]);
    close(out[0]);
    ask_two({"-x", "-w", "-f", "a.zor"});
  }
  close(in[0]);
  close(out[1]);
  // One answer for two questions. Four bytes fit into the pipe, so this does not wait for the
  // child.
  ASSERT_EQ(write(in[1], "yes\n", 4), 4);
  // The close is what the second question meets as the end of input.
  close(in[1]);
  std::string text = read_all(out[0]);
  close(out[0]);
  int wstatus;
  waitpid(pid, &wstatus, 0);
  // Nothing echoes the answer, so the second question follows the first directly. The newline
  // after it is printed when the input ends and keeps the next output off the question's line.
  EXPECT_EQ(text, "extract `a/b'?add `c'?\nanswers 1 0\n");
}

TEST(Confirm, StandardInputServesOneClaimant) {
  // -w reads its answers from standard input, so a list there would lose
  // them.
  int out[2];
  // Just the messages are captured; the status tells the rest.
  ASSERT_EQ(pipe(out), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    set_program_name("zor");
    // The first claim is granted silently; the second finds standard input taken and ends the
    // process, naming both options in the order of their claims.
    request_stdin("T");
    request_stdin("w");
    _exit(0);
  }
  close(out[1]);
  std::string err = read_all(out[0]);
  close(out[0]);
  int wstatus;
  waitpid(pid, &wstatus, 0);
  // The child leaves with 0 if both claims are granted, so 2 can come only from the refusal.
  EXPECT_EQ(WEXITSTATUS(wstatus), 2);
  EXPECT_EQ(err.substr(0, err.find('\n')), "zor: Options `-T' and `-w' both want standard input");
}

}  // namespace
