/*
 * Runs a program as a child with its three standard streams tied to temporary files, so neither
 * side can block on a full pipe. The parent writes and rewinds the input, forks, polls for the
 * exit until the deadline, and then reads both output files back.
 */
#include "engine_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int temp_file(const char* tag) {
  std::string path = std::string(P_tmpdir) + "/quelt_" + tag + "_XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  // The open descriptor keeps the file alive without its name, so nothing stays on disk however
  // the test ends.
  if (fd >= 0) unlink(name.data());
  return fd;
}

}  // namespace

std::string read_all(int fd) {
  std::string text;
  // The child wrote through a duplicate that shares this offset, so it stands at the end of the
  // output.
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

EngineRun run_engine_at(const std::string& binary, const std::string& cwd, const std::string& input,
                        const std::vector<std::string>& args, int timeoutMs) {
  EngineRun run;
  int in = temp_file("in"), out = temp_file("out"), err = temp_file("err");
  if (in < 0 || out < 0 || err < 0) {
    run.err = "cannot create temporary files";
    return run;
  }
  for (size_t done = 0; done < input.size();) {
    ssize_t n = write(in, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The child shares this offset too; without the rewind it would see end of input at once.
  lseek(in, 0, SEEK_SET);

  std::vector<std::string> argvText = {binary};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvText, which must stay unchanged until execv.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A failed chdir or execv shows up as exit code 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // With WNOHANG, waitpid returns 0 while the child still runs. A failed fork skips the loop and
  // leaves the exit code at -1.
  while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (pid > 0 && !run.timedOut) {
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.out = read_all(out);
  run.err = read_all(err);
  close(in);
  close(out);
  close(err);
  return run;
}

EngineRun run_engine(const std::string& input, const std::vector<std::string>& args, int timeoutMs) {
  return run_engine_at(QUELT_BINARY, "", input, args, timeoutMs);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // An unfinished last line counts, but a final newline adds none: "a\n\nb\n" gives "a", "" and
  // "b".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
