// Checkpoints: action words, text expansion and the actions at every Nth
// record.  The action list lives for the run, so each case that builds one
// runs in a child of its own.
#include "src/checkpoint.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/zor.h"
#include "tests/src/in_child.h"
#include "tests/support/cli.h"

namespace {

// Runs BODY in a child with standard error captured (stdlis goes there
// too, so dots and messages appear in order).
zortest::ChildResult in_child(const std::function<void()> &body) {
  return zortest::in_archiver_child([&] {
    stdlis = stderr;
    body();
  });
}

// The messages without the program-name prefixes.
std::string strip_prefixes(const std::string &err) {
  std::string prefix = std::string(program_invocation_name) + ": ";
  std::string out = err;
  for (size_t at; (at = out.find(prefix)) != std::string::npos;) out.erase(at, prefix.size());
  return out;
}

TEST(Checkpoint, BadActionWordsAreFatal) {
  struct Case {
    const char *word;
    const char *message;
  } cases[] = {{"sleep=1x", "sleep=1x: not a valid timeout"},
               {"sleep=", "sleep=: not a valid timeout"},
               {"sleep=-1", "sleep=-1: not a valid timeout"},
               {"foo", "foo: unknown checkpoint action"},
               {"echo-x", "echo-x: unknown checkpoint action"}};
  for (const Case &c : cases) {
    zortest::ChildResult o = in_child([&] { checkpoint_compile_action(c.word); });
    EXPECT_EQ(o.status, 2) << c.word;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

TEST(Checkpoint, ExpandingTexts) {
  struct Case {
    const char *text;
    bool do_write;
    unsigned number;
    const char *expanded;
  } cases[] = {
      {"%s checkpoint %u", true, 1000, "write checkpoint 1000"},
      {"%s checkpoint %u", false, 7, "read checkpoint 7"},
      {"100% done", true, 1, "100% done"},
      {"ends in %", true, 1, "ends in %"},
      {"%x%%u", true, 5, "%x%%u"},
      {"", false, 0, ""},
  };
  for (const Case &c : cases) {
    char *got = expand_checkpoint_string(c.text, c.do_write, c.number);
    EXPECT_STREQ(got, c.expanded) << c.text;
    free(got);
  }
}

TEST(Checkpoint, ActionsRunAtEveryNthRecord) {
  zortest::ChildResult o = in_child([] {
    checkpoint_option = 3;
    checkpoint_compile_action("echo=%s checkpoint %u");
    checkpoint_compile_action("dot");
    checkpoint_finish_compile();
    for (int i = 0; i < 4; i++) checkpoint_run(true);
    for (int i = 0; i < 3; i++) checkpoint_run(false);
  });
  EXPECT_EQ(o.status, 0);
  // The dot has no newline of its own.
  EXPECT_EQ(strip_prefixes(o.err), "write checkpoint 3\n.read checkpoint 6\n.");
}

TEST(Checkpoint, DefaultsAndQuotedTexts) {
  // An interval alone gets the default message; the direction shows in it.
  zortest::ChildResult o = in_child([] {
    checkpoint_option = 2;
    checkpoint_finish_compile();
    for (int i = 0; i < 4; i++) checkpoint_run(i >= 2);
  });
  EXPECT_EQ(strip_prefixes(o.err), "Read checkpoint 2\nWrite checkpoint 4\n");

  // Actions alone get the interval 10.  Quotes around a text go, a lone
  // quote stays, escapes are decoded, and % conversions of the C library
  // mean nothing.
  o = in_child([] {
    checkpoint_option = 0;
    checkpoint_compile_action("echo=\"hello\"");
    checkpoint_compile_action("echo='");
    checkpoint_compile_action("echo=a\\tb %n%d");
    checkpoint_finish_compile();
    if (checkpoint_option != 10) abort();
    for (int i = 0; i < 10; i++) checkpoint_run(false);
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(strip_prefixes(o.err), "hello\n'\na\tb %n%d\n");
}

TEST(Checkpoint, ExecSeesTheCheckpointEnvironment) {
  zortest::Scratch dir;
  std::string out = dir / "env";
  static const char *names[] = {"arch.zor"};
  archive_name_array = names;
  archive_names = 1;
  archive_name_cursor = names;
  zortest::ChildResult o = in_child([&] {
    checkpoint_option = 2;
    std::string action = "exec=echo $ZOR_CHECKPOINT $ZOR_ARCHIVE $ZOR_BLOCKING_FACTOR >> " + out;
    checkpoint_compile_action(action.c_str());
    for (int i = 0; i < 5; i++) checkpoint_run(true);
  });
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(dir.read("env"), "2 arch.zor 20\n4 arch.zor 20\n");
}

}  // namespace
