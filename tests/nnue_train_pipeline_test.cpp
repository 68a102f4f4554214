// The training tools end to end on a tiny data set: self-play data, a
// resumed run, training, export, the quantisation check and the engine
// loading the result; and the tools' answers to bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../tools/nnue/training_data.h"
#include "engine_process.h"
#include "temp_dir.h"

namespace {

// Takes the folder part of the engine binary's path and puts the tools' subfolder after it, so
// build/quelt gives build/tools/nnue/quelt-train for "quelt-train". QUELT_BINARY has to contain a
// slash, because the text before the last one is the folder.
std::string tool(const char* name) {
  const std::string engine = QUELT_BINARY;
  return engine.substr(0, engine.rfind('/')) + "/tools/nnue/" + name;
}

struct ToolRun {
  // Stays -1 when the tool was ended by a signal, the time limit's SIGKILL included. A check for a
  // non-zero code accepts that too, which is why such checks are paired with one on the message.
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs a tool with a time limit; with interruptAfterMs it gets SIGINT then.
// The limit only catches a hang: a sanitizer build beside a full machine
// makes a few dozen positions per second.
ToolRun run_tool(const std::vector<std::string>& args, int interruptAfterMs = 0,
                 int timeoutMs = 600000) {
  ToolRun run;
  char logName[] = "/tmp/quelt_tool_XXXXXX";
  const int log = mkstemp(logName);
  // The name goes at once but the open descriptor keeps the file alive, so no log is left behind
  // even if the test process dies.
  unlink(logName);
  // execv takes pointers to writable characters, so the arguments are copied. argv points into
  // these strings, which must therefore stay unchanged until the child has called execv.
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Both streams share one open file and so one write position: messages land in the order
    // written and neither stream overwrites the other.
    dup2(log, 1);
    dup2(log, 2);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and the buffered output that the
    // child inherited from the test process, and 127 is the shell's code for a command not found.
    _exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false;
  int status = 0;
  // With WNOHANG the call returns 0 while the child still runs, which leaves room to check the
  // clock between polls. Once the child has ended, the call collects it and fills in status.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The signal is sent once and the loop goes on waiting, so the tool has time to save its state
    // and choose its own exit code. An interruptAfterMs of 0 means no signal.
    if (interruptAfterMs && !interrupted && ms >= interruptAfterMs) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (ms > timeoutMs) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon. It also collects the child,
      // which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.output = read_all(log);
  close(log);
  return run;
}

// Gives -1 for a file that does not exist, and the tests use that value to assert that a file was
// not written.
long long file_size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Reads the file as raw bytes, so results can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Adds up data-0.bin to data-(workers-1).bin, which must all exist, so callers check the exit code
// of the generating run first. The division leaves out a partial record at the end of a file.
long long records_in(const TempDir& d, int workers) {
  long long n = 0;
  for (int i = 0; i < workers; i++)
    n += (file_size_of(d.file("data-" + std::to_string(i) + ".bin")) - DataHeaderSize) / RecordSize;
  return n;
}

TEST(NnueTrainPipeline, TinyRunGivesANetworkTheEngineLoads) {
  TempDir data, out;
  // The position target is left out here, so that the first and the resumed run differ in nothing
  // else.
  const std::vector<std::string> datagen = {tool("quelt-datagen"), "--engine", QUELT_BINARY,
                                            "--out",  data.path,   "--workers", "2",
                                            "--nodes", "300",      "--seed", "5"};
  auto with_positions = [&datagen](const char* n) {
    std::vector<std::string> a = datagen;
    a.push_back("--positions");
    a.push_back(n);
    return a;
  };
  ToolRun r = run_tool(with_positions("1500"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("positions "), std::string::npos) << r.output;  // progress
  const long long first = records_in(data, 2);
  ASSERT_GE(first, 1500);

  // Resuming keeps every record already written and adds to them.
  const std::string before = contents(data.file("data-0.bin"));
  r = run_tool(with_positions("3000"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("resuming with"), std::string::npos) << r.output;
  EXPECT_GE(records_in(data, 2), 3000);
  // The old file must be an exact prefix of the new one; a count alone would not notice records
  // that were rewritten.
  EXPECT_EQ(contents(data.file("data-0.bin")).substr(0, before.size()), before);

  r = run_tool({tool("quelt-train"), "--data", data.path, "--out", out.path, "--epochs", "2",
                "--threads", "2", "--batch", "256"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The leading newline ties the 2 to the start of a line, so this finds the row of the second
  // epoch and not a 2 inside some loss value.
  EXPECT_NE(contents(out.file("loss.txt")).find("\n      2  "), std::string::npos)
      << contents(out.file("loss.txt"));

  const std::string net = out.file("tiny.nnue");
  r = run_tool({tool("quelt-export"), out.file("final.qnet"), net});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(file_size_of(net), 21022697);
  r = run_tool({tool("quelt-export"), out.file("final.qnet"), "--check", data.path, "--positions",
                "2000"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("quantisation check: 2000 positions"), std::string::npos) << r.output;

  // The engine searches with it in the pure network mode.
  EngineRun e = run_engine("setoption name EvalFile value " + net +
                           "\nsetoption name Use NNUE value Pure\nisready\ngo depth 3\n");
  EXPECT_NE(e.out.find("readyok"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("bestmove "), std::string::npos) << e.out;
  // 20 is the exit code the engine gives for a network file it cannot use, as the broken file
  // further down shows.
  EXPECT_NE(e.exitCode, 20) << e.out;

  // A bare "EvalFile" name missing from the working folder is found next to
  // the binary; a file of that name in the working folder comes first.
  const std::string bin = out.file("bin");
  // The engine is copied to a folder of its own with the network beside it, so the lookup next to
  // the binary can be tested without putting files into the build folder.
  ASSERT_EQ(system(("mkdir -p '" + bin + "' && cp '" QUELT_BINARY "' '" + bin + "/quelt' && cp '" +
                    net + "' '" + bin + "/nn-tiny.nnue'")
                       .c_str()),
            0);
  // Starts the copied engine with cwd as its working folder. The engine is the last command of the
  // pipeline, so the shell's exit status is the engine's, and the end of its input takes the place
  // of a quit command.
  auto run_in = [&](const std::string& cwd) {
    const std::string log = out.file("engine.log");
    const std::string command =
        "cd '" + cwd + "' && printf 'setoption name EvalFile value nn-tiny.nnue\n"
        "setoption name Use NNUE value Hybrid\nisready\n' | '" + bin + "/quelt' > '" + log + "'";
    const int status = system(command.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(log));
  };
  // The data folder has no nn-tiny.nnue yet, so a clean exit means the copy beside the binary was
  // found.
  auto [code, text] = run_in(data.path);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("readyok"), std::string::npos) << text;
  { std::ofstream broken(data.file("nn-tiny.nnue")); broken << "not a network"; }
  // The good network still lies beside the binary. Exit code 20 therefore shows that the broken
  // file in the working folder was taken, with no fallback.
  std::tie(code, text) = run_in(data.path);
  EXPECT_EQ(code, 20) << text;

  // Training goes on from the exported network.
  r = run_tool({tool("quelt-train"), "--data", data.path, "--out", out.path, "--epochs", "1",
                "--threads", "1", "--init", net});
  // The data folder still holds the broken nn-tiny.nnue, so success also means that the trainer
  // passed over it.
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(NnueTrainPipeline, BadInputIsReportedAndNothingHalfWritten) {
  TempDir d;
  const std::string missing = d.file("no-such-folder");
  // Each row is a command line and a part of the message it must give. The rows just name paths;
  // the two bad data files are written before the loop runs. In the third row both the input and
  // the output folder are missing and the folder is what must be reported, so the export tool has
  // to check its output before it opens its input.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{tool("quelt-datagen"), "--engine", QUELT_BINARY, "--out", missing, "--positions", "10"},
       "does not exist"},
      {{tool("quelt-train"), "--data", d.path, "--out", missing}, "does not exist"},
      {{tool("quelt-export"), d.file("nothing.qnet"), missing + "/x.nnue"}, "does not exist"},
      {{tool("quelt-export"), d.file("nothing.qnet"), d.file("x.nnue")}, "cannot open"},
      {{tool("quelt-train"), "--data", d.file("truncated.bin"), "--out", d.path}, "truncated"},
      {{tool("quelt-train"), "--data", d.file("foreign.bin"), "--out", d.path},
       "not a Quelt training-data file"},
      {{tool("quelt-export"), d.file("foreign.bin"), d.file("x.nnue")},
       "neither a float checkpoint nor a network file"},
  };
  {
    // The block closes both streams, which puts their bytes on disk before a tool reads them. This
    // file has a valid header, one whole record and 5 bytes more, so its length is its fault.
    std::ofstream t(d.file("truncated.bin"), std::ios::binary);
    uint8_t header[DataHeaderSize];
    encode_header(header);
    t.write(reinterpret_cast<const char*>(header), sizeof header);
    t << std::string(RecordSize + 5, '\0');
    std::ofstream f(d.file("foreign.bin"), std::ios::binary);
    f << "PGN [Event \"not training data\"]\n";
  }
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Two of the export rows name x.nnue as their output, and neither may leave even an empty file
  // there.
  EXPECT_EQ(file_size_of(d.file("x.nnue")), -1);
}

TEST(NnueTrainPipeline, InterruptedTrainingSavesAWholeCheckpoint) {
  TempDir data, out;
  ToolRun r = run_tool({tool("quelt-datagen"), "--engine", QUELT_BINARY, "--out", data.path,
                    "--workers", "1", "--nodes", "200", "--positions", "600", "--seed", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The epoch count is far too high to be reached, so the SIGINT after 1500 ms arrives while the
  // trainer is still at work.
  r = run_tool({tool("quelt-train"), "--data", data.path, "--out", out.path, "--epochs", "100000",
                "--threads", "1", "--batch", "64"},
               1500);
  // 130 is 128 plus SIGINT's number 2. The trainer has to return it itself: had the signal killed
  // it, exitCode would still be -1.
  EXPECT_EQ(r.exitCode, 130) << r.output;
  EXPECT_NE(r.output.find("interrupted in epoch"), std::string::npos) << r.output;
  EXPECT_EQ(file_size_of(out.file("last.qnet.tmp")), -1);
  // The saved state is whole: training starts from it.
  r = run_tool({tool("quelt-train"), "--data", data.path, "--out", out.path, "--epochs", "1",
                "--threads", "1", "--init", out.file("last.qnet")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(NnueTrainPipeline, AResumedRunEndsWithTheSameNetwork) {
  TempDir data, whole, parts;
  ToolRun r = run_tool({tool("quelt-datagen"), "--engine", QUELT_BINARY, "--out", data.path,
                        "--workers", "2", "--nodes", "200", "--positions", "800", "--seed", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Both folders are trained with the same settings, the thread count included, and extra adds
  // just the options for stopping and resuming. The byte comparison below depends on this.
  auto train = [&](const TempDir& out, std::vector<std::string> extra) {
    std::vector<std::string> args = {tool("quelt-train"), "--data", data.path, "--out", out.path,
                                     "--epochs", "3", "--batch", "128", "--threads", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(args);
  };
  r = train(whole, {});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The run is stopped with --until-epoch while --epochs stays at 3. A smaller --epochs would be a
  // different setting, and resuming with a changed one is refused, as the run with 4 shows.
  r = train(parts, {"--until-epoch", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("stopped after epoch 1 of 3"), std::string::npos) << r.output;
  EXPECT_EQ(file_size_of(parts.file("final.qnet")), -1);
  r = run_tool({tool("quelt-train"), "--data", data.path, "--out", parts.path, "--epochs", "4",
                "--batch", "128", "--threads", "2", "--resume"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("resume with the same data and settings"), std::string::npos) << r.output;
  // This also shows that the refused attempt left the saved state usable.
  r = train(parts, {"--resume"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("resuming after epoch 1"), std::string::npos) << r.output;
  // Equal bytes mean that the saved state carries everything the later epochs depend on, not just
  // a rounded copy of the weights.
  EXPECT_EQ(contents(parts.file("final.qnet")), contents(whole.file("final.qnet")));
  EXPECT_EQ(contents(parts.file("loss.png")).substr(0, 4), "\x89PNG");
  // A damaged saved run is refused, not half read.
  {
    // The state is read before the stream below opens the same file, since opening it for writing
    // empties it.
    const std::string state = contents(parts.file("state.bin"));
    std::ofstream cut(parts.file("state.bin"), std::ios::binary);
    cut << state.substr(0, state.size() / 2);
  }
  r = train(parts, {"--resume"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("wrong size"), std::string::npos) << r.output;
}

// A full disk (here a file-size limit) stops generation with a message and
// leaves only whole games behind, which the trainer reads.
TEST(NnueTrainPipeline, AFullDiskKeepsOnlyWholeGames) {
  TempDir data;
  // bash counts this limit in units of 1024 bytes, so each file may reach 24576 bytes. Two files
  // hold at most 49152, too few for 100000 records even at one byte each, so the limit is sure to
  // be hit. It applies to the captured output as well. exec puts the tool in the shell's place, so
  // the exit code is the tool's own.
  const ToolRun r = run_tool({"/bin/bash", "-c",
                              "ulimit -f 24 && exec '" + tool("quelt-datagen") + "' --engine '" +
                                  QUELT_BINARY + "' --out '" + data.path +
                                  "' --workers 2 --nodes 200 --positions 100000 --seed 3"});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("write failed"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the unfinished game was taken out again"), std::string::npos) << r.output;
  for (int w = 0; w < 2; w++) {
    const std::string file = data.file("data-" + std::to_string(w) + ".bin");
    const long long size = file_size_of(file);
    EXPECT_LE(size, 24 * 1024);
    // No remainder means that no partial record is left at the end. The casts keep the arithmetic
    // signed.
    EXPECT_EQ((size - (long long)DataHeaderSize) % (long long)RecordSize, 0) << file;
    std::vector<uint8_t> records;
    EXPECT_EQ(read_data_file(file, &records), "");
  }
}

}  // namespace

// A shard is the same bytes whether it was written in one run, stopped and
// resumed (also after a kill that left a game written but not recorded as
// finished), or written by one worker of a local run of several.
TEST(NnueTrainPipeline, AShardIsTheSameBytesHoweverItWasWritten) {
  TempDir whole, resumed, local;
  // Writes shard 1 with fixed seed and node count; the target and the moment of interruption are
  // all that vary between calls.
  auto shard = [](const TempDir& d, const char* positions, int interruptAfterMs = 0) {
    return run_tool({tool("quelt-datagen"), "--engine", QUELT_BINARY, "--out", d.path, "--shard",
                     "1", "--seed", "7", "--nodes", "300", "--positions", positions},
                    interruptAfterMs);
  };
  ToolRun r = shard(whole, "600");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string expected = contents(whole.file("data-1.bin"));
  ASSERT_GE((long long)(expected.size() - DataHeaderSize) / RecordSize, 600);
  EXPECT_EQ(file_size_of(whole.file("data-0.bin")), -1);  // only its own shard

  // Stopped early, then a game's worth of records appended after the last
  // progress record and a torn one behind them.
  r = shard(resumed, "600", 300);
  // The result of the interrupted run is not checked, because the signal may come at any point in
  // it. This second run has to end cleanly, which gives the steps below a known state to start
  // from.
  r = shard(resumed, "200");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  {
    // The three whole records would pass a check of the file's length, and just the progress
    // record tells that they do not belong. The next run must cut back to that point; dropping the
    // 5 odd bytes alone would leave the filler in and break the comparison.
    std::ofstream extra(resumed.file("data-1.bin"), std::ios::binary | std::ios::app);
    extra << std::string(3 * RecordSize + 5, '\1');
  }
  r = shard(resumed, "600");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("not recorded as finished"), std::string::npos) << r.output;
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(contents(resumed.file("data-1.bin")) == expected);
  // A complete shard is left as it is at once.
  r = shard(resumed, "600");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("already written"), std::string::npos) << r.output;

  // Worker 1 of two sharing 1200 positions writes shard 1 of 600.
  r = run_tool({tool("quelt-datagen"), "--engine", QUELT_BINARY, "--out", local.path, "--workers",
                "2", "--seed", "7", "--nodes", "300", "--positions", "1200"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contents(local.file("data-1.bin")) == expected);
  // The two workers must not play the same games, or the data set would hold each position twice.
  EXPECT_FALSE(contents(local.file("data-0.bin")) == expected);

  // The shards of a folder are one data set to the trainer (progress files
  // beside them are not data).
  TempDir out;
  r = run_tool({tool("quelt-train"), "--data", local.path, "--out", out.path, "--epochs", "1",
                "--threads", "1", "--batch", "128"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

TEST(NnueTrainPipeline, AShardIsNotTakenOverByOtherSettings) {
  TempDir d;
  const std::vector<std::string> base = {tool("quelt-datagen"), "--engine", QUELT_BINARY, "--out",
                                         d.path, "--nodes", "200", "--positions", "100"};
  // The extra options follow the base ones, so a row with --positions 400 passes that option
  // twice, first 100 and then 400.
  auto with = [&base](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  ToolRun r = run_tool(with({"--shard", "0", "--seed", "3"}));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string data = contents(d.file("data-0.bin"));
  // The first two rows are refused for their combination of options. The third is a valid command
  // line and fails because the folder already holds a shard begun with seed 3.
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {{"--shard", "0"}, "give it a --seed"},
      {{"--shard", "0", "--seed", "3", "--workers", "2"}, "no --workers"},
      {{"--shard", "0", "--seed", "4", "--positions", "400"}, "was started with --seed 3"},
  };
  for (const Case& c : cases) {
    r = run_tool(with(c.extra));
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // A data file shorter than its progress record says is not written to.
  {
    // Exactly one record is removed, so the file still has a valid length and just the comparison
    // with the progress record shows the loss.
    std::ofstream cut(d.file("data-0.bin"), std::ios::binary | std::ios::trunc);
    cut << data.substr(0, data.size() - RecordSize);
  }
  r = run_tool(with({"--shard", "0", "--seed", "3", "--positions", "400"}));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("fewer than the"), std::string::npos) << r.output;
  // The size is still that of the cut file, so the refused run neither added games nor filled the
  // gap.
  EXPECT_EQ(file_size_of(d.file("data-0.bin")), (long long)(data.size() - RecordSize));
}
