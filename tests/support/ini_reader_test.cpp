#include "support/ini_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace warden {
namespace {

class IniReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.Ok()); }
  std::string Write(const std::string& content) {
    std::string name = dir / "warden.ini";
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
    return name;
  }
  test::TTempDir dir;
};

TEST_F(IniReaderTest, LookupsFollowTheFileSyntax) {
  const std::string longValue(253, 'x');
  struct Case {
    const char* what;
    std::string content, section, key, want;
    bool found;
  };
  const Case cases[] = {
      {"prefix match on the key", "[S]\nidle=5\nid=3\n", "S", "id", "5", true},
      {"first prefix line wins", "[S]\nautosnoop=1\nauto=0\n", "S", "auto", "1", true},
      {"blanks around =", "[S]\nautosnoop = 1\n", "S", "autosnoop", "1", true},
      {"key before any section", "autosnoop=1\n[S]\nx=2\n", "S", "autosnoop", "dflt", false},
      {"second opening of a section", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\n", "S", "c", "dflt", false},
      {"first opening of a section", "[S]\na=1\n[T]\nb=2\n[S]\nc=3\n", "S", "a", "1", true},
      {"section header ends the section", "[S]\n[T]\na=1\n", "S", "a", "dflt", false},
      {"no key line in the section", "[S]\nother=1\n", "S", "a", "dflt", false},
      {"line without =", "[S]\nname\nname=x\n", "S", "name", "x", true},
      {"missing section", "[S]\na=1\n", "X", "a", "dflt", false},
      {"comments and empty lines", "\n;[S]\n[S]\n\n;a=1\n   ; a=2\n;[T]\na=3\n", "S", "a", "3",
       true},
      {"no end-of-line comments", "[S]\nkey=1 ; note\n", "S", "key", "1 ; note", true},
      {"header with a trailing note", "[General] ; main\nx=1\n", "General", "x", "1", true},
      {"header in capitals", "[GENERAL]\nx=1\n", "general", "x", "1", true},
      {"header inside a line", "x[general]\nx=1\n", "GENERAL", "x", "1", true},
      {"header with control characters", "[Gen\teral]\nx=1\n", "general", "x", "1", true},
      {"key upper-cased for matching", "[s]\nPORT=23\n", "S", "port", "23", true},
      {"tab before the key", "[S]\n\tport=23\n", "S", "port", "23", true},
      {"value keeps case and tabs", "[S]\nName=Hello\tWorld  \n", "S", "name", "Hello\tWorld",
       true},
      {"value after the first =", "[S]\na=b=c\n", "S", "a", "b=c", true},
      {"empty value is found", "[S]\na=\n", "S", "a", "", true},
      {"indented lines", "   [S]   \n   a = 7   \n", "S", "a", "7", true},
      {"CR LF lines", "[S]\r\na=1\r\nb=2\r\n", "S", "b", "2", true},
      {"CR lines", "[S]\ra=1\rb=2\r", "S", "b", "2", true},
      {"last line without an end", "[S]\na=1\nb=2", "S", "b", "2", true},
      {"long value cut to the line", "[S]\na=" + std::string(300, 'x') + "\n", "S", "a", longValue,
       true},
      {"rest of a long line skipped", "[S]\na=" + std::string(260, 'x') + "b=9\nb=2\n", "S", "b",
       "2", true},
      {"key far past the read buffer", "[S]\n" + std::string(20000, '\n') + "deep=1\n", "S", "deep",
       "1", true},
      {"key line with NUL bytes", std::string("[S]\na\0=1\n", 9), "S", "a", "1", true},
  };
  for (const Case& c : cases) {
    TIniReader reader(Write(c.content));
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetText(c.section, c.key, "dflt"), c.want) << c.what;
    EXPECT_EQ(reader.WasFound(), c.found) << c.what;
  }
}

TEST_F(IniReaderTest, EveryLookupRereadsFromTheStart) {
  TIniReader reader(Write("[1]\nname=a\nport=1\n[2]\nname=b\nport=2\n"));
  EXPECT_EQ(reader.GetText("2", "port", ""), "2");
  EXPECT_EQ(reader.GetText("1", "port", ""), "1");
  EXPECT_EQ(reader.GetText("1", "name", ""), "a");
  EXPECT_EQ(reader.GetText("1", "port", ""), "1");
}

