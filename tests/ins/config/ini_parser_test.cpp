/*
 * Checks the ini loader and the dictionary functions around it by feeding in small texts and
 * comparing what comes back. Most loader tests write the text to a temporary file, load it, read
 * entries by their "section:key" name and free the dictionary; others pass the text straight from
 * memory so that exact bytes are under control. The array, setter and dump tests skip the loader
 * and build a dictionary by hand. Where messages matter, an IniErrors object has to exist before
 * the call that is expected to report.
 */
#include "ins/config/ini_parser.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>

#include "config_test_util.h"
#include "base/platform/platform.h"
#include "ins/config/ini_parser.hpp"
#include "tests/tracking_allocator.h"

namespace {

using orbilink_test::IniErrors;
using orbilink_test::write_temp;

// Both markers carry their own line feed, so text appended to them begins on a new line. The start
// marker also counts as a line in the numbers that error messages give.
const std::string kStart = "> START_NVXCFG\n", kEnd = "> END_NVXCFG\n";

// Returns what the loader returns, null included, so callers assert on it before use. The caller
// owns the dictionary. The same file name is used on every call, so a test that compares a message
// containing the path writes its own file.
nvxlib_dictionary *load(const std::string &text) { return nvxlib_iniparser_load(write_temp("ini.txt", text).c_str()); }

// Keeps three outcomes apart: an absent key gives the default "<absent>", a key stored without a
// value gives "<null>", and anything else gives its text. The null check is needed because a
// std::string must not be built from a null pointer.
std::string get(const nvxlib_dictionary *d, const char *key) {
  const char *v = nvxlib_iniparser_getstring(d, key, "<absent>");
  return v ? v : "<null>";
}

TEST(IniLoader, ReadsOnlyTheMarkedBlocks) {
  IniErrors errors;
  // The junk line has no equals sign and would be a syntax error inside a block, so a successful
  // load shows that lines between blocks are not parsed at all.
  nvxlib_dictionary *d = load("free text = not read\n" + kStart + "[A]\nx = 1\n" + kEnd + "junk line\n" +
                              "> START_NVXCFG and more text\ny = 2\n" + kEnd + " > START_NVXCFG\nz = 3\n");
  ASSERT_NE(d, nullptr) << errors.messages();
  EXPECT_EQ(get(d, "a:x"), "1");
  EXPECT_EQ(get(d, "a:y"), "2");  // the marker is a prefix; the section goes on in the next block
  EXPECT_EQ(get(d, "a:z"), "<absent>");  // a marker after a blank does not count
  EXPECT_EQ(get(d, "free text"), "<absent>");
  nvxlib_iniparser_freedict(d);

  // No end marker: everything after the start is read; the next load starts outside again.
  d = load(kStart + "[s]\nk = v\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(get(d, "s:k"), "v");
  nvxlib_iniparser_freedict(d);
  d = load("[s]\nk = w\n");
  ASSERT_NE(d, nullptr);
  // A file without a start marker loads as an empty dictionary, not as a failure. It also shows
  // that the unterminated block of the previous load left no state behind.
  EXPECT_EQ(d->n, 0);
  nvxlib_iniparser_freedict(d);
}

TEST(IniLoader, ValuesQuotesCommentsAndCase) {
  IniErrors errors;
  nvxlib_dictionary *d = load(kStart +
                              "key0 = before any section\n"
                              "[ Mixed Case ]\n"
                              "# comment\n"
                              "; comment\n"
                              "Plain = Value Kept ; inline comment\n"
                              "hash = a#b\n"
                              "dq = \"  a # b ; c  \"\n"
                              "sq = '  x; y '\n"
                              "emptyq = \"\"\n"
                              "emptys = ''\n"
                              "nothing =\n"
                              "onlycomment = # c\n"
                              "tabs\t=\t  v  \t\n");
  ASSERT_NE(d, nullptr) << errors.messages();
  // A key that comes before any section header is stored under an empty section name, so its full
  // name starts with the colon.
  EXPECT_EQ(get(d, ":key0"), "before any section");
  // The blanks inside the brackets are trimmed and the name is lower-cased when stored, while the
  // blank between the two words stays.
  EXPECT_EQ(nvxlib_iniparser_find_entry(d, "MIXED CASE"), 1);
  EXPECT_EQ(get(d, "mixed case:plain"), "Value Kept");
  EXPECT_EQ(get(d, "Mixed Case:PLAIN"), "Value Kept");  // callers' names are lower-cased
  // The comment sign ends an unquoted value even with no blank before it, so "a#b" reads as "a".
  EXPECT_EQ(get(d, "mixed case:hash"), "a");
  // Quotes protect leading and trailing blanks as well as both comment signs, and are themselves
  // removed.
  EXPECT_EQ(get(d, "mixed case:dq"), "  a # b ; c  ");
  EXPECT_EQ(get(d, "mixed case:sq"), "  x; y ");
  EXPECT_EQ(get(d, "mixed case:emptyq"), "");
  EXPECT_EQ(get(d, "mixed case:emptys"), "");
  // Nothing after the equals sign gives an empty string, which is neither an absent key nor a null
  // value.
  EXPECT_EQ(get(d, "mixed case:nothing"), "");
  EXPECT_EQ(get(d, "mixed case:onlycomment"), "");
  EXPECT_EQ(get(d, "mixed case:tabs"), "v");
  EXPECT_EQ(errors.messages(), "");
  nvxlib_iniparser_freedict(d);
}

TEST(IniLoader, SyntaxErrorsAreEachReportedAndGiveNoDictionary) {
  IniErrors errors;
  const std::string path = write_temp("syntax.txt", "no equals outside\n" + kStart + "[s]\nok = 1\nbad line\n" +
                                                        "=5\n" + kStart + kEnd);
  EXPECT_EQ(nvxlib_iniparser_load(path.c_str()), nullptr);
  EXPECT_EQ(errors.messages(), "nvxlib_iniparser: syntax error in " + path + " (5):\n-> bad line\n" +
                                   "nvxlib_iniparser: syntax error in " + path + " (6):\n-> =5\n" +
                                   "nvxlib_iniparser: syntax error in " + path + " (7):\n-> > START_NVXCFG\n");
}

TEST(IniLoader, MissingFileIsReported) {
  IniErrors errors;
  EXPECT_EQ(nvxlib_iniparser_load("/nonexistent/dir/cfg.ini"), nullptr);
  EXPECT_EQ(errors.messages(), "nvxlib_iniparser: cannot open /nonexistent/dir/cfg.ini\n");
}

TEST(IniLoader, LinesMustFitIn1023CharactersWithTheirLineFeed) {
  IniErrors errors;
  const std::string key = "k = ";
  // The key part takes 4 characters, which leaves 1018 for the value; with the line feed the line
  // comes to exactly 1023.
  const std::string fits = key + std::string(1022 - key.size(), 'v');  // 1022 characters and a line feed
  nvxlib_dictionary *d = load(kStart + "[s]\n" + fits + "\n");
  ASSERT_NE(d, nullptr) << errors.messages();
  EXPECT_EQ(get(d, "s:k").size(), 1022 - key.size());
  nvxlib_iniparser_freedict(d);

  const std::string path = write_temp("long.txt", kStart + "[s]\n" + fits + "w\nnext = 1\n");
  EXPECT_EQ(nvxlib_iniparser_load(path.c_str()), nullptr);
  EXPECT_EQ(errors.messages(), "nvxlib_iniparser: input line too long in " + path + " (3)\n");

  // The last line of a file needs no line feed; lines outside the block are never checked.
  d = load(std::string(3000, 'x') + "\n" + kStart + "[s]\n" + fits + "w");
  // The same 1023 characters are accepted here because no line feed follows them, and the value is
  // 1019 long. The 3000 characters ahead of the marker would fail the length check if it applied
  // outside a block.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(get(d, "s:k").size(), 1023 - key.size());
  nvxlib_iniparser_freedict(d);
}

TEST(IniLoader, BackslashJoinsTheNextLine) {
  IniErrors errors;
  // The two blanks after the backslash do not stop the join. The backslash, those blanks and the
  // line break all vanish from the value, and the key "after" shows that the join ends with the
  // next line.
  nvxlib_dictionary *d = load(kStart + "[s]\nlist = 1,2,\\  \n3,4\nafter = x\n");
  ASSERT_NE(d, nullptr) << errors.messages();
  EXPECT_EQ(get(d, "s:list"), "1,2,3,4");
  EXPECT_EQ(get(d, "s:after"), "x");
  nvxlib_iniparser_freedict(d);
}

TEST(IniLoader, NulBytesNeitherCrashNorEndTheLine) {
  IniErrors errors;
  // The NUL is added as a counted string, since a NUL inside a literal would end the text there.
  // For the same reason load_text is given the size and does not depend on a terminator.
  const std::string text = kStart + "[s]\nk = a" + std::string(1, '\0') + "b\n";
  nvxlib_dictionary *d = orbilink::ini::load_text("mem", text.data(), text.size());
  ASSERT_NE(d, nullptr) << errors.messages();
  // The NUL is dropped and the characters on both sides of it close up.
  EXPECT_EQ(get(d, "s:k"), "ab");
  nvxlib_iniparser_freedict(d);
}

// Every entry of a dictionary as "key=value" lines, in slot order.
std::string entries(const nvxlib_dictionary *d) {
  std::string out;
  // Runs over the whole capacity rather than the entry count, because after removals a used slot
  // can lie beyond the first n. A null key marks a free slot.
  for (int64_t i = 0; i < d->size; ++i)
    if (d->key[i] != nullptr) out += std::string(d->key[i]) + "=" + (d->val[i] ? d->val[i] : "<null>") + "\n";
  return out;
}

TEST(IniLoader, AFileReadsAsTheSameTextInMemory) {
  // The file is read in blocks of 4096 bytes: lines, NUL bytes, joined lines and a line at the
  // length limit that cross a block's end read as they do from the text in memory.
  const std::string head = kStart + "[s]\n";
  // Comment lines (at most 1000 characters each) that bring the text to `at` bytes.
  const auto pad_to = [&](size_t at) {
    std::string pad;
    // The count starts from the length of head, 19 bytes, so `at` must not be smaller or the
    // unsigned subtraction wraps. pad_to(4090) returns 4071 bytes: four lines of 1000 and one of
    // 71.
    for (size_t n = at - head.size(); n > 0;) {
      const size_t k = n > 1000 ? 1000 : n;
      // A comment line needs at least two bytes, the sign and the line feed. With one byte left, k
      // - 2 would wrap, so a bare line feed is used.
      pad += k == 1 ? std::string("\n") : "#" + std::string(k - 2, 'p') + "\n";
      n -= k;
    }
    return pad;
  };
  struct Case {
    const char *what;
    std::string text;
  };
  const std::string limit = "k = " + std::string(1018, 'v') + "\n";  // 1022 characters and a line feed
  // The padding places the boundary at a chosen byte. After pad_to(4090) the name "across" fills
  // the last six bytes of the first block and the rest of its line opens the second. In the last
  // case the line of a covers bytes 4090 to 4694, and the line of q starts at 7680 and runs to
  // 8584, so it crosses the block end at 8192.
  const Case cases[] = {
      {"line across the block end", head + pad_to(4090) + "across = 0123456789abcdef\n"},
      {"line feed as the block's last byte", head + pad_to(4086) + "k = first\nnext = second\n"},
      {"NUL bytes on both sides of the block end",
       head + pad_to(4092) + "k = a" + std::string(1, '\0') + "b" + std::string(3, '\0') + "c\n"},
      {"line joined across the block end", head + pad_to(4088) + "list = 1,2,\\\n3,4\n"},
      {"line at the length limit across the block end", head + pad_to(3800) + limit + "after = x\n"},
      {"last line without a line feed", head + pad_to(4094) + "end = z"},
      {"two block ends", head + pad_to(4090) + "a = " + std::string(600, 'a') + "\n[t]\n" + pad_to(3000) +
                             "q = " + std::string(900, 'q') + "\nw = 1\n"},
  };
  for (const Case &c : cases) {
    IniErrors errors;
    nvxlib_dictionary *mem = orbilink::ini::load_text("mem", c.text.data(), c.text.size());
    nvxlib_dictionary *file = load(c.text);
    ASSERT_NE(mem, nullptr) << c.what << ": " << errors.messages();
    ASSERT_NE(file, nullptr) << c.what << ": " << errors.messages();
    EXPECT_EQ(entries(file), entries(mem)) << c.what;
    // Two empty dictionaries would also compare equal. At least the section and one key must be
    // present for the comparison to mean anything.
    EXPECT_GE(file->n, 2) << c.what;
    nvxlib_iniparser_freedict(mem);
    nvxlib_iniparser_freedict(file);
  }
}

TEST(IniLoader, AMemoryFailureKeepsTheEntriesReadSoFar) {
  IniErrors errors;
  const std::string text = kStart + "[s]\na = 1\nb = 2\nc = 3\n";
  nvxlib_dictionary *d = nullptr;
  {
    // The inner scope confines the table to the load, so the queries and the release below do not
    // run under its allocation limit.
    tracking_allocator::Table<> table;
    // The dictionary's record and three arrays, the section's name, then name and value of a.
    table.serve_only(4 + 1 + 2);
    d = orbilink::ini::load_text("mem", text.data(), text.size());
  }
  // Unlike a syntax error, running out of memory still gives a dictionary. A non-null result
  // therefore does not prove that all lines were stored; the message is what tells.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(get(d, "s:a"), "1");
  EXPECT_EQ(get(d, "s:b"), "<absent>");
  EXPECT_EQ(errors.messages(), "nvxlib_iniparser: memory allocation failure\n");
  nvxlib_iniparser_freedict(d);
}

TEST(IniQueries, SectionsKeysAndScalarGetters) {
  // The number forms follow C: 0x1F is hexadecimal 31 and 017 is octal 15.
  nvxlib_dictionary *d = load(kStart + "[one]\na = 0x1F\nb = 017\nc = -12\nd = 2.5e3\n[two]\nt = Yes\nf = no\nq = ?\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(nvxlib_iniparser_getnsec(d), 2);
  EXPECT_STREQ(nvxlib_iniparser_getsecname(d, 1), "two");
  EXPECT_EQ(nvxlib_iniparser_getsecname(d, 2), nullptr);
  EXPECT_EQ(nvxlib_iniparser_getsecname(d, -1), nullptr);
  EXPECT_EQ(nvxlib_iniparser_getsecnkeys(d, "ONE"), 4);
  EXPECT_EQ(nvxlib_iniparser_getsecnkeys(d, "three"), 0);
  const char *keys[4] = {};
  // The caller supplies the array, which needs room for as many pointers as getsecnkeys reports,
  // three for this section. The names come back in full, with their section, and the array itself
  // is returned, or null when the section does not exist.
  ASSERT_EQ(nvxlib_iniparser_getseckeys(d, "two", keys), keys);
  EXPECT_STREQ(keys[0], "two:t");
  EXPECT_STREQ(keys[2], "two:q");
  EXPECT_EQ(nvxlib_iniparser_getseckeys(d, "none", keys), nullptr);
  EXPECT_EQ(nvxlib_iniparser_getlongint(d, "one:a", 0), 31);
  EXPECT_EQ(nvxlib_iniparser_getint(d, "one:b", 0), 15);
  EXPECT_EQ(nvxlib_iniparser_getint(d, "one:c", 0), -12);
  EXPECT_EQ(nvxlib_iniparser_getint(d, "one", 77), 77);  // a section has no value
  EXPECT_EQ(nvxlib_iniparser_getint(d, "one:zz", 77), 77);
  EXPECT_EQ(nvxlib_iniparser_getdouble(d, "one:d", 0), 2500.0);
  EXPECT_EQ(nvxlib_iniparser_getboolean(d, "two:t", -1), 1);
  EXPECT_EQ(nvxlib_iniparser_getboolean(d, "two:f", -1), 0);
  // Text that reads as neither yes nor no gives the caller's default, just as an absent key does.
  EXPECT_EQ(nvxlib_iniparser_getboolean(d, "two:q", -1), -1);
  EXPECT_EQ(nvxlib_iniparser_getint(nullptr, "one:c", 5), 5);
  nvxlib_iniparser_unset(d, "TWO:T");
  EXPECT_EQ(nvxlib_iniparser_find_entry(d, "two:t"), 0);
  nvxlib_iniparser_freedict(d);
}

TEST(IniArrays, ListsFillLeadingElementsOnly) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  // The target elements start at 9, so a 9 in the expected values means the element was not
  // written. Empty items are skipped without using up an element: ",5" puts 5 in the first one. An
  // item that does not start with a number still counts and stores 0, as "abc", "inf" and "nan"
  // do. Parsing stops at the first character that does not fit, so "7.5x" gives 7.5, "1e" gives 1
  // and "0x10" gives 0.
  struct Case {
    const char *value;
    int stored;
    double v0, v1, v2;
  } cases[] = {
      {"1,2", 2, 1, 2, 9},       {"1,2,3,4", 3, 1, 2, 3},        {"", 0, 9, 9, 9},
      {"abc", 1, 0, 9, 9},       {",5", 1, 5, 9, 9},             {"1,,2", 2, 1, 2, 9},
      {" 7.5x, -2", 2, 7.5, -2, 9}, {"+3,.5,5.", 3, 3, 0.5, 5},    {"0x10,inf,nan", 3, 0, 0, 0},
      {"1e2,1e,2E-1", 3, 100, 1, 0.2},
  };
  for (const Case &c : cases) {
    nvxlib_iniparser_set(d, "s:k", c.value);
    double v[3] = {9, 9, 9};
    EXPECT_EQ(nvxlib_iniparser_getdoublearray(d, "s:k", v, 3), c.stored) << c.value;
    EXPECT_EQ(v[0], c.v0) << c.value;
    EXPECT_EQ(v[1], c.v1) << c.value;
    EXPECT_EQ(v[2], c.v2) << c.value;
  }
  double big[2];
  // Exponents outside the range of a double still count as items: the first overflows to infinity
  // and the second underflows to zero. The comparison accepts either sign of zero.
  nvxlib_iniparser_set(d, "s:k", "1e400,-1e-400");
  ASSERT_EQ(nvxlib_iniparser_getdoublearray(d, "s:k", big, 2), 2);
  EXPECT_TRUE(std::isinf(big[0]) && big[0] > 0);
  EXPECT_EQ(big[1], 0.0);
  EXPECT_EQ(nvxlib_iniparser_getdoublearray(d, "s:absent", big, 2), 0);
  nvxlib_dic_del(d);
}

TEST(IniArrays, IntegersTruncateTowardZeroAndShortsKeepTheLow16Bits) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  nvxlib_iniparser_set(d, "s:k", "3.9,-3.9");
  int32_t i[2] = {7, 7};
  EXPECT_EQ(nvxlib_iniparser_getintarray(d, "s:k", i, 2), 2);
  EXPECT_EQ(i[0], 3);
  EXPECT_EQ(i[1], -3);
  i[0] = i[1] = 7;
  // With a count of 1 the second item is ignored and the second element keeps its 7.
  EXPECT_EQ(nvxlib_iniparser_getintarray(d, "s:k", i, 1), 1);
  EXPECT_EQ(i[0], 3);
  EXPECT_EQ(i[1], 7);
  nvxlib_iniparser_set(d, "s:k", "70000,-70000,1e30,99.9,-1.5");
  int16_t s[3];
  // A short is taken from the value after its conversion to 32 bits, which saturates. That is why
  // 1e30 ends as -1 here and as INT32_MAX in the int array below.
  EXPECT_EQ(nvxlib_iniparser_getshortarray(d, "s:k", s, 3), 3);
  EXPECT_EQ(s[0], 4464);  // 70000 - 65536
  EXPECT_EQ(s[1], -4464);
  EXPECT_EQ(s[2], -1);  // saturated to 0x7FFFFFFF, low bits 0xFFFF
  int32_t w[5];
  EXPECT_EQ(nvxlib_iniparser_getintarray(d, "s:k", w, 5), 5);
  EXPECT_EQ(w[2], INT32_MAX);
  EXPECT_EQ(w[3], 99);
  EXPECT_EQ(w[4], -1);
  float f[1];
  nvxlib_iniparser_set(d, "s:k", "0.1");
  EXPECT_EQ(nvxlib_iniparser_getfloatarray(d, "s:k", f, 1), 1);
  EXPECT_EQ(f[0], 0.1f);
  // At most 32 items are read, whatever the count.
  std::string many;
  for (int k = 0; k < 40; ++k) many += std::to_string(k) + ",";
  nvxlib_iniparser_set(d, "s:k", many.c_str());
  // Zero-filled so that element 32 shows whether a 33rd item was stored; the text would have given
  // it the value 32.
  double v[40] = {};
  EXPECT_EQ(nvxlib_iniparser_getdoublearray(d, "s:k", v, 40), 32);
  EXPECT_EQ(v[31], 31.0);
  EXPECT_EQ(v[32], 0.0);
  nvxlib_dic_del(d);
}

TEST(IniArrays, TextValuesMustFitTheirField) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  nvxlib_iniparser_set(d, "s:k", "12345678");
  char small[8] = "keep";
  // The size counts the terminator, so eight characters need nine bytes. A value that does not fit
  // is refused whole and the field keeps its old text; it is not cut.
  EXPECT_EQ(nvxlib_iniparser_getstringarray(d, "s:k", small, sizeof small), -1);
  EXPECT_STREQ(small, "keep");
  char fits[9];
  EXPECT_EQ(nvxlib_iniparser_getstringarray(d, "s:k", fits, sizeof fits), 0);
  EXPECT_STREQ(fits, "12345678");
  // An absent key also returns 0 and leaves the field alone, so the result does not tell a caller
  // whether anything was copied.
  EXPECT_EQ(nvxlib_iniparser_getstringarray(d, "s:absent", fits, sizeof fits), 0);
  EXPECT_STREQ(fits, "12345678");
  nvxlib_dic_del(d);
}

