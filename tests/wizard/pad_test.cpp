#include "wizard/pad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <optional>
#include <random>

#include "platform/paths.h"
#include "tests/platform/pe_fixture.h"
#include "wizard/config.h"

namespace verilo {
namespace {

TEST(ExtractBetween, FindsTheFirstValueInAnyLetterCaseAndTrimsIt) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<Program_Version>1.2</Program_Version>", "1.2"},
      {"<program_version>1.2</PROGRAM_VERSION>", "1.2"},
      {"<PROGRAM_VERSION>1.2</program_version>", "1.2"},
      {"<Program_Version>1.2</Program_Version><Program_Version>9.9</Program_Version>", "1.2"},
      {"<Program_Version>\r\n\t  1.2 beta 3 \r\n</Program_Version>", "1.2 beta 3"},
      {"<Program_Version>1.2", ""},                                     // no end tag
      {"1.2</Program_Version>", ""},                                    // no start tag
      {"</Program_Version>x<Program_Version>1.2", ""},                  // end tag only before
      {"<Program_Version></Program_Version>", ""},
      {"<Program_Version a=\"1\">1.2</Program_Version>", ""},           // attributes do not match
      {"<Program_Version>A&amp;B <![CDATA[x]]></Program_Version>", "A&amp;B <![CDATA[x]]>"},
      {"<Program_\nVersion>1.2</Program_\nVersion>", ""},               // tag broken across lines
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractBetween(c.text, "<Program_Version>", "</Program_Version>", false), c.expected);
  }
  // Only ASCII letters fold, and a case-sensitive search does not fold at all.
  EXPECT_EQ(ExtractBetween("<A>\xc4</A>", "<a>", "</a>", false), "\xc4");
  EXPECT_EQ(ExtractBetween("<\xe4>x</\xe4>", "<\xc4>", "</\xc4>", false), "");
  EXPECT_EQ(ExtractBetween("<a>x</a>", "<A>", "</A>", true), "");
}

TEST(TextAfterLast, TakesThePartAfterTheLastCharacter) {
  EXPECT_EQ(TextAfterLast("http://host/dir/setup.exe", '/'), "setup.exe");
  EXPECT_EQ(TextAfterLast("http://host/get.php?file=a/b.zip", '/'), "b.zip");
  EXPECT_EQ(TextAfterLast("http://host/get?x=1", '/'), "get?x=1");
  EXPECT_EQ(TextAfterLast("http://host/dir/", '/'), "");
  EXPECT_EQ(TextAfterLast("setup.exe", '/'), "setup.exe");
  EXPECT_EQ(TextAfterLast("", '/'), "");
}

