#include "src/transform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/src/in_child.h"
#include "zub/xmalloc.h"

namespace {

using zortest::ChildResult;
using zortest::in_child;

// Adds EXPRS (one --transform option each) in a fresh child and writes the
// transformed NAME, or "(unchanged)" when no expression applied.
ChildResult transform_with(const std::vector<std::string> &exprs, const std::string &name,
                           int kind = XFORM_KIND_REGULAR) {
  return in_child([&] {
    for (const std::string &e : exprs)
      set_transform_expr(e.c_str());
    char *s = xstrdup(name.c_str());
    bool applied = transform_name(&s, kind);
    fputs(applied ? s : "(unchanged)", stdout);
    free(s);
  });
}

struct Case {
  const char *expr;
  const char *input;
  const char *expected;
};

TEST(TransformTest, Expressions) {
  const Case cases[] = {
      {"s,^,pre/,", "a/b", "pre/a/b"},
      {"s/a/X/g", "banana", "bXnXnX"},
      {"s/a/X/2", "banana", "banXna"},
      {"s/a/X/2g", "banana", "banXnX"},
      {"s/a/X/4", "banana", "banana"},
      {"s/a/X/0x2", "banana", "banXna"},
      {"s/a/X/03", "banana", "bananX"},
      // An anchored expression is replaced once even with g, and the search
      // after a skipped occurrence starts a new text, where ^ matches again.
      {"s/^a/X/g", "aaa", "Xaa"},
      {"s/^a/X/2", "aaa", "aXa"},
      {"s/a$/X/g", "aaa", "aaX"},
      {"s/A/b/i", "xAa", "xba"},
      {"s/A/b/gi", "xAa", "xbb"},
      {"s/a+/X/", "caa+t", "caXt"},
      {"s/a+/X/x", "caaat", "cXt"},
      {"s/\\(b\\)\\(c\\)/\\2\\1/", "abcd", "acbd"},
      {"s/b/[&]/g", "abcb", "a[b]c[b]"},
      {"s/\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\(j\\)\\(k\\)\\(l\\)/\\12/",
       "abcdefghijkl", "l"},
      {"s/b/<\\&\\\\\\t>/", "abc", "a<&\\\t>c"},
      {"s/b/\\q/", "abc", "a\\qc"},
      {"s/(\\(x\\)\\{0,1\\}y)/[\\1]/", "a(y)", "a[]"},
      // Case conversion.
      {"s/\\(.*\\)/\\U\\1/", "abc", "ABC"},
      {"s/\\(.\\)\\(.*\\)/\\u\\1\\2/", "abc", "Abc"},
      {"s/x/\\U&/g", "axbxc", "aXbXc"},
      {"s/.*/\\L&/", "AbC", "abc"},
      {"s/.*/\\l&/", "ABC", "aBC"},
      {"s/\\(.\\)\\(.\\)/\\U\\1\\E\\2/", "ab", "Ab"},
      {"s/\\(.*\\)/\\U\\1-x/", "ab", "AB-X"},
      // The mode left by one occurrence applies to the next one.
      {"s/a/&\\U/g", "aXa", "aXA"},
      // A pending one-character conversion is used up by an empty group.
      {"s/\\(x*\\)a/\\u\\1b/", "a", "b"},
      // An escaped delimiter does not end a part; the regular expression
      // gets it as written (here the alternation \|), and in the
      // replacement it stays escaped.
      {"s|a\\|b|X|g", "xa|by", "xX|Xy"},
      {"s/a/\\//", "a", "\\/"},
      {"s,a\\,b,[\\,],", "a,b", "[\\,]"},
      // Empty matches under g advance, one character at a time.
      {"s/x*/-/g", "ab", "-a-b"},
      {"s/b*/Y/g", "ab", "YaY"},
      {"s/$/.d/", "f", "f.d"},
      // Several expressions, each on the result of the one before.
      {"s/a/b/;s/b/c/", "a", "c"},
      {"s/a/b/;", "a", "b"},
      {"s/z/y/", "abc", "abc"},
  };
  for (const Case &c : cases) {
    ChildResult r = transform_with({c.expr}, c.input);
    EXPECT_EQ(r.status, 0) << c.expr << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << c.expr << " on " << c.input;
  }
}

TEST(TransformTest, OptionsApplyInOrder) {
  ChildResult r = transform_with({"s/a/b/", "s/b/c/g"}, "ab");
  EXPECT_EQ(r.out, "cc");
  r = transform_with({"s/b/c/g", "s/a/b/"}, "ab");
  EXPECT_EQ(r.out, "bc");
}

TEST(TransformTest, KindsSelectExpressions) {
  struct KindCase {
    std::vector<std::string> exprs;
    const char *input;
    int kind;
    const char *expected;
  } cases[] = {
      {{"s/a/b/"}, "a", XFORM_KIND_SYMLINK, "b"},
      {{"flags=rh;s/a/b/"}, "a", XFORM_KIND_REGULAR, "b"},
      {{"flags=rh;s/a/b/"}, "a", XFORM_KIND_HARDLINK, "b"},
      {{"flags=rh;s/a/b/"}, "a", XFORM_KIND_SYMLINK, "(unchanged)"},
      // An expression before the setting keeps all three kinds.
      {{"s/a/b/;flags=r;s/c/d/"}, "ac", XFORM_KIND_SYMLINK, "bc"},
      {{"s/a/b/", "flags=r", "s/c/d/"}, "ac", XFORM_KIND_REGULAR, "bd"},
      // The setting starts from no kind at all.
      {{"flags=S;s/a/b/"}, "a", XFORM_KIND_REGULAR, "(unchanged)"},
      {{"flags=S;s/a/b/"}, "a", XFORM_KIND_SYMLINK, "(unchanged)"},
      {{"s/x/y/H"}, "x", XFORM_KIND_HARDLINK, "(unchanged)"},
      {{"s/x/y/H"}, "x", XFORM_KIND_REGULAR, "y"},
      {{"flags=;s/x/y/s"}, "x", XFORM_KIND_SYMLINK, "y"},
      {{"flags=;s/x/y/s"}, "x", XFORM_KIND_REGULAR, "(unchanged)"},
  };
  for (const KindCase &c : cases) {
    ChildResult r = transform_with(c.exprs, c.input, c.kind);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.exprs[0] << " kind " << c.kind;
  }
}

char *drop_first(char *s, void *) { return s + 1; }

TEST(TransformTest, PostProcessingStep) {
  ChildResult r = in_child([] {
    char *s = xstrdup("/abc");
    // No expression: the step still runs, and may point into its argument.
    bool applied = transform_name_fp(&s, XFORM_KIND_REGULAR, drop_first, nullptr);
    printf("%d %s|", applied, s);
    set_transform_expr("s/b/X/");
    applied = transform_name_fp(&s, XFORM_KIND_REGULAR, drop_first, nullptr);
    printf("%d %s|", applied, s);
    applied = transform_name(&s, XFORM_KIND_REGULAR);
    printf("%d %s", applied, s);
    free(s);
  });
  EXPECT_EQ(r.out, "1 abc|1 Xc|1 Xc");
}

TEST(TransformTest, InvalidExpressionsAreUsageErrors) {
  const struct {
    const char *expr;
    const char *message;
  } cases[] = {
      {"s/a/\\3/", "Invalid transform replacement: back reference out of range"},
      {"s/\\(a\\)/\\2/", "Invalid transform replacement: back reference out of range"},
      {"s/a/b/q", "Unknown flag in transform expression: q"},
      {"flags=rq", "Unknown transform flag: q"},
      {"y/a/b/", "Invalid transform expression\n"},
      {"s/a/b", "Invalid transform expression\n"},
      {"s/a", "Invalid transform expression\n"},
      {"s", "Invalid transform expression\n"},
      {"s/a/b/;;s/c/d/", "Invalid transform expression\n"},
      {"s/\\(/x/", "Invalid transform expression: "},
      {"s/a\\{2/x/", "Invalid transform expression: "},
  };
  for (const auto &c : cases) {
    ChildResult r = transform_with({c.expr}, "a");
    EXPECT_EQ(r.status, 2) << c.expr;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.expr << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.expr;
  }
}

TEST(TransformTest, EmptyArgumentAddsNothing) {
  ChildResult r = transform_with({""}, "a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "(unchanged)");
}

}  // namespace
