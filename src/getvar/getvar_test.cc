// The command-line parser over the program's option table.
#include "getvar/getvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testmachine.h"

using testing_support::testmachine;

namespace {

struct flags {
  uint8_t v = 0, f = 0, p = 0, n = 0, b = 0, i = 0, l = 0;
  bool operator==(const flags&) const = default;
};

struct parsed {
  bool refused = false;
  char src = 0, dst = 0;
  flags set;
};

// Runs getvar over args with a table of the program's seven letters.
parsed parse(testmachine* t, const std::vector<std::string>& args) {
  std::vector<std::string> store = {"VOLCLONE"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  parsed r;
  r.src = r.dst = '?';
  const optentry table[] = {{'V', &r.set.v}, {'F', &r.set.f}, {'P', &r.set.p}, {'N', &r.set.n},
                            {'B', &r.set.b}, {'I', &r.set.i}, {'L', &r.set.l},
                            {0, nullptr}};
  int status = 0;
  r.refused = t->exits([&] { getvar(int(store.size()), argv.data(), table, &r.src, &r.dst); },
                       &status);
  if (r.refused) {
    EXPECT_EQ(status, 1);
  }
  return r;
}

}  // namespace

// Every accepted command line: the two letters (0 when not given) and the flags.
TEST(Getvar, AcceptedCommandLines) {
  struct {
    std::vector<std::string> args;
    char src, dst;
    flags set;
  } cases[] = {
      {{}, 0, 0, {}},
      {{"a:", "b:"}, 'A', 'B', {}},
      {{"A"}, 'A', 0, {}},
      {{"a"}, 'A', 0, {}},
      {{"abc", "Zed"}, 'A', 'Z', {}},
      {{"a:/v", "b:"}, 'A', 'B', {}},  // the rest of a drive argument is not looked at
      {{"a:", "a:"}, 'A', 'A', {}},    // the main driver refuses one drive twice
      {{"z:"}, 'Z', 0, {}},
      {{"/vf"}, 0, 0, {.v = 1, .f = 1}},
      {{"-p"}, 0, 0, {.p = 1}},
      {{"/V"}, 0, 0, {.v = 1}},
      {{"/v"}, 0, 0, {.v = 1}},
      {{"/v", "/v"}, 0, 0, {.v = 1}},
      {{"/"}, 0, 0, {}},
      {{"-"}, 0, 0, {}},
      {{"/b", "/i"}, 0, 0, {.b = 1, .i = 1}},
      {{"/l"}, 0, 0, {.l = 1}},
      {{"a:", "b:", "-L"}, 'A', 'B', {.l = 1}},
      {{"-VFPNBIL"}, 0, 0, {1, 1, 1, 1, 1, 1, 1}},
      {{"/p", "a:", "b:"}, 'A', 'B', {.p = 1}},
      {{"a:", "/p", "b:"}, 'A', 'B', {.p = 1}},
      {{"a:", "b:", "/p"}, 'A', 'B', {.p = 1}},
      {{"/n", "b", "-i", "c:"}, 'B', 'C', {.n = 1, .i = 1}},
  };
  for (const auto& c : cases) {
    testmachine t;
    parsed r = parse(&t, c.args);
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(r.src, c.src);
    EXPECT_EQ(r.dst, c.dst);
    EXPECT_TRUE(r.set == c.set);
    EXPECT_EQ(t.con.stdout_text(), "");
  }
}

// The parser knows no letter of its own: it sets what the caller's table says.
TEST(Getvar, OptionsComeFromTheCallersTable) {
  testmachine t;
  uint8_t x = 0;
  const optentry table[] = {{'X', &x}, {0, nullptr}};
  std::string a0 = "VOLCLONE", a1 = "/x";
  char* argv[] = {a0.data(), a1.data(), nullptr};
  char src = '?', dst = '?';
  int status = 0;
  EXPECT_FALSE(t.exits([&] { getvar(2, argv, table, &src, &dst); }, &status));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(src, 0);
  EXPECT_EQ(dst, 0);
  std::string a2 = "/v";
  char* argv2[] = {a0.data(), a2.data(), nullptr};
  EXPECT_TRUE(t.exits([&] { getvar(2, argv2, table, &src, &dst); }, &status));
  EXPECT_EQ(status, 1);
}

// The first bad argument ends the parse: a flag after it is never set, one
// before it stays set.
TEST(Getvar, StopsAtTheFirstBadArgument) {
  {
    testmachine t;
    parsed r = parse(&t, {"/x", "/v"});
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.set.v, 0);
  }
  {
    testmachine t;
    parsed r = parse(&t, {"/v", "/x", "/f"});
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.set.v, 1);
    EXPECT_EQ(r.set.f, 0);
  }
}
