// End-to-end test helpers: run the built programs in a scratch directory
// with a controlled environment, and make the files they work on.
#pragma once

#include <sys/types.h>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zortest {

// What one run of a program left behind.
struct Result {
  int status = -1;        // exit status, or 128 + signal number when killed
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

// Options of one run.
struct RunOptions {
  std::optional<std::string> input;              // standard input; closed when unset
  std::map<std::string, std::string> env;        // added to (or overriding) the base environment
  std::vector<std::string> unset;                // removed from the base environment
  std::string cwd;                               // working directory; the scratch directory when empty
  std::optional<uid_t> as_user;                  // drop to this user (and its group) first
  int timeout_seconds = 60;                      // the child is killed after this
};

// Path of the built archiver and server.
const std::string &zor_path();
const std::string &wev_path();
// "<zor_path()>: ", how the archiver's messages start when it runs by that path.
const std::string &zor_prefix();
// Path of the test tool that runs a program with some of its system calls
// filtered (tests/support/tools/syscall_filter.cc): "--no-openat2" as on a
// kernel without openat2, "--hold=CALL:N:COMMAND" to run COMMAND while the
// program waits at its Nth CALL, or "--hold-open=NAME:COMMAND" while it
// waits at its first open of a name ending in the component NAME, not yet
// looked up; then "--", the program and its arguments.
const std::string &syscall_filter_path();
// Folder of the test sources (for fixtures and stand-in scripts).
const std::string &tests_dir();
// The line after a usage error that points at --help and --usage, for the
// archiver started as PROGRAM.
std::string try_help(const std::string &program);

// ARGS followed by MORE.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more);

// Data at an offset of a file with holes.
struct SparsePiece {
  off_t offset;
  std::string data;
};

// A fresh directory below TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::string &path() const { return path_; }
  // The absolute path of a name inside the scratch directory.
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  // Runs PROGRAM (a path) with ARGS in the scratch directory.  The base
  // environment is PATH, HOME, TZ=UTC and LC_ALL=C only, so no ZOR_OPTIONS
  // or TAPE leaks in from outside.  A sanitizer report from the run (or from
  // a process it started) fails the current test and is added to err.
  Result run(const std::string &program, const std::vector<std::string> &args,
             const RunOptions &options = {}) const;
  // The same for the archiver and the server.
  Result zor(const std::vector<std::string> &args, const RunOptions &options = {}) const;
  Result wev(const std::vector<std::string> &args, const RunOptions &options = {}) const;

  // File helpers, names relative to the scratch directory; parents are made.
  void write(const std::string &name, const std::string &data, mode_t mode = 0644) const;
  std::string read(const std::string &name) const;
  bool exists(const std::string &name) const;   // lstat succeeds
  void mkdir(const std::string &name, mode_t mode = 0755) const;
  void symlink(const std::string &target, const std::string &name) const;
  void link(const std::string &existing, const std::string &name) const;
  void mkfifo(const std::string &name, mode_t mode = 0644) const;
  // Makes NAME a file of SIZE bytes that holds each piece's data at its
  // offset and holes everywhere else (as far as the file system keeps them).
  void write_sparse(const std::string &name, off_t size,
                    const std::vector<SparsePiece> &pieces) const;
  // Sets access and modification times (seconds, nanoseconds), not following links.
  void set_times(const std::string &name, time_t atime, time_t mtime, long nsec = 0) const;

 private:
  std::string path_;
};

// A small tmpfs (1 MiB) mounted on the directory PATH while the object
// lives, for tests that need another file system.  The mount is made in a
// mount namespace of the test process's own, so that it is never seen
// outside it and goes with the process whatever ends it; the destructor
// unmounts it too.  mounted() is false when this machine cannot mount one
// (not root, or no namespaces): the caller then skips what needs it.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string &path);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount &) = delete;
  TmpfsMount &operator=(const TmpfsMount &) = delete;
  bool mounted() const { return mounted_; }
  // Moves the mount to the directory PATH (the file system keeps its
  // identity, as a directory renamed does); false when that fails.
  bool move_to(const std::string &path);

 private:
  std::string path_;
  bool mounted_ = false;
};

// Holds the first open of PATH, a file or a directory, by another process
// (through the kernel's permission events), so that a test reaches what a
// program does between looking at a name and opening it, or between
// opening it and using it.  Opens that only name a place (O_PATH) are not
// held.  active() is false where this machine gives no such events.
class OpenHold {
 public:
  explicit OpenHold(const std::string &path);
  ~OpenHold();
  OpenHold(const OpenHold &) = delete;
  OpenHold &operator=(const OpenHold &) = delete;
  bool active() const { return fd_ >= 0; }
  // Waits for the open (a minute at most: a program that never opens the
  // file fails the test rather than hanging it), stops holding later
  // opens, runs WHILE_HELD and lets the open go on.  False when none came.
  bool hold(const std::function<void()> &while_held);

 private:
  std::string path_;
  int fd_ = -1;
};

// A scratch directory with the archiver linked in as "zor" and run as
// "./zor", so that its messages start with "./zor: " whatever the build path.
struct ShortZor {
  Scratch s;
  ShortZor() { s.symlink(zor_path(), "zor"); }
  // Writes BYTES as the archive "a.zor" in the scratch directory.
  void archive(const std::string &bytes) const { s.write("a.zor", bytes); }
  // Runs "./zor" with ARGS in the scratch directory.
  Result run(const std::vector<std::string> &args, const RunOptions &options = {}) const {
    return s.run("./zor", args, options);
  }
};

// Runs a program on a new pseudo-terminal (its controlling terminal), types
// INPUT at it, and returns what appeared on the terminal as out; standard
// error goes to the terminal too unless capture_err.  A sanitizer report
// fails the current test, as with Scratch::run.
Result run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                       const std::string &input, const std::string &cwd,
                       const std::map<std::string, std::string> &env = {},
                       int timeout_seconds = 30);

// An unprivileged user id to drop to (nobody), and its group.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

}  // namespace zortest
