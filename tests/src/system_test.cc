// Member commands (--to-command) and volume scripts: what they receive and
// how their ends are reported.
#include "src/system.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/zor.h"
#include "tests/src/in_child.h"
#include "tests/support/cli.h"

extern char **environ;

namespace {

using zortest::Scratch;

// As in the end-to-end harness, the tests run without the archiver's own
// variables (ZOR_OPTIONS, or any other ZOR_ a user may have set, and
// TAPE), which would otherwise reach the commands started here.
class WithoutArchiverVariables : public ::testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::string> names;
    for (char **e = environ; *e; e++) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (name.rfind("ZOR_", 0) == 0 || name == "TAPE") names.push_back(name);
    }
    for (const std::string &name : names) unsetenv(name.c_str());
  }
};
::testing::Environment *const without_archiver_variables =
    ::testing::AddGlobalTestEnvironment(new WithoutArchiverVariables);

// Has static storage because archive_name_array keeps pointing at it after use_archives returns.
const char *archive_slot[] = {"first.zor", "second.zor"};

void use_archives() {
  archive_name_array = archive_slot;
  archive_names = 2;
  // The cursor stands on the second name, which is why the member test expects second.zor in
  // ZOR_ARCHIVE.
  archive_name_cursor = archive_slot + 1;
  blocking_factor = 20;
  archive_format = USTAR_FORMAT;
}

// A regular member of 5 bytes without an owner name.
struct zor_stat_info regular_member() {
  // The names are string literals, so nothing may free them. No user name is set, and the
  // environment test relies on that: it expects no ZOR_UNAME line at all.
  struct zor_stat_info st;
  zor_stat_init(&st);
  st.file_name = const_cast<char *>("dir/file");
  st.gname = const_cast<char *>("staff");
  st.stat.st_mode = S_IFREG | 0644;
  st.stat.st_size = 5;
  st.stat.st_uid = 1000;
  st.stat.st_gid = 50;
  // Half a second in nanoseconds, which the command sees as 1700000000.5, without trailing zeros.
  st.mtime = {1700000000, 500000000};
  return st;
}

// Runs COMMAND for the regular member with DATA and waits for it.
void run_member_command(const std::string &command, const std::string &data) {
  // The option only borrows the buffer of COMMAND, so the string must stay alive until the command
  // has been started and waited for.
  to_command_option = const_cast<char *>(command.c_str());
  struct zor_stat_info st = regular_member();
  int fd = sys_exec_command(const_cast<char *>("./dir/file"), 'f', &st);
  // The result is dropped on purpose: a command such as the one that kills itself may be gone
  // before it reads, and the write then fails without this being an error of the test.
  ssize_t n = write(fd, data.data(), data.size());
  (void)n;
  // Must come before the wait. A command like cat reads until end of file, which it sees only once
  // this end of the pipe is closed; waiting first would leave both sides blocked.
  close(fd);
  sys_wait_command();
}

TEST(MemberCommand, ReceivesDataAndEnvironment) {
  Scratch dir;
  use_archives();
  // Left over in the archiver's own environment: must not reach the command.
  setenv("ZOR_MAJOR", "8", 1);
  setenv("ZOR_LINKNAME", "stale", 1);
  setenv("ZOR_UNAME", "stale", 1);
  // The / operator binds tighter than +, so each path is joined before the pieces are
  // concatenated. Sorting makes the result independent of the order of the environment.
  std::string command = "cat > " + dir / "data" + "; env | grep '^ZOR_' | sort > " + dir / "env";
  auto o = zortest::in_archiver_child([&] { run_member_command(command, "hello"); });
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(dir.read("data"), "hello");
  EXPECT_EQ(dir.read("env"),
            "ZOR_ARCHIVE=second.zor\n"
            "ZOR_ATIME=0\n"
            "ZOR_BLOCKING_FACTOR=20\n"
            "ZOR_CTIME=0\n"
            "ZOR_FILENAME=./dir/file\n"
            "ZOR_FILETYPE=f\n"
            "ZOR_FORMAT=" + std::string(archive_format_string(USTAR_FORMAT)) + "\n"
            "ZOR_GID=50\n"
            "ZOR_GNAME=staff\n"
            "ZOR_MODE=0100644\n"
            "ZOR_MTIME=1700000000.5\n"
            "ZOR_REALNAME=dir/file\n"
            "ZOR_SIZE=5\n"
            "ZOR_UID=1000\n"
            "ZOR_VERSION=1.23\n"
            "ZOR_VOLUME=2\n");
  // These were set in the test process itself, not in the child, so they would otherwise leak into
  // later tests.
  unsetenv("ZOR_MAJOR");
  unsetenv("ZOR_LINKNAME");
  unsetenv("ZOR_UNAME");
}

