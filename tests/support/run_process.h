#pragma once
// Runs a program with arguments, optional standard input, and collects its exit status and
// both output streams. For end-to-end tests of the command-line programs.
#include <string>
#include <vector>

namespace twincw::test {

struct ProcessResult {
    int exitCode = -1;   // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace twincw::test
