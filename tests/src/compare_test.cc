// Directory listings compared entry by entry, and the difference line.

#include "src/compare.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/list.h"
#include "zub/quotearg.h"

namespace {

// A listing from its entries (each a letter and a name); the NULs and the
// empty entry that ends it are added.
std::string listing(std::initializer_list<const char *> entries) {
  std::string s;
  for (const char *e : entries) {
    s += e;
    // Appending a C string stops before its terminator, so the NUL goes in separately: {"Ya",
    // "Nb"} becomes Ya, NUL, Nb, NUL, and then the closing NUL.
    s += '\0';
  }
  // With no entries this is the sole byte, so an empty listing is still a readable one.
  s += '\0';
  return s;
}

TEST(DumpdirCmp, EntriesByTheirLetters) {
  struct Case {
    const char *what;
    std::string archived;
    std::string now;
    bool differ;
  } cases[] = {
      {"both empty", listing({}), listing({}), false},
      {"same entries", listing({"Ya", "Nb", "Dsub"}), listing({"Ya", "Nb", "Dsub"}), false},
      {"archived and not archived both match a file", listing({"Ya", "Nb"}),
       listing({"Na", "Yb"}), false},
      {"other name", listing({"Ya"}), listing({"Yb"}), true},
      {"a file is now a directory", listing({"Ya"}), listing({"Da"}), true},
      {"a directory is now a file", listing({"Da"}), listing({"Ya"}), true},
      {"a name more now", listing({"Ya"}), listing({"Ya", "Yb"}), true},
      {"a name less now", listing({"Ya", "Yb"}), listing({"Ya"}), true},
      {"longer name now", listing({"Ya"}), listing({"Yab"}), true},
      {"renames end the walk, rest of now empty", listing({"Ya", "Rold", "Tnew", "Yzz"}),
       listing({"Ya"}), false},
      {"renames end the walk, rest of now not empty", listing({"Ya", "Xtmp"}),
       listing({"Ya", "Yb"}), true},
      // The listing of a dump being verified carries its rename records
      // as the archived one does.
      {"renames in both", listing({"Da", "Rold", "Ta/new"}), listing({"Da", "Rold", "Ta/new"}),
       false},
      {"renames now only", listing({"Da"}), listing({"Da", "Rold", "Ta/new"}), false},
      {"renames in both, a name more now", listing({"Da", "Rold", "Ta/new"}),
       listing({"Da", "Yb", "Rold", "Ta/new"}), true},
      {"unknown letters are stepped over", listing({"Ya", "Qodd", "Yb"}), listing({"Ya", "Yb"}),
       false},
      {"only unknown letters", listing({"Q1", "Q2"}), listing({}), false},
      {"unknown letters and a name more", listing({"Q1"}), listing({"Ya"}), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dumpdir_cmp(c.archived.c_str(), c.now.c_str()), c.differ);
  }
}

TEST(ReportDifference, QuotedNameAndAtLeastStatusOne) {
  FILE *out = tmpfile();
  ASSERT_NE(out, nullptr);
  // The listing stream is a global; it is kept here so that it can be put back before the test
  // ends.
  FILE *saved = stdlis;
  stdlis = out;
  set_quoting_style(nullptr, escape_quoting_style);
  struct zor_stat_info st;
  zor_stat_init(&st);
  // The colon and the newline must come out escaped, which keeps the name apart from the ": "
  // after it and the message on one line.
  char name[] = "dir/odd:name\n";
  st.file_name = name;

  exit_status = 0;
  // A null format prints nothing, yet still raises the status from 0 to 1.
  report_difference(&st, nullptr);
  EXPECT_EQ(exit_status, 1);
  report_difference(&st, "Could only read %lu of %lu bytes", 3ul, 10ul);
  // Starting from 2 shows that a difference does not lower a worse status to 1.
  exit_status = 2;
  report_difference(&st, "Mode differs");
  EXPECT_EQ(exit_status, 2);

  // A stream that was just written must be repositioned before it is read.
  rewind(out);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, out);
  EXPECT_EQ(std::string(buf, n),
            "dir/odd\\:name\\n: Could only read 3 of 10 bytes\n"
            "dir/odd\\:name\\n: Mode differs\n");
  fclose(out);
  stdlis = saved;
  st.file_name = nullptr;
  // The status is process-wide, so the 2 set above would otherwise carry over into later tests.
  exit_status = 0;
}

}  // namespace
