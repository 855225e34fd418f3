// The program in its dialogue, with something done between its prompts.
#pragma once

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// The lines that a pass with /P writes before its progress block, in
// UTF-8: the banner, the announcement, and the phases of the root
// directory and the FAT, each with the verbs of the block ("読込中", and
// "書込中" unless /V, "照合中" unless /N).
inline std::vector<std::string> passhead(const std::vector<const char*>& verbs, bool verify) {
  std::vector<std::string> lines = {"VOLCLONE V1.11  ディスクのコピー・照合  2026/12/20",
                                    verify ? "ディスクの照合を行います" : "ディスクのコピーを行います"};
  for (const char* area : {"ルートディレクトリ", "ＦＡＴ"})
    for (const char* verb : verbs) lines.push_back(std::string(area) + verb);
  return lines;
}

// Runs the program in dir with A=src.img and B=dst.img and no /P: types
// first, waits until standard output holds waitfor, runs the shell command
// meanwhile, then types then. Returns the status and standard error.
inline result dialogue(const tempdir& dir, const std::string& first, const std::string& waitfor,
                       const std::string& meanwhile, const std::string& then) {
  const std::string script = "cd " + dir.path() + " && ( printf '" + first + "'; while ! grep -qF '" +
                             waitfor + "' out 2>/dev/null; do sleep 0.01; done; " + meanwhile +
                             "; printf '" + then + "' ) | " + VOLCLONE_BIN +
                             " --drive A=src.img --drive B=dst.img A: B: >out 2>err; echo $? >status";
  run({"sh", "-c", script});
  result r;
  r.status = std::stoi(readfile(dir / "status"));
  r.out = readfile(dir / "out");
  r.err = readfile(dir / "err");
  return r;
}

}  // namespace e2e