TEST(NextVersionToken, CutsTokensAtTheEightDelimiters) {
  struct Case {
    std::string input;
    std::vector<std::string> tokens;
  } cases[] = {
      {"3.1.2.15", {"3", "1", "2", "15"}},
      {"  1.0 beta", {"1", "0", "beta"}},
      {"v1-rc+2_x", {"v1-rc+2_x"}},
      {"(1,2);3:4\"5\"", {"1", "2", "3", "4", "5"}},
      {"1..2", {"1", "2"}},
      {"1.", {"1"}},
      {"...", {}},
      {".", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string s = c.input, token;
    std::vector<std::string> got;
    while (NextVersionToken(s, token)) got.push_back(token);
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(token, "");
  }
  // The last character is never skipped as a leading delimiter: it is cut as the
  // delimiter after an empty token.
  std::string s = "1 ", token;
  EXPECT_TRUE(NextVersionToken(s, token));
  EXPECT_EQ(s, "");
}

TEST(IsNewerVersion, DecidesByTheFirstPairOfTokensThatDiffer) {
  struct Case {
    const char* installed;
    const char* pad;
    bool newer;
  } cases[] = {
      {"3.1.2.15", "3.1.2", false},  // the PAD version runs out first
      {"1.2", "1.2.1", true},
      {"1.2", "1.2.0", true},        // 0 exceeds the empty token as text
      {"1.2.0", "1.2", false},
      {"2.9", "2.10", true},         // numeric
      {"1.02", "1.2", false},
      {"1.0a", "1.0b", true},        // text
      {"9a", "10a", true},           // " 9a" < "10a"
      {"1.0a", "1.0B", false},       // capitals sort before small letters
      {"1.0", "1.0 beta", true},
      {"1.0 beta", "1.0", false},
      {"1.0", "1.0", false},
      {" 1.0\r\n", "1.0", false},    // equal once trimmed
      {"2.0", "1.9", false},
      {"1.9", "2.0", true},
      {"2.0.1", "2.1.0", true},
      {"2.1.0", "2.0.9", false},     // the first differing pair decides
      {"1.5", "2.0.beta", true},     // newer stays once set
      {"1.-1", "1.0", true},         // -1 counts as not a number: "0" > "-1" as text
      {"1.$A", "1.11", true},        // $A is 10
      {"1.0x10", "1.15", false},     // 0x10 is 16
      {"1.x", "1.9", false},         // "x" alone is no number: "9" < "x" as text
      {"", "1.0", true},
      {"1.0", "", false},
      {"1.99999999999", "1.2", false},  // out of range: text, " 2" < "99..."
      {"1.abcdefghijklmno", "1.abcdefghijklmnz", true},
      {"1.5", "1.00000000005", false},  // leading zeros: numbers 5 and 5 are equal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " -> " + c.pad);
    EXPECT_EQ(IsNewerVersion(c.installed, c.pad), c.newer);
  }
}

// The token rule pads only the installed token with blanks, so on its own it calls
// each of these versions newer than the other. The first pair of tokens that differ
// in natural order (leading digits as a number, then the rest as text) decides.
TEST(IsNewerVersion, PairsNewerBothWaysByTokensAreDecidedInNaturalOrder) {
  struct Case {
    const char* older;
    const char* newer;
  } cases[] = {
      {"1.1.1a", "1.1.2"},
      {"9a", "10a"},
      {"9", "10b"},
      {"3.0 beta", "3.0 rc1"},
      {"1.01a", "1.1b"},                   // numbers equal, then "a" < "b"
      {"1.01a.b", "1.1a.c"},               // 01a and 1a are equal: the next pair decides
      {"1.aaaaaaaaaaaa", "1.b"},
      {"1.ab", "1.b"},
      {"1.-1", "1.0"},                     // "-1" is text, and "-" sorts before digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.older) + " -> " + c.newer);
    EXPECT_TRUE(IsNewerVersion(c.older, c.newer));
    EXPECT_FALSE(IsNewerVersion(c.newer, c.older));
  }
}

// Versions as programs write them: one to four numbers, letters after the last one,
// a pre-release word, now and then a leading zero. Drawn from a fixed seed.
std::vector<std::string> RealisticVersions(std::size_t count) {
  static const char* const kNumbers[] = {"0", "1", "2", "3", "9", "10", "11", "12", "01", "99", "100", "2024"};
  static const char* const kLetters[] = {"a", "b", "c", "A", "rc1", "b2", "-beta", "+1", "_x"};
  static const char* const kWords[] = {" beta", " beta 2", " rc1", " RC2", " alpha", " final", " (build 7)",
                                       "-rc1", " pre"};
  static const char* const kSeparators[] = {".", ".", ".", ",", " "};
  std::mt19937 random(20240315);  // the engine's output is fixed by the standard
  auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
  std::vector<std::string> versions;
  while (versions.size() < count) {
    std::string v = pick(kNumbers);
    for (unsigned parts = random() % 4; parts > 0; --parts) v += std::string(pick(kSeparators)) + pick(kNumbers);
    if (random() % 3 == 0) v += pick(kLetters);
    if (random() % 4 == 0) v += pick(kWords);
    versions.push_back(v);
  }
  return versions;
}

// Dotted numbers without leading zeros, or nothing when v is not one.
std::optional<std::vector<long>> PlainNumbers(const std::string& v) {
  std::vector<long> numbers;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = v.find('.', at);
    std::string part = v.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos ||
        (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    numbers.push_back(std::stol(part));
    if (end == std::string::npos) return numbers;
    at = end + 1;
  }
}

TEST(IsNewerVersion, NoPairIsNewerBothWays) {
  std::vector<std::string> versions = RealisticVersions(1200);
  int both_ways = 0, numeric_wrong = 0;
  for (const std::string& a : versions) {
    for (const std::string& b : versions) {
      bool newer = IsNewerVersion(a, b);
      if (newer && IsNewerVersion(b, a) && ++both_ways <= 5) ADD_FAILURE() << a << " <-> " << b;
      // Plain dotted numbers of one length compare as numbers, part by part.
      auto na = PlainNumbers(a), nb = PlainNumbers(b);
      if (na && nb && na->size() == nb->size() && newer != (*nb > *na) && ++numeric_wrong <= 5)
        ADD_FAILURE() << a << " -> " << b << " gives " << newer;
    }
  }
  EXPECT_EQ(both_ways, 0);
  EXPECT_EQ(numeric_wrong, 0);
}

// Control characters belong to tokens and sort below the blank that pads the
// installed token.
TEST(IsNewerVersion, ControlCharactersSortBelowThePaddingBlank) {
  EXPECT_FALSE(IsNewerVersion("1.b", "1.\x01a"));
  EXPECT_TRUE(IsNewerVersion("1.\x01a", "1.b"));
}

TEST(ReleaseDate, ShownOnlyForValidGregorianDates) {
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(ReleaseDateText("2004", "2", "29"), "02/29/04");
  EXPECT_EQ(ReleaseDateText("2000", "2", "29"), "02/29/00");
  EXPECT_EQ(ReleaseDateText(" 2024 ", "12", "31"), "12/31/24");
  EXPECT_EQ(ReleaseDateText("0000002004", "0000000002", "+0000000029"), "02/29/04");  // leading zeros
  for (auto [y, m, d] : {std::tuple{"2004", "2", "30"}, {"1900", "2", "29"}, {"2005", "13", "1"},
                         {"2005", "0", "1"}, {"2005", "4", "31"}, {"0", "1", "1"}, {"10000", "1", "1"},
                         {"2005", "1", "0"}, {"twenty", "1", "1"}, {"2005", "1.5", "1"},
                         {"2005", "1", "99999999999999"}, {"", "1", "1"}}) {
    SCOPED_TRACE(std::string(y) + "-" + m + "-" + d);
    EXPECT_EQ(ReleaseDateText(y, m, d), "");
  }
}

TEST(GetFileVersionText, ReadsOurOwnBinaryAndPeFiles) {
  // The test program embeds version 3.1.2.15 (see tests/wizard/CMakeLists.txt).
  IniRec = TIniRec();
  EXPECT_EQ(GetFileVersionText(platform::ExecutablePath()), "3.1.2.15");
  EXPECT_EQ(IniRec.VersionDisplay, "3.1.2 (build 15)");

  std::string dir = std::string(TEST_BINARY_DIR) + "/test-output/";
  std::string exe = dir + "pad_test_" + std::to_string(getpid()) + ".exe";
  IniRec = TIniRec();
  pe_fixture::WriteFile(exe, pe_fixture::PeFile(pe_fixture::VersionBlock(3, 1, 0, 0)));
  EXPECT_EQ(GetFileVersionText(exe), "3.1.0");
  EXPECT_EQ(IniRec.VersionDisplay, "");
  pe_fixture::WriteFile(exe, pe_fixture::PeFile(pe_fixture::VersionBlock(10, 0, 65535, 12)));
  EXPECT_EQ(GetFileVersionText(exe), "10.0.65535.12");
  EXPECT_EQ(IniRec.VersionDisplay, "10.0.65535 (build 12)");

  // Without a version resource: 0.0.0, and the display text stays as it was.
  pe_fixture::WriteFile(exe, "no program here");
  EXPECT_EQ(GetFileVersionText(exe), "0.0.0");
  EXPECT_EQ(IniRec.VersionDisplay, "10.0.65535 (build 12)");
  unlink(exe.c_str());
  EXPECT_EQ(GetFileVersionText(exe), "0.0.0");
}

TEST(ReadFileText, ReadsEveryByteAndPassesErrorsOn) {
  std::string path = std::string(TEST_BINARY_DIR) + "/test-output/pad_text_" + std::to_string(getpid());
  std::string bytes("a\0b\r\n\xff", 6);
  pe_fixture::WriteFile(path, bytes);
  EXPECT_EQ(ReadFileText(path), bytes);
  unlink(path.c_str());
  EXPECT_ANY_THROW(ReadFileText(path));
}

}  // namespace
}  // namespace verilo