TEST(IniSetters, WideAndCompactValueTexts) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  const double dv[3] = {1.0 / 3, -2, 1e-12};
  const float fv[2] = {0.1f, 12345.678f};
  const int32_t iv[2] = {-1, 42};
  const int16_t sv[1] = {7};
  // The name is lower-cased when stored, so the value is read back below as "s:d".
  nvxlib_iniparser_setdoublearray(d, "S:D", dv, 3, "help d");
  nvxlib_iniparser_setfloatarray(d, "s:f", fv, 2, "");
  nvxlib_iniparser_setintarray(d, "s:i", iv, 2, nullptr);
  nvxlib_iniparser_setshortarray(d, "s:h", sv, 1, "h");
  nvxlib_iniparser_setstringarray(d, "s:t", nullptr, 0, "text");
  // In the wide form numbers are padded to six columns, with ten significant digits for doubles
  // and four for floats, so 12345.678 becomes 1.235E+04. The help text is stored as part of the
  // value behind a comment sign. An empty help still adds the sign, and only a null one leaves it
  // out.
  EXPECT_EQ(get(d, "s:d"), "0.3333333333,    -2, 1E-12 # help d");
  EXPECT_EQ(get(d, "s:f"), "   0.1,1.235E+04 # ");
  EXPECT_EQ(get(d, "s:i"), "    -1,    42");
  EXPECT_EQ(get(d, "s:h"), "     7 # h");
  EXPECT_EQ(get(d, "s:t"), " # text");
  nvxlib_iniparser_setdumpfmt(d, 1);
  nvxlib_iniparser_setdoublearray(d, "s:d", dv, 3, "help d");
  nvxlib_iniparser_setfloatarray(d, "s:f", fv, 2, "");
  nvxlib_iniparser_setintarray(d, "s:i", iv, 2, nullptr);
  // The compact form drops both the padding and the help text but keeps the same digits.
  EXPECT_EQ(get(d, "s:d"), "0.3333333333,-2,1E-12");
  EXPECT_EQ(get(d, "s:f"), "0.1,1.235E+04");
  EXPECT_EQ(get(d, "s:i"), "-1,42");
  nvxlib_dic_del(d);
}

