/*
 * Checks how a control file is preprocessed: $set lines define symbols, later lines have them
 * expanded, and comments are cut. Each case goes through Compile, which writes the text to a
 * scratch folder, runs CompileSymbols on it and hands back the error code, the written copy and
 * the console text for comparison.
 */
#include "setup/symbols.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

using namespace testing_support;

namespace {
struct Compiled {
  int code = 0;
  std::string copy;
  std::string console;
};

Compiled Compile(const std::string& text) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", text);
  std::ostringstream console;
  Compiled r;
  {
    // The log lives only in this block, so it is gone before the console text is taken.
    DiagnosticLog log(dir / "d.xml", 4, console);
    try {
      EXPECT_EQ(CompileSymbols(log, dir / "run.ctl"), PreprocessedName(dir / "run.ctl"));
      r.copy = ReadText(PreprocessedName(dir / "run.ctl"));
    } catch (int c) {
      // A thrown code skips the read above, so copy stays empty.
      r.code = c;
    }
  }
  r.console = console.str();
  return r;
}
}  // namespace

// The first definition of a symbol wins, so $a stays 1. The character before # goes with the
// comment: two blanks before it leave one, while a line starting with # vanishes whole. A // is
// dropped even without a symbol, so a//b gives ab.
TEST(Symbols, PreprocessedCopy) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"$set $in = /data/basin/\n$in//dem.asc\n", "/data/basin/dem.asc\n"},
      {"$set $in = /data/basin\n$in//dem.asc\n", "/data/basindem.asc\n"},
      {"$set $a = 1\n$set $a = 2\nv $a\n", "v 1\n"},
      {"5 # years\n# only a comment\n  # note\nlast", "5\n \nlast\n"},
      {"5#x\n", "\n"},  // the comment cuts the 5 too; the line stays, empty
      {"  $set $d = q # cut\n$d\n", "  $set $d = q\nq\n"},
      {"a//b\nplain\n", "ab\nplain\n"},
      {"$set $p = x\n$set $q = $p//y\n$q;\n", "xy;\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Compiled r = Compile(c.in);
    EXPECT_EQ(r.code, 0) << c.in << r.console;
    EXPECT_EQ(r.copy, c.out) << c.in;
  }
}

TEST(Symbols, UndefinedSymbolsAndCollisions) {
  // A single slash does not end a name, so the defined $in is not recognised here.
  Compiled r = Compile("$set $in = /data/\n$in/dem.asc\n");
  EXPECT_EQ(r.code, 17);
  EXPECT_NE(r.console.find("undefined symbol at line 2:\n $in/dem.asc\n"), std::string::npos) << r.console;
  EXPECT_EQ(Compile("$nothing\n").code, 17);
  EXPECT_EQ(Compile("$set $a = $a\n").code, 17);  // a value may only use earlier symbols
  // A value holding "$set" is not expanded; here "$b" expands to a symbol that expands to itself.
  r = Compile("$set $set$b = $set$b\n$set $b = $set$b\n $b\n");
  EXPECT_EQ(r.code, 17);
  EXPECT_NE(r.console.find("expand without end"), std::string::npos) << r.console;

  // Equal values give a message but no error.
  r = Compile("$set $a = x.asc\n$set $b = x.asc\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.console.find("content of symbol $a is the same as symbol $b, \n (which is: x.asc).\n"),
            std::string::npos);
  for (const char* quiet : {"$set $a = 1.0\n$set $b = 1.0\n", "$set $a = nan1\n$set $b = nan1\n"})
    EXPECT_EQ(Compile(quiet).console.find("collusions"), std::string::npos) << quiet;
}

TEST(Symbols, RefusesOverlongInput) {
  EXPECT_EQ(Compile("$set $v = " + std::string(300, 'v') + "\n").code, 17);
  EXPECT_EQ(Compile(std::string(1200, 'x') + "\n").code, 17);
  Compiled r = Compile("1 # " + std::string(4000, 'c') + "\n");  // a comment may be any length
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.copy, "1\n");
}
