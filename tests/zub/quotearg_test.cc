#include "zub/quotearg.h"
#include "zub/quote.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Quotes ARG (LEN bytes) by OPTIONS into a caller-owned string, length kept.
std::string quoted(const std::string &arg, const quoting_options &options) {
  size_t len = 0;
  char *p = quotearg_alloc_mem(arg.data(), arg.size(), &len, &options);
  std::string r(p, len);
  free(p);
  return r;
}

quoting_options style(quoting_style s, int flags = 0) {
  quoting_options o = {};
  o.style = s;
  o.flags = flags;
  return o;
}

// One name and what each style from literal to clocale makes of it.
struct Row {
  std::string name;
  const char *want[8];
};

void check_rows(const Row *rows, size_t n) {
  for (size_t r = 0; r < n; r++) {
    for (int s = literal_quoting_style; s <= clocale_quoting_style; s++) {
      SCOPED_TRACE("name \"" + rows[r].name + "\" style " + quoting_style_args[s]);
      EXPECT_EQ(quoted(rows[r].name, style(static_cast<quoting_style>(s))),
                rows[r].want[s]);
    }
  }
}

// Restores the module's defaults and locale after a test changed them.
struct DefaultsGuard {
  quoting_options *saved = clone_quoting_options(nullptr);
  ~DefaultsGuard() {
    set_quoting_style(nullptr, saved->style);
    set_quoting_flags(nullptr, saved->flags);
    for (int c = 0; c < 256; c++)
      set_char_quoting(nullptr, static_cast<char>(c),
                       (saved->quote_these_too[c / 32] >> (c % 32)) & 1);
    free(saved);
    setlocale(LC_ALL, "C");
  }
};

}  // namespace