TEST(IniSetters, AValueTextPast1023CharactersIsRefusedAndReported) {
  IniErrors errors;
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  nvxlib_iniparser_setdumpfmt(d, 1);
  const std::string ok(1023, 'p'), too_long(1024, 'p');
  // The count of 4096 is larger than either text, so the outcome depends on the 1023-character
  // limit alone.
  EXPECT_EQ(nvxlib_iniparser_setstringarray(d, "s:ok", ok.c_str(), 4096, nullptr), 0);
  EXPECT_EQ(nvxlib_iniparser_setstringarray(d, "s:long", too_long.c_str(), 4096, nullptr), -1);
  EXPECT_EQ(nvxlib_iniparser_find_entry(d, "s:long"), 0);
  EXPECT_EQ(errors.messages(), "nvxlib_iniparser: value text of s:long passes 1023 characters, not stored\n");
  nvxlib_dic_del(d);
}

TEST(IniDump, TextDumpNeverPassesTheBufferAndReportsTheFullLength) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  nvxlib_iniparser_set(d, "sec", nullptr);
  nvxlib_iniparser_set(d, "sec:alpha", "1");
  nvxlib_iniparser_set(d, "sec:beta", nullptr);
  nvxlib_iniparser_set(d, "other", nullptr);
  nvxlib_iniparser_set(d, "other:g", "x y");
  // Sections print as headers and keys without their section prefix. The key beta, which has a
  // null value, prints as if its value were empty.
  const std::string wide = std::string("[sec]\n") + "alpha                    = 1\n" + "beta                     = \n" +
                           "[other]\n" + "g                        = x y\n";
  char buf[256];
  EXPECT_EQ(nvxlib_iniparser_dump_string(d, sizeof buf, buf), static_cast<int>(wide.size()));
  EXPECT_EQ(std::string(buf), wide);
  nvxlib_iniparser_setdumpfmt(d, 1);
  const std::string compact = "[sec]\nalpha=1\nbeta=\n[other]\ng=x y\n";
  EXPECT_EQ(nvxlib_iniparser_dump_string(d, sizeof buf, buf), static_cast<int>(compact.size()));
  EXPECT_EQ(std::string(buf), compact);
  // The sizes run from 0 to one past the 34 characters of the full text. A size of 35 is the first
  // that holds everything with its terminator, and smaller ones get size - 1 characters and a
  // terminator. Size 0 must write nothing, yet the full length is returned in every case.
  for (int size = 0; size <= static_cast<int>(compact.size()) + 1; ++size) {
    char guarded[64];
    memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(nvxlib_iniparser_dump_string(d, size, guarded), static_cast<int>(compact.size()));
    for (int k = size; k < static_cast<int>(sizeof guarded); ++k) ASSERT_EQ(guarded[k], '#') << size;
    if (size > 0) {
      EXPECT_EQ(std::string(guarded), compact.substr(0, size - 1)) << size;
    }
  }
  EXPECT_EQ(nvxlib_iniparser_dumpsection_string(d, "missing", sizeof buf, buf), 0);
  nvxlib_dic_del(d);
}

TEST(IniDump, FileDumps) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  nvxlib_iniparser_set(d, "sec", nullptr);
  nvxlib_iniparser_set(d, "sec:k", "v");
  const std::string path = orbilink_test::write_temp("dump.txt", "");
  FILE *f = fopen(path.c_str(), "w");
  nvxlib_iniparser_dump(d, f);
  nvxlib_iniparser_dump_ini(d, f);
  nvxlib_dic_dump(d, f);
  // Closing flushes the buffered output, so the file has to be closed before it is read back.
  fclose(f);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The three writers show a null value differently: UNDEF without brackets, a section header, and
  // UNDEF in brackets.
  EXPECT_EQ(text, std::string("[sec]=UNDEF\n[sec:k]=[v]\n") + "\n[sec]\nk                = v\n\n\n" +
                      "                 sec\t[UNDEF]\n               sec:k\t[v]\n");
  nvxlib_dic_del(d);
}

}  // namespace
