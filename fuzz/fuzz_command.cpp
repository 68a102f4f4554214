// Whole command streams through the command loop. The stream is rewritten
// first, as a careful front end would send it, so that each input runs fast
// and alone: every "go" gets a node limit in front of its own parameters,
// perft depths and benchmarks are kept small, the table size, thread count
// and file options stay fixed, and a search that cannot end by itself
// (ponder, infinite) is stopped before the next search starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "book/polybook.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "network_file.h"
#include "search/search.h"
#include "tablebase/tbprobe.h"

namespace {

constexpr int NodeLimit = 1000;
constexpr int MaxPerftDepth = 3;
constexpr int MaxSearches = 8;  // go, perft and bench commands per input

// Options the target keeps to itself: size, threads and file paths.
constexpr const char* FixedOptions[] = {"Threads", "Hash", "DraxelPath", "BookFile", "BookFile2",
                                        "EvalFile"};

std::vector<std::string> split(const std::string& s, const char* seps) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = s.find_first_not_of(seps, i)) != std::string::npos) {
    const size_t e = s.find_first_of(seps, i);
    out.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
    i = e;
  }
  return out;
}

int clamp_depth(const std::string& text) {
  const long long v = strtoll(text.c_str(), nullptr, 10);
  return int(v < 0 ? 0 : v > MaxPerftDepth ? MaxPerftDepth : v);
}

// The option name as setoption reads it from the arguments.
std::string option_name(const std::string& args) {
  size_t at = args.find("name");
  if (at == std::string::npos) return "";
  at += 4;
  while (at < args.size() && (args[at] == ' ' || args[at] == '\t')) at++;
  size_t end = args.find("value", at);
  if (end == std::string::npos) return args.substr(at);
  while (end > at && (args[end - 1] == ' ' || args[end - 1] == '\t')) end--;
  return args.substr(at, end - at);
}

struct Rewriter {
  std::string out;
  int searches = 0;
  bool unbounded = false;  // a search that only "stop" ends may be running

  void stop_unbounded() {
    if (unbounded) out += "stop\n";
    unbounded = false;
  }

  void line(std::string text) {
    // The loop's view: a NUL ends the line, a trailing CR is dropped.
    text.resize(strnlen(text.c_str(), text.size()));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t ws = text.find_first_not_of(" \t");
    const size_t we = ws == std::string::npos ? ws : text.find_first_of(" \t", ws);
    const std::string word = ws == std::string::npos ? "" : text.substr(ws, we - ws);
    std::string args = we == std::string::npos ? "" : text.substr(we);
    args.erase(0, std::min(args.size(), args.find_first_not_of(" \t")));

    if (word == "go") {
      if (++searches > MaxSearches) return;
      stop_unbounded();
      std::string go = "go nodes " + std::to_string(NodeLimit);
      const std::vector<std::string> tokens = split(args, " \t");
      for (size_t i = 0; i < tokens.size(); i++) {
        const std::string& t = tokens[i];
        if (t == "searchmoves") {
          for (; i < tokens.size(); i++) go += " " + tokens[i];
          break;
        }
        if (t == "nodes") {
          i++;
          continue;
        }
        go += " " + t;
        if (t == "perft" && i + 1 < tokens.size()) go += " " + std::to_string(clamp_depth(tokens[++i]));
        if (t == "infinite" || t == "ponder") unbounded = true;
      }
      out += go + "\n";
    } else if (word == "perft") {
      if (++searches > MaxSearches) return;
      stop_unbounded();
      out += "perft " + std::to_string(clamp_depth(args)) + "\n";
    } else if (word == "bench") {
      if (++searches > MaxSearches) return;
      stop_unbounded();
      // Hash, threads and the position source are fixed; limit and its kind
      // come from the input but stay small.
      const std::vector<std::string> tokens = split(args, " \t\r\n");
      const std::string kind = tokens.size() > 4 ? tokens[4] : "depth";
      const std::string mode = tokens.size() > 5 ? " " + tokens[5] : "";
      const int limit = tokens.size() > 2 ? clamp_depth(tokens[2]) : 1;
      if (strcasecmp(kind.c_str(), "perft") == 0)
        out += "bench 1 1 " + std::to_string(limit) + " current perft" + mode + "\n";
      else
        out += "bench 1 1 " + std::to_string(NodeLimit) + " current nodes" + mode + "\n";
    } else if (word == "setoption") {
      const std::string name = option_name(args);
      for (const char* fixed : FixedOptions)
        if (strcasecmp(name.c_str(), fixed) == 0) return;
      out += text + "\n";
    } else {
      out += text + "\n";
    }
  }
};

// A small network, so that the hybrid and pure evaluation modes can be chosen.
const char* network_path() {
  static const std::string path = [] {
    char name[] = "/tmp/quelt-fuzz-net-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) fuzz_fail("no temporary network file");
    close(fd);
    if (!write_network(name, random_network(7))) fuzz_fail("cannot write the network file");
    // Loaded once below; the file itself is not needed after that.
    return std::string(name);
  }();
  return path.c_str();
}

}  // namespace

int fuzz_command(const uint8_t* data, size_t size) {
  fuzz_engine_init();
  static const bool networkLoaded = [] {
    option_set_by_name("EvalFile", network_path());
    option_set_by_name("Use NNUE", "Hybrid");
    process_delayed_settings();
    remove(network_path());
    return true;
  }();
  (void)networkLoaded;

  // Every input starts from the defaults, a clear table and no book.
  options_init();
  option_set_by_name("Hash", "1");
  option_set_by_name("EvalFile", network_path());
  pb_init(&polybook, "<empty>");
  pb_init(&polybook2, "<empty>");
  TB_init("<empty>");

  Rewriter rw;
  rw.out = "isready\n";
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i <= text.size();) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    if (e > i) rw.line(text.substr(i, e - i));
    i = e + 1;
  }

  search_clear();
  run_command_stream(rw.out);
  return 0;
}