TEST(QuotingStyles, EveryStyleInTheCLocale) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  //              literal, shell, shell-always, c, c-maybe, escape, locale, clocale
  const Row rows[] = {
      {"simple", {"simple", "simple", "'simple'", "\"simple\"", "simple", "simple",
                  "`simple'", "\"simple\""}},
      {"%+,-./:]_@", {"%+,-./:]_@", "%+,-./:]_@", "'%+,-./:]_@'", "\"%+,-./:]_@\"",
                      "%+,-./:]_@", "%+,-./:]_@", "`%+,-./:]_@'", "\"%+,-./:]_@\""}},
      {"a b", {"a b", "'a b'", "'a b'", "\"a b\"", "a b", "a b", "`a b'", "\"a b\""}},
      {"a\nb", {"a\nb", "'a\nb'", "'a\nb'", "\"a\\nb\"", "\"a\\nb\"", "a\\nb", "`a\\nb'",
                "\"a\\nb\""}},
      {"\t\r", {"\t\r", "'\t\r'", "'\t\r'", "\"\\t\\r\"", "\"\\t\\r\"", "\\t\\r",
                "`\\t\\r'", "\"\\t\\r\""}},
      // BEL, backspace, form feed and vertical tab do not force shell quotes.
      {"\a\b\f\v", {"\a\b\f\v", "\a\b\f\v", "'\a\b\f\v'", "\"\\a\\b\\f\\v\"",
                    "\"\\a\\b\\f\\v\"", "\\a\\b\\f\\v", "`\\a\\b\\f\\v'",
                    "\"\\a\\b\\f\\v\""}},
      {"\x01x\x7f", {"\x01x\x7f", "\x01x\x7f", "'\x01x\x7f'", "\"\\001x\\177\"",
                     "\"\\001x\\177\"", "\\001x\\177", "`\\001x\\177'",
                     "\"\\001x\\177\""}},
      {"it's", {"it's", "'it'\\''s'", "'it'\\''s'", "\"it's\"", "it's", "it's",
                "`it\\'s'", "\"it's\""}},
      {"say \"hi\"", {"say \"hi\"", "'say \"hi\"'", "'say \"hi\"'",
                      "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\"", "say \"hi\"",
                      "`say \"hi\"'", "\"say \\\"hi\\\"\""}},
      {"back\\slash", {"back\\slash", "'back\\slash'", "'back\\slash'",
                       "\"back\\\\slash\"", "back\\slash", "back\\\\slash",
                       "`back\\\\slash'", "\"back\\\\slash\""}},
      {"", {"", "''", "''", "\"\"", "", "", "`'", "\"\""}},
      {"#x~", {"#x~", "'#x~'", "'#x~'", "\"#x~\"", "#x~", "#x~", "`#x~'", "\"#x~\""}},
      {"x#~", {"x#~", "x#~", "'x#~'", "\"x#~\"", "x#~", "x#~", "`x#~'", "\"x#~\""}},
      {"~", {"~", "'~'", "'~'", "\"~\"", "~", "~", "`~'", "\"~\""}},
      {"{", {"{", "'{'", "'{'", "\"{\"", "{", "{", "`{'", "\"{\""}},
      {"{}", {"{}", "{}", "'{}'", "\"{}\"", "{}", "{}", "`{}'", "\"{}\""}},
      {"a?b", {"a?b", "'a?b'", "'a?b'", "\"a?b\"", "a?b", "a?b", "`a?b'", "\"a?b\""}},
      {"a=b", {"a=b", "'a=b'", "'a=b'", "\"a=b\"", "a=b", "a=b", "`a=b'", "\"a=b\""}},
      {"$HOME|*", {"$HOME|*", "'$HOME|*'", "'$HOME|*'", "\"$HOME|*\"", "$HOME|*",
                   "$HOME|*", "`$HOME|*'", "\"$HOME|*\""}},
      // A UTF-8 e-acute is two unprintable bytes in the C locale.
      {"\xc3\xa9", {"\xc3\xa9", "\xc3\xa9", "'\xc3\xa9'", "\"\\303\\251\"",
                    "\"\\303\\251\"", "\\303\\251", "`\\303\\251'",
                    "\"\\303\\251\""}},
  };
  check_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(QuotingStyles, MultibyteTextInUtf8) {
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const Row rows[] = {
      // Valid printable characters are copied whole in every style.
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
       {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "'\xc3\xa9t\xc3\xa9 \xe6\x97\xa5'",
        "'\xc3\xa9t\xc3\xa9 \xe6\x97\xa5'", "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\"",
        "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
        "`\xc3\xa9t\xc3\xa9 \xe6\x97\xa5'", "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\""}},
      {"\xe6\x97\xa5", {"\xe6\x97\xa5", "\xe6\x97\xa5", "'\xe6\x97\xa5'",
                        "\"\xe6\x97\xa5\"", "\xe6\x97\xa5", "\xe6\x97\xa5",
                        "`\xe6\x97\xa5'", "\"\xe6\x97\xa5\""}},
      // A sequence cut short at the end is escaped byte by byte to the end.
      {"x\xe2\x82", {"x\xe2\x82", "x\xe2\x82", "'x\xe2\x82'", "\"x\\342\\202\"",
                     "\"x\\342\\202\"", "x\\342\\202", "`x\\342\\202'",
                     "\"x\\342\\202\""}},
      // An invalid byte, then a valid character after it.
      {"\xff\xc3\xa9", {"\xff\xc3\xa9", "\xff\xc3\xa9", "'\xff\xc3\xa9'",
                        "\"\\377\xc3\xa9\"", "\"\\377\xc3\xa9\"", "\\377\xc3\xa9",
                        "`\\377\xc3\xa9'", "\"\\377\xc3\xa9\""}},
      // U+0080 is a valid but unprintable character: both bytes escaped.
      {"\xc2\x80", {"\xc2\x80", "\xc2\x80", "'\xc2\x80'", "\"\\302\\200\"",
                    "\"\\302\\200\"", "\\302\\200", "`\\302\\200'",
                    "\"\\302\\200\""}},
  };
  check_rows(rows, sizeof rows / sizeof rows[0]);
  setlocale(LC_ALL, "C");
}