TEST(MemberCommand, EndsAreReported) {
  use_archives();
  // Ignoring command errors silences a plain non-zero exit, but death by a signal is still
  // reported; only the archiver's status stays 0.
  struct Case {
    const char *command;
    bool ignore;
    int status;
    const char *message;  // null: nothing
  } cases[] = {
      {"cat > /dev/null; exit 3", false, 2, "Child returned status 3"},
      {"cat > /dev/null; exit 3", true, 0, nullptr},
      {"kill -9 $$", false, 2, "Child terminated on signal 9"},
      {"kill -9 $$", true, 0, "Child terminated on signal 9"},
      {"cat > /dev/null", false, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    SCOPED_TRACE(c.ignore);
    auto o = zortest::in_archiver_child([&] {
      ignore_command_error_option = c.ignore;
      run_member_command(c.command, "data");
    });
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.message) {
      // "PID: Child ..."
      size_t at = o.err.find(c.message);
      ASSERT_NE(at, std::string::npos) << o.err;
      EXPECT_EQ(o.err.substr(at - 2, 2), ": ");
    } else {
      EXPECT_EQ(o.err, "");
    }
  }
}

TEST(MemberCommand, ACommandThatStopsReadingDoesNotKillTheArchiver) {
  use_archives();
  auto o = zortest::in_archiver_child([] {
    to_command_option = const_cast<char *>("exit 0");
    struct zor_stat_info st = regular_member();
    int fd = sys_exec_command(const_cast<char *>("f"), 'f', &st);
    std::string block(65536, 'x');
    ssize_t n = 0;
    // Up to 64 blocks of 64 KiB make 4 MiB, more than a pipe normally buffers, so the writer
    // cannot finish before the command has gone. The loop stops at the first failed write.
    for (int i = 0; i < 64 && n >= 0; i++) n = write(fd, block.data(), block.size());
    // Getting EPIPE back at all means that SIGPIPE did not end the process. Any other outcome
    // aborts, which shows up as a non-zero status in the parent.
    if (n >= 0 || errno != EPIPE) abort();
    close(fd);
    sys_wait_command();
  });
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST(VolumeScript, NewNameAndStatus) {
  use_archives();
  // A name written to the descriptor in ZOR_FD counts only if the script succeeds. The first
  // script sees volume 3 and archive first.zor, so it answers next-first.zor, and the newline from
  // echo is dropped. A failing script, or one that writes nothing, leaves the name as it was.
  struct Case {
    const char *script;
    int status;
    const char *name;
  } cases[] = {
      {"test \"$ZOR_VOLUME\" = 3 && echo \"next-$ZOR_ARCHIVE\" >&$ZOR_FD", 0, "next-first.zor"},
      {"echo ignored >&$ZOR_FD; exit 1", 1, "first.zor"},
      {"true", 0, "first.zor"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    info_script_option = c.script;
    const char *name = "first.zor";
    EXPECT_EQ(sys_exec_info_script(&name, 3), c.status);
    EXPECT_STREQ(name, c.name);
    // Only a replaced name is heap memory owned by the caller; the initial one is a literal and
    // must not be freed.
    if (strcmp(name, "first.zor") != 0) free(const_cast<char *>(name));
  }
}

TEST(Subshell, RunsTheUsersShellInteractively) {
  // The shell is $SHELL, asked to be interactive.
  Scratch dir;
  // This script takes the place of the shell and records its arguments, so the expected content
  // proves that -i is the only one. It needs the execute permission to be started.
  dir.write("shell", "#!/bin/sh\necho \"$*\" > \"$OUT\"\n", 0755);
  auto o = zortest::in_archiver_child([&] {
    setenv("SHELL", (dir / "shell").c_str(), 1);
    setenv("OUT", (dir / "ran").c_str(), 1);
    sys_spawn_shell();
  });
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(dir.read("ran"), "-i\n");
}

}  // namespace
