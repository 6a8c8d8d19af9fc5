/*
 * Checks how argv[0] becomes the program name held in three globals, which each case overwrites in
 * turn.
 */
#include "zub/progname.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <string>

TEST(SetProgramName, KeepsPathsAndStripsLibtoolDirectories) {
  // The "lt-" prefix goes only together with a directory part ending in "/.libs/", so
  // "/build/lt-zor" stays whole. The short name is what follows the last slash of the resulting
  // name.
  struct { const char *argv0, *name, *short_name; } cases[] = {
      {"zor", "zor", "zor"},
      {"./zor", "./zor", "zor"},
      {"/usr/local/bin/zor", "/usr/local/bin/zor", "zor"},
      {"/build/.libs/lt-zor", "zor", "zor"},
      {"/build/.libs/wev", "wev", "wev"},
      {".libs/lt-zor", ".libs/lt-zor", "lt-zor"},   // no directory before .libs
      {"/build/x.libs/lt-zor", "/build/x.libs/lt-zor", "lt-zor"},
      {"/build/lt-zor", "/build/lt-zor", "lt-zor"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.argv0);
    set_program_name(c.argv0);
    EXPECT_STREQ(program_name, c.name);
    EXPECT_STREQ(program_invocation_name, c.name);
    EXPECT_STREQ(program_invocation_short_name, c.short_name);
  }
}

TEST(SetProgramNameDeathTest, NullArgv0Aborts) {
  EXPECT_DEATH(set_program_name(nullptr),
               "A NULL argv\\[0\\] was passed through an exec system call.");
}