TEST(QuotingStyles, NulBytesInCountedArguments) {
  std::string nul_b("a\0b", 3), nul_digit("a\0" "1", 3);
  EXPECT_EQ(quoted(nul_b, style(escape_quoting_style)), "a\\0b");
  EXPECT_EQ(quoted(nul_digit, style(escape_quoting_style)), "a\\0001");
  EXPECT_EQ(quoted(nul_b, style(c_maybe_quoting_style)), "\"a\\0b\"");
  EXPECT_EQ(quoted(nul_b, style(literal_quoting_style)), nul_b);
  EXPECT_EQ(quoted(nul_b, style(literal_quoting_style, QF_ELIDE_NUL)), "ab");
  // Styles with backslash escapes always show the NUL.
  EXPECT_EQ(quoted(nul_b, style(escape_quoting_style, QF_ELIDE_NUL)), "a\\0b");
  EXPECT_EQ(quoted(nul_b, style(shell_always_quoting_style)), "'" + nul_b + "'");

  // Without a length to return, the slots and quotearg_alloc drop the NUL.
  DefaultsGuard guard;
  set_quoting_style(nullptr, literal_quoting_style);
  EXPECT_STREQ(quotearg_n_mem(0, nul_b.data(), 3), "ab");
  EXPECT_STREQ(quotearg_mem(nul_b.data(), 3), "ab");
  char *p = quotearg_alloc(nul_b.data(), 3, nullptr);
  EXPECT_STREQ(p, "ab");
  free(p);
  char buf[8];
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, nul_b.data(), 3, nullptr), 3u);
  EXPECT_EQ(std::string(buf, 3), nul_b);
}

TEST(QuotingStyles, FlagsAndCustomQuotes) {
  // Trigraphs are split only when asked, and only before their third chars.
  EXPECT_EQ(quoted("?\?=x", style(c_quoting_style, QF_SPLIT_TRIGRAPHS)),
            "\"?\"\"?=x\"");
  EXPECT_EQ(quoted("?\?x", style(c_quoting_style, QF_SPLIT_TRIGRAPHS)), "\"?\?x\"");
  EXPECT_EQ(quoted("?\?=", style(c_quoting_style)), "\"?\?=\"");
  EXPECT_EQ(quoted("?\?(", style(c_maybe_quoting_style, QF_SPLIT_TRIGRAPHS)),
            "\"?\"\"?(\"");

  // c-maybe: safe bytes and backslashes stay bare; anything needing an
  // escape quotes the whole text, backslashes doubled.
  EXPECT_EQ(quoted("a\\b", style(c_maybe_quoting_style)), "a\\b");
  EXPECT_EQ(quoted("a\\b\nc", style(c_maybe_quoting_style)), "\"a\\\\b\\nc\"");

  // Eliding asked for explicitly behaves like the maybe forms.
  EXPECT_EQ(quoted("ab", style(c_quoting_style, QF_ELIDE_OUTER_QUOTES)), "ab");
  EXPECT_EQ(quoted("a b", style(shell_always_quoting_style, QF_ELIDE_OUTER_QUOTES)),
            "'a b'");

  quoting_options custom = {};
  set_custom_quoting(&custom, "<<", ">>");
  EXPECT_EQ(get_quoting_style(&custom), custom_quoting_style);
  EXPECT_EQ(quoted("a>>b\n", custom), "<<a\\>>b\\n>>");
  EXPECT_EQ(quoted("a>b", custom), "<<a>b>>");
  set_quoting_flags(&custom, QF_ELIDE_OUTER_QUOTES);
  EXPECT_EQ(quoted("plain", custom), "plain");
  EXPECT_EQ(quoted("pl>>ain", custom), "<<pl\\>>ain>>");
}