TEST_F(IniReaderTest, ForwardOnlyReadsOnePass) {
  const std::string book = "[1]\nname=a\nport=1\n[2]\nname=b\nport=2\n";
  struct Lookup {
    std::string section, key, want;
  };
  struct Case {
    const char* what;
    std::vector<Lookup> lookups;
  };
  const Case cases[] = {
      {"in file order",
       {{"1", "name", "a"}, {"1", "port", "1"}, {"2", "name", "b"}, {"2", "port", "2"}}},
      {"a key behind the position eats the next header",
       {{"1", "port", "1"}, {"1", "name", "-"}, {"2", "name", "-"}, {"2", "port", "-"}}},
      {"a passed section is not found again",
       {{"2", "name", "b"}, {"1", "name", "-"}, {"2", "port", "-"}}},
      {"sections may be skipped", {{"2", "port", "2"}}},
      {"same section continues after the key line", {{"1", "name", "a"}, {"1", "name", "-"}}},
  };
  for (const Case& c : cases) {
    TIniReader reader(Write(book));
    reader.ForwardOnly = true;
    for (const Lookup& l : c.lookups)
      EXPECT_EQ(reader.GetText(l.section, l.key, "-"), l.want)
          << c.what << ": " << l.section << "/" << l.key;
  }
}

TEST_F(IniReaderTest, NumbersAndFlags) {
  TIniReader reader(
      Write("[S]\nn=42\nbad=12a\nempty=\nneg= -7 \nlow=0\nhigh=99\nabc=abc\n"
            "t1=true\nt2=True\nt3=TRUE\nt4=1\nf1=yes\nf2=on\nf3=0\nf4=2\nf5=truex\nf6=TRUE  \n"));
  struct NumberCase {
    std::string key;
    int64_t defaultNumber, want;
  };
  const NumberCase numbers[] = {
      {"n", 5, 42},   {"bad", 5, 0},    {"empty", 5, 0},
      {"neg", 5, -7}, {"absent", 5, 5}, {"absent", -3, -3},
  };
  for (const NumberCase& c : numbers)
    EXPECT_EQ(reader.GetNumber("S", c.key, c.defaultNumber), c.want) << c.key;

  const NumberCase ranged[] = {
      {"low", 5, 1}, {"high", 5, 10},  {"abc", 5, 1},
      {"n", 5, 10},  {"absent", 5, 5}, {"absent", 50, 10},
  };
  for (const NumberCase& c : ranged)
    EXPECT_EQ(reader.GetNumberInRange("S", c.key, c.defaultNumber, 1, 10), c.want) << c.key;

  struct FlagCase {
    std::string key;
    bool defaultFlag, want;
  };
  const FlagCase flags[] = {
      {"t1", false, true}, {"t2", false, true}, {"t3", false, true},    {"t4", false, true},
      {"f1", true, false}, {"f2", true, false}, {"f3", true, false},    {"f4", true, false},
      {"f5", true, false}, {"f6", false, true}, {"absent", true, true}, {"absent", false, false},
  };
  for (const FlagCase& c : flags)
    EXPECT_EQ(reader.GetFlag("S", c.key, c.defaultFlag), c.want) << c.key;
}

TEST_F(IniReaderTest, MissingFileGivesEveryDefault) {
  TIniReader reader(dir / "absent.ini");
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.GetText("S", "a", "d"), "d");
  EXPECT_EQ(reader.GetNumber("S", "a", 17), 17);
  EXPECT_TRUE(reader.GetFlag("S", "a", true));
  EXPECT_FALSE(reader.GetFlag("S", "a", false));
  EXPECT_FALSE(reader.WasFound());

  TIniReader directory(dir.Path());
  EXPECT_FALSE(directory.IsOpen());
  EXPECT_EQ(directory.GetText("S", "a", "d"), "d");
}

}  // namespace
}  // namespace warden
