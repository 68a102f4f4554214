// Runs the engine binary as a child process on a given input, with a time
// limit so that a hang fails the test instead of blocking the suite.
#pragma once

#include <string>
#include <vector>

struct EngineRun {
  std::string out, err;
  int exitCode = -1;     // -1 unless the engine exited normally
  int signal = 0;        // the signal that ended it, if any
  bool timedOut = false;
};

// Runs `binary` (an absolute path) in the folder `cwd` (the test's own when
// empty). Standard input comes from a file, so the engine sees the whole
// input and then end of input, exactly as from a front end that closes its
// pipe.
EngineRun run_engine_at(const std::string& binary, const std::string& cwd, const std::string& input,
                        const std::vector<std::string>& args = {}, int timeoutMs = 20000);

// Runs the engine built with these helpers, in the test's own folder.
EngineRun run_engine(const std::string& input, const std::vector<std::string>& args = {},
                     int timeoutMs = 20000);

// Everything in an open file, read from its start.
std::string read_all(int fd);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