TEST(QuotingStyles, ExtraCharacterSet) {
  const char *name = "a b:x";
  struct { quoting_style s; const char *want; } cases[] = {
      {literal_quoting_style, "a b:x"},
      {shell_quoting_style, "'a b:x'"},
      {shell_always_quoting_style, "'a b:x'"},
      {c_quoting_style, "\"a\\ b:\\x\""},
      {c_maybe_quoting_style, "\"a b:x\""},   // quoted whole, set dropped
      {escape_quoting_style, "a\\ b:\\x"},
      {locale_quoting_style, "`a\\ b:\\x'"},
      {clocale_quoting_style, "\"a\\ b:\\x\""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(quoting_style_args[c.s]);
    quoting_options o = style(c.s);
    EXPECT_EQ(set_char_quoting(&o, ' ', 1), 0);
    EXPECT_EQ(set_char_quoting(&o, 'x', 3), 0);   // only the low bit counts
    EXPECT_EQ(quoted(name, o), c.want);
  }
  // A character only in the set still makes the shell quote the whole text.
  quoting_options o = style(shell_quoting_style);
  set_char_quoting(&o, 'x', 1);
  EXPECT_EQ(quoted("axb", o), "'axb'");
  EXPECT_EQ(set_char_quoting(&o, 'x', 0), 1);
  EXPECT_EQ(quoted("axb", o), "axb");
  // Bytes above 127 have their own bits.
  o = style(escape_quoting_style);
  set_char_quoting(&o, '\xe9', 1);
  EXPECT_EQ(o.quote_these_too[0xe9 / 32], 1u << (0xe9 % 32));
}

TEST(QuoteDefaults, EscapeStyleMessagesAndColons) {
  DefaultsGuard guard;
  set_quoting_style(nullptr, escape_quoting_style);
  EXPECT_EQ(get_quoting_style(nullptr), escape_quoting_style);
  EXPECT_STREQ(quotearg("a\nb\x01\x7f \"'\\"), "a\\nb\\001\\177 \"'\\\\");
  EXPECT_STREQ(quotearg_colon("dir:file:"), "dir\\:file\\:");
  // The colon form does not change the defaults.
  EXPECT_STREQ(quotearg("dir:file"), "dir:file");
  EXPECT_STREQ(quotearg_char("a,b", ','), "a\\,b");
  EXPECT_STREQ(quotearg_colon_mem("a:b:c", 3), "a\\:b");

  set_quoting_style(nullptr, literal_quoting_style);
  EXPECT_STREQ(quotearg_colon("dir:file"), "dir:file");

  // As after --quote-chars=' '.
  set_char_quoting(nullptr, ' ', 1);
  struct { quoting_style s; const char *want; } cases[] = {
      {escape_quoting_style, "a\\ b"},     {c_quoting_style, "\"a\\ b\""},
      {locale_quoting_style, "`a\\ b'"},   {shell_quoting_style, "'a b'"},
      {shell_always_quoting_style, "'a b'"}, {literal_quoting_style, "a b"},
  };
  for (auto &c : cases) {
    set_quoting_style(nullptr, c.s);
    EXPECT_STREQ(quotearg("a b"), c.want) << quoting_style_args[c.s];
  }

  // The style forms ignore the defaults' set.
  EXPECT_STREQ(quotearg_style(escape_quoting_style, "a b"), "a b");
  EXPECT_STREQ(quotearg_n_style(1, c_quoting_style, "a\tb"), "\"a\\tb\"");
  EXPECT_STREQ(quotearg_style_mem(escape_quoting_style, "a\nbc", 3), "a\\nb");
  EXPECT_STREQ(quotearg_n_custom(2, "[", "]", "x]"), "[x\\]]");
  EXPECT_STREQ(quotearg_custom_mem("[", "]", "x]y", 2), "[x\\]]");
}

TEST(QuoteDefaults, QuoteUsesTheLocaleStyleInItsOwnSlots) {
  DefaultsGuard guard;
  set_quoting_style(nullptr, shell_quoting_style);
  const char *a = quote("it's");
  const char *b = quote_n(1, "x\ny");
  EXPECT_STREQ(a, "`it\\'s'");
  EXPECT_STREQ(b, "`x\\ny'");
  // Slot 0 and slot 1 are separate buffers: both stay valid together.
  EXPECT_STREQ(quotearg_colon("f:g"), "'f:g'");
  EXPECT_STREQ(b, "`x\\ny'");
}

TEST(QuoteSlots, GrowAndReuseBuffers) {
  DefaultsGuard guard;
  quotearg_free();
  const char *initial = quotearg_n(0, "short");
  std::string long_name(300, 'n'), longer_name(400, 'm');

  // Too long for the static buffer: slot 0 moves to the heap.
  char *heap = quotearg_n(0, long_name.c_str());
  EXPECT_NE(heap, initial);
  EXPECT_EQ(heap, long_name);
  // A shorter result reuses it; a longer one replaces it (the static
  // buffer is never freed, which the sanitizer would catch).
  EXPECT_EQ(quotearg_n(0, "short"), heap);
  EXPECT_EQ(quotearg_n(0, longer_name.c_str()), longer_name);

  // A fresh slot 5 grows the vector; slot 0's buffer moves with it, and
  // slots 1 to 4 work when first used.
  char *zero = quotearg_n(0, "zero");
  char *five = quotearg_n(5, "five");
  EXPECT_STREQ(zero, "zero");
  EXPECT_EQ(quotearg_n(0, "zero"), zero);
  for (int n = 1; n <= 4; n++)
    EXPECT_EQ(quotearg_n(n, std::to_string(n).c_str()), std::to_string(n));
  EXPECT_STREQ(five, "five");
  EXPECT_STREQ(quotearg_n(9, longer_name.c_str()), longer_name.c_str());

  // Back to the initial state: one slot with its static buffer.
  quotearg_free();
  EXPECT_EQ(quotearg_n(0, "again"), initial);
  EXPECT_STREQ(quotearg_n(3, "three"), "three");
  quotearg_free();
}

TEST(QuoteBuffer, StoresWhatFitsAndReturnsTheFullLength) {
  quoting_options o = style(c_quoting_style);
  const char *arg = "a\nb";   // quoted: "a\nb" with quotes, 6 bytes
  EXPECT_EQ(quotearg_buffer(nullptr, 0, arg, SIZE_MAX, &o), 6u);

  char buf[10];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(quotearg_buffer(buf, 6, arg, SIZE_MAX, &o), 6u);
  EXPECT_EQ(std::string(buf, 7), "\"a\\nb\"#");   // no NUL stored

  memset(buf, '#', sizeof buf);
  EXPECT_EQ(quotearg_buffer(buf, 3, arg, SIZE_MAX, &o), 6u);
  EXPECT_EQ(std::string(buf, 4), "\"a\\#");

  memset(buf, '#', sizeof buf);
  EXPECT_EQ(quotearg_buffer(buf, sizeof buf, arg, 2, &o), 5u);
  EXPECT_STREQ(buf, "\"a\\n\"");
}

TEST(QuoteBuffer, ErrnoIsNeverChanged) {
  DefaultsGuard guard;
  set_quoting_style(nullptr, escape_quoting_style);
  std::string big(1000, '\x01');   // forces slot growth and allocation
  quoting_options o = style(locale_quoting_style);
  char buf[4];
  auto calls = {
      +[](const std::string &s, quoting_options *) { quotearg(s.c_str()); },
      +[](const std::string &s, quoting_options *) { quotearg_colon(s.c_str()); },
      +[](const std::string &s, quoting_options *) { quote(s.c_str()); },
      +[](const std::string &s, quoting_options *) { quote_n(7, s.c_str()); },
      +[](const std::string &s, quoting_options *) { quotearg_n(12, s.c_str()); },
      +[](const std::string &s, quoting_options *opts) {
        free(quotearg_alloc(s.data(), s.size(), opts));
      },
      +[](const std::string &, quoting_options *opts) { free(clone_quoting_options(opts)); },
  };
  for (auto call : calls) {
    for (const std::string &arg : {big, std::string("x:y")}) {
      errno = EBADF;
      call(arg, &o);
      EXPECT_EQ(errno, EBADF);
    }
  }
  errno = ENOSPC;
  quotearg_buffer(buf, sizeof buf, big.data(), big.size(), &o);
  EXPECT_EQ(errno, ENOSPC);
  quotearg_free();
}

TEST(QuotingRecords, CloneAndFlagsAreIndependentCopies) {
  DefaultsGuard guard;
  set_quoting_style(nullptr, c_quoting_style);
  quoting_options *copy = clone_quoting_options(nullptr);
  set_quoting_style(copy, locale_quoting_style);
  EXPECT_EQ(get_quoting_style(nullptr), c_quoting_style);
  EXPECT_EQ(set_quoting_flags(copy, QF_ELIDE_OUTER_QUOTES), 0);
  EXPECT_EQ(set_quoting_flags(copy, 0), QF_ELIDE_OUTER_QUOTES);
  char buf[16];
  quotearg_buffer(buf, sizeof buf, "a'b", SIZE_MAX, copy);
  EXPECT_STREQ(buf, "`a\\'b'");
  free(copy);

  // The keyword table and its values line up, and the custom style has
  // no keyword.
  for (int i = 0; i < 8; i++) EXPECT_EQ(quoting_style_vals[i], i);
  EXPECT_STREQ(quoting_style_args[5], "escape");
  EXPECT_EQ(quoting_style_args[8], nullptr);
}

TEST(QuotingDeathTest, ProgrammingErrorsAbort) {
  EXPECT_DEATH(quotearg_n(-1, "x"), "");
  quoting_options o = {};
  EXPECT_DEATH(set_custom_quoting(&o, nullptr, "'"), "");
  EXPECT_DEATH(quotearg_style(custom_quoting_style, "x"), "");
}
