/*
 * Checks that mode texts, octal or symbolic, compile into change records and that these turn an
 * old mode into the right new one. A helper compiles, applies and frees in one go, and other tests
 * read the records themselves, an array closed by an MC_DONE element that the caller frees.
 */
#include "zub/modechange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>

#include "tests/support/cli.h"

namespace {

// When valid is false, the text did not compile and the zeros in the other two fields carry no
// meaning.
struct Applied {
  bool valid;
  mode_t mode;
  mode_t changed;
};

Applied apply(const char *text, mode_t old, bool dir, mode_t umask_value) {
  struct mode_change *changes = mode_compile(text);
  if (!changes)
    return {false, 0, 0};
  mode_t changed = 0;
  mode_t mode = mode_adjust(old, dir, umask_value, changes, &changed);
  free(changes);
  return {true, mode, changed};
}

}  // namespace

TEST(ModeChange, AppliesTextsToSampleModes) {
  // The umask masks the bits an action without who letters may touch: "-w" with 022 clears 0222 &
  // ~022 = 0200, so 0666 becomes 0466.
  struct Case {
    const char *text;
    mode_t old;
    bool dir;
    mode_t umask_value;
    mode_t want;
  } cases[] = {
    // Octal modes assign every permission bit.
    {"755", 0644, false, 022, 0755},
    {"0", 0777, false, 0, 0},
    {"7777", 0, false, 0, 07777},
    {"644", S_IFREG | 04755, false, 0, 0644},  // file type bits are dropped
    // Who letters select the triplets; no umask applies to them.
    {"u+x", 0644, false, 022, 0744},
    {"go-w", 0666, false, 0, 0644},
    {"a=r", 0777, false, 0, 0444},
    {"u=rwx,g=rx,o=", 0, false, 0, 0750},
    {"u=", 0755, false, 0, 0055},
    {"ug+w-x", 0555, false, 0, 0665},        // two actions in one clause
    {"u+r,g-r", 0044, false, 0, 0404},
    // Without who letters the umask limits what is set.
    {"+x", 0644, false, 022, 0755},
    {"+x", 0644, false, 0111, 0644},
    {"=r", 0777, false, 0044, 0400},
    {"-w", 0666, false, 022, 0466},         // clears only what the umask lets through
    // Copies of another triplet.
    {"u=g", 0654, false, 0, 0554},
    {"g+u", 0700, false, 0, 0770},
    {"o-u", 0757, false, 0, 0750},
    // X: execute only for directories or something already executable.
    {"a+X", 0644, false, 0, 0644},
    {"a+X", 0744, false, 0, 0755},
    {"a+X", 0644, true, 0, 0755},
    // Set-id bits on directories are kept unless named.
    {"755", 02755, true, 0, 02755},
    {"755", 02755, false, 0, 0755},
    {"2755", 00755, true, 0, 02755},
    {"g-s", 02755, true, 0, 0755},
    {"u+s,g+s", 0755, false, 0, 06755},
    {"o+t", 0755, false, 0, 01755},
    {"u=rwx", 04755, true, 0, 04755},
    {"a=", 06777, true, 0, 06000},
  };
  for (const Case &c : cases) {
    Applied got = apply(c.text, c.old, c.dir, c.umask_value);
    ASSERT_TRUE(got.valid) << c.text;
    EXPECT_EQ(got.mode, c.want) << c.text << " on " << std::oct << c.old << (c.dir ? " (dir)" : "");
  }
}

TEST(ModeChange, InvalidTexts) {
  // "17777" has only octal digits but exceeds 07777, the largest mode accepted.
  for (const char *text : {"", "u", "x+r", "u+r,", "u+r;g+w", "+z", "17777", "9", "0x7",
                           "75a", "u+r,,g+w", "a+rz", "-8"}) {
    EXPECT_EQ(mode_compile(text), nullptr) << '"' << text << '"';
  }
}

TEST(ModeChange, ReportsTouchedBits) {
  EXPECT_EQ(apply("u+x", 0644, false, 0).changed, 0100u);
  EXPECT_EQ(apply("go-w", 0666, false, 0).changed, 0022u);
  // The report covers the bits an action governs, not those that differ: 0644 becomes 0444, a
  // change of 0200, yet the whole user triplet and its set-id bit are reported.
  EXPECT_EQ(apply("u=r", 0644, false, 0).changed, 04700u);
  // The set-id bits are absent because a directory keeps them when the text does not name them.
  EXPECT_EQ(apply("755", 0644, true, 0).changed, 01777u);
  struct mode_change *changes = mode_compile("a+r");
  EXPECT_EQ(mode_adjust(0, false, 0, changes, nullptr), 0444u);  // out pointer is optional
  free(changes);
}

TEST(ModeChange, CompiledRecords) {
  struct mode_change *c = mode_compile("755");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0].op, '=');
  EXPECT_EQ(c[0].flag, MC_ORDINARY);
  EXPECT_EQ(c[0].affected, 07777u);
  EXPECT_EQ(c[0].value, 0755u);
  // The set-id bits are affected but not mentioned, which is what lets a directory keep them.
  EXPECT_EQ(c[0].mentioned, 01777u);
  EXPECT_EQ(c[1].flag, MC_DONE);
  free(c);

  c = mode_compile("g+X,u=o");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0].flag, MC_X_IF_ANY_X);
  // The group triplet comes with its set-id bit, 02000 + 0070.
  EXPECT_EQ(c[0].affected, 02070u);
  EXPECT_EQ(c[1].flag, MC_COPY_EXISTING);
  // For a copy, value holds the triplet to copy from, here that of others.
  EXPECT_EQ(c[1].value, 07u);
  EXPECT_EQ(c[2].flag, MC_DONE);
  free(c);

  c = mode_compile("g+ws");
  EXPECT_EQ(c[0].mentioned, 02020u);
  free(c);
}

TEST(ModeChange, FromReferenceFile) {
  zortest::Scratch dir;
  dir.write("ref", "", 0640);
  // chmod is not subject to the umask, so the file has exactly this mode.
  chmod((dir / "ref").c_str(), 02640);
  struct mode_change *c = mode_create_from_ref((dir / "ref").c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(mode_adjust(0777, false, 0, c, nullptr), 02640u);
  free(c);
  EXPECT_EQ(mode_create_from_ref((dir / "missing").c_str()), nullptr);
  EXPECT_EQ(octal_to_mode(04755), 04755u);
}
