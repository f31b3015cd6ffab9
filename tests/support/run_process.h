#pragma once
// Runs a program with arguments, optional standard input, and collects its exit status and
// both output streams. For end-to-end tests of the command-line programs.
#include <optional>
#include <string>
#include <vector>

namespace twincw::test {

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});

// A started program with pipes on its three standard streams (our ends: write to `in`, read
// from `out` and `err`). `sigpipe` is the child's SIGPIPE disposition: SIG_DFL, SIG_IGN, or
// nothing to keep ours (SIG_DFL is a null pointer, so "nothing" needs its own value).
struct SpawnedProcess {
    int pid = -1;
    int in = -1, out = -1, err = -1;
};
SpawnedProcess spawnProcess(const std::vector<std::string>& argv, std::optional<void (*)(int)> sigpipe = {});

}  // namespace twincw::test
