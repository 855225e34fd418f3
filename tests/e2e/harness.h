// Running the built program and the tools of the field from end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments, standard input fed
// from input, and waits for it. env entries "NAME=VALUE" are added.
result run(const std::vector<std::string>& argv, const std::string& input = "",
           const std::vector<std::string>& env = {});
// Runs the volclone binary under test with these arguments.
result volclone(const std::vector<std::string>& args, const std::string& input = "");
// Runs a shell command line; fails the test when it exits non-zero.
std::string sh(const std::string& cmdline);

// True when a program of that name is on PATH.
bool have(const std::string& tool);

// A fresh directory that is removed with everything in it when the object dies.
class tempdir {
 public:
  tempdir();
  ~tempdir();
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes);

// The path of the source tree, for fixtures.
std::string sourcedir();

}  // namespace e2e

// Skips the current test, naming the missing tool, when it is not installed.
#define E2E_REQUIRE_TOOL(tool)                                       \
  do {                                                               \
    if (!e2e::have(tool)) GTEST_SKIP() << "skipped: " tool " is not installed"; \
  } while (0)
