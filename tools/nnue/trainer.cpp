// Trains the engine's network shape on our own self-play data.
//
//   quelt-train --data FILE|DIR... --out DIR [--epochs E] [--batch B] [--lr LR] [--lr-end LR]
//               [--hold F] [--lambda L] [--target-scale hybrid|pure|none] [--threads T]
//               [--init NET | --resume] [--seed S] ...
//
// The data streams from disk (data_stream.h), so it may be larger than
// memory. The learning rate is held, then lowered smoothly to --lr-end over
// the run (lr_schedule.h). Each epoch a different random half of the
// positions is reflected left to right, which doubles what the king rows see.
//
// In the last --snap-epochs epochs (default 2) the feature transformer, and
// in the very last one also the hidden and output weights, stay fixed on
// their quantisation grid, so that the exported network evaluates as the
// trained one does.
//
// Writes DIR/last.qnet after every epoch, DIR/final.qnet (the finished
// network, all weights on their grid) at the end, the losses in DIR/loss.txt
// and as a picture in DIR/loss.png, and the whole run's state in
// DIR/state.bin at the end of an epoch (at most every two minutes), from
// which --resume goes on (--until-epoch stops a run there on purpose, to
// go on in a later session). Ctrl-C stops after the current batch and saves
// DIR/last.qnet for --init.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_stream.h"
#include "float_net.h"
#include "loss_plot.h"
#include "lr_schedule.h"
#include "train_core.h"
#include "mix.h"
#include "training_data.h"
#include "worker_pool.h"

namespace {

struct Options {
  std::vector<std::string> data;
  std::string out;
  std::string init;
  bool resume = false;
  int epochs = 6;
  int snapEpochs = 2;  // last epochs with weights fixed on their quantisation grid
  int untilEpoch = 0;  // stop after this epoch, to --resume later; 0: run to the end
  int batch = 16384;
  LrSchedule lr;
  int threads = 6;
  StreamConfig stream;
  TrainSettings train;
};

volatile sig_atomic_t stopRequested = 0;
void on_stop(int) { stopRequested = 1; }

int usage() {
  fputs(
      "usage: quelt-train --data FILE|DIR... --out DIR [--epochs E] [--snap-epochs S] [--batch B]\n"
      "         [--lr LR] [--lr-end LR] [--hold F] [--lambda L] [--target-scale hybrid|pure|none]\n"
      "         [--threads T] [--val-fraction F] [--val-max N] [--init NET | --resume]\n"
      "         [--until-epoch E] [--king-lr F] [--no-mirror] [--max-positions N] [--seed S]\n",
      stderr);
  return 2;
}

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--data" && has) {
      while (i + 1 < argc && argv[i + 1][0] != '-') o->data.push_back(argv[++i]);
    } else if (a == "--out" && has) o->out = argv[++i];
    else if (a == "--init" && has) o->init = argv[++i];
    else if (a == "--resume") o->resume = true;
    else if (a == "--epochs" && has) o->epochs = atoi(argv[++i]);
    else if (a == "--snap-epochs" && has) o->snapEpochs = atoi(argv[++i]);
    else if (a == "--until-epoch" && has) o->untilEpoch = atoi(argv[++i]);
    else if (a == "--batch" && has) o->batch = atoi(argv[++i]);
    else if (a == "--lr" && has) o->lr.start = atof(argv[++i]);
    else if (a == "--lr-end" && has) o->lr.end = atof(argv[++i]);
    else if (a == "--hold" && has) o->lr.hold = atof(argv[++i]);
    else if (a == "--lambda" && has) o->train.lambda = float(atof(argv[++i]));
    else if (a == "--threads" && has) o->threads = atoi(argv[++i]);
    else if (a == "--val-fraction" && has) o->stream.valFraction = atof(argv[++i]);
    else if (a == "--val-max" && has) o->stream.maxValidation = strtoull(argv[++i], nullptr, 10);
    else if (a == "--king-lr" && has) o->train.kingLr = float(atof(argv[++i]));
    else if (a == "--no-mirror") o->train.mirror = false;
    else if (a == "--max-positions" && has) o->stream.maxPositions = strtoull(argv[++i], nullptr, 10);
    else if (a == "--seed" && has) o->stream.seed = strtoull(argv[++i], nullptr, 10);
    else if (a == "--target-scale" && has) {
      const std::string v = argv[++i];
      if (v == "hybrid") o->train.scale = TargetScale::Hybrid;
      else if (v == "pure") o->train.scale = TargetScale::Pure;
      else if (v == "none") o->train.scale = TargetScale::None;
      else return false;
    } else return false;
  }
  return !o->data.empty() && !o->out.empty() && o->epochs >= 1 && o->batch >= 1 &&
         o->threads >= 1 && o->threads <= 64 && o->train.lambda >= 0 && o->train.lambda <= 1 &&
         o->lr.start > 0 && o->lr.end > 0 && o->lr.hold >= 0 && o->lr.hold <= 1 &&
         o->stream.maxValidation >= 1 && o->untilEpoch >= 0 && !(o->resume && !o->init.empty());
}

// --- the run's state ----------------------------------------------------------

constexpr char StateMagic[8] = {'Q', 'L', 'T', 'T', 'R', 'S', 'T', '1'};

// What --resume needs: the weights, the optimiser's moments and where the
// run stood; the settings that must not change on resuming are kept to be
// compared.
struct RunState {
  uint32_t epochsDone = 0;
  uint64_t training = 0;  // training positions of the data set
  uint32_t epochs = 0, batch = 0;
  double best = 0;
  std::string table;
  std::vector<LossPoint> points;
};

template <typename T>
void put(std::vector<uint8_t>* b, const T& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
  b->insert(b->end(), p, p + sizeof v);
}
template <typename T>
bool take(const std::vector<uint8_t>& b, size_t* at, T* v) {
  if (*at + sizeof *v > b.size()) return false;
  memcpy(v, b.data() + *at, sizeof *v);
  *at += sizeof *v;
  return true;
}

bool save_state(const std::string& path, const RunState& s, FloatNet& net, Trainer& t) {
  std::vector<uint8_t> b(StateMagic, StateMagic + 8);
  put(&b, s.epochsDone);
  put(&b, s.training);
  put(&b, s.epochs);
  put(&b, s.batch);
  put(&b, s.best);
  put(&b, (long long)t.adam_step());
  put(&b, uint8_t(t.ft_frozen()));
  put(&b, uint8_t(t.hidden_frozen()));
  put(&b, uint32_t(s.table.size()));
  b.insert(b.end(), s.table.begin(), s.table.end());
  put(&b, uint32_t(s.points.size()));
  for (const LossPoint& p : s.points) put(&b, p);
  for (FloatNet* n : {&net, &t.moments().m, &t.moments().v})
    n->for_each_array([&b](const float* p, size_t k) {
      const uint8_t* q = reinterpret_cast<const uint8_t*>(p);
      b.insert(b.end(), q, q + k * sizeof(float));
    });
  return write_atomically(path, b.data(), b.size());
}

std::string load_state(const std::string& path, RunState* s, FloatNet* net, Trainer* t) {
  std::vector<uint8_t> b;
  if (!read_whole_file(path, &b)) return path + ": no saved run to resume";
  size_t at = 8;
  long long step = 0;
  uint8_t ftFrozen = 0, frozen = 0;
  uint32_t textSize = 0, count = 0;
  if (b.size() < 8 || memcmp(b.data(), StateMagic, 8) != 0) return path + ": not a saved training run";
  bool ok = take(b, &at, &s->epochsDone) && take(b, &at, &s->training) && take(b, &at, &s->epochs) &&
            take(b, &at, &s->batch) && take(b, &at, &s->best) && take(b, &at, &step) &&
            take(b, &at, &ftFrozen) && take(b, &at, &frozen) && take(b, &at, &textSize) &&
            at + textSize <= b.size();
  if (ok) {
    s->table.assign(reinterpret_cast<const char*>(b.data() + at), textSize);
    at += textSize;
    ok = take(b, &at, &count);
    s->points.resize(count);
    for (uint32_t i = 0; ok && i < count; i++) ok = take(b, &at, &s->points[i]);
  }
  for (FloatNet* n : {net, &t->moments().m, &t->moments().v})
    n->for_each_array([&](float* p, size_t k) {
      if (!ok || at + k * sizeof(float) > b.size()) {
        ok = false;
        return;
      }
      memcpy(p, b.data() + at, k * sizeof(float));
      at += k * sizeof(float);
    });
  if (!ok || at != b.size()) return path + ": saved run of the wrong size (truncated?)";
  t->adam_step() = step;
  if (ftFrozen) t->freeze_feature_transformer();  // both idempotent on snapped weights
  if (frozen) t->freeze_hidden_weights();
  return "";
}

// --- the run ------------------------------------------------------------------

struct Run {
  const Options& o;
  const DataSet& set;
  FloatNet* net;
  Trainer* trainer;
  RunState state;

  bool write_outputs(bool final) {
    return save_checkpoint(o.out + "/last.qnet", *net) &&
           (!final || save_checkpoint(o.out + "/final.qnet", *net)) &&
           write_atomically(o.out + "/loss.txt", state.table.data(), state.table.size()) &&
           write_loss_plot(o.out + "/loss.png", state.points);
  }

  void add_line(int epoch, const char* lr, double train, double val, double rate, double seconds) {
    char line[200];
    if (epoch == 0)
      snprintf(line, sizeof line, "%7d  %-8s  %-10s  %.6f    %-11s  %s\n", 0, "-", "-", val, "-", "-");
    else
      snprintf(line, sizeof line, "%7d  %s  %.6f    %.6f    %-11.0f  %.1f\n", epoch, lr, train, val,
               rate, seconds);
    state.table += line;
    fputs(line, stderr);
  }

  // 0 when done, else the exit status.
  int train() {
    const long long perEpoch = (long long)((set.training + o.batch - 1) / o.batch);
    const long long steps = perEpoch * o.epochs;
    const bool tty = isatty(2);
    auto lastSave = std::chrono::steady_clock::now();
    const int last = o.untilEpoch ? std::min(o.untilEpoch, o.epochs) : o.epochs;
    for (int epoch = int(state.epochsDone) + 1; epoch <= last; epoch++) {
      // The feature transformer goes on its grid first and the layers above
      // adapt to it; in the last epoch the hidden weights follow and only the
      // biases still move, absorbing their rounding.
      const int snapStart = std::max(1, o.epochs - std::max(o.snapEpochs, 1) + 1);
      if (epoch >= snapStart && !trainer->ft_frozen()) trainer->freeze_feature_transformer();
      if (epoch == o.epochs && !trainer->hidden_frozen()) trainer->freeze_hidden_weights();

      EpochStream stream(set, o.stream, mix64(o.stream.seed ^ uint64_t(epoch) << 32));
      const auto t0 = std::chrono::steady_clock::now();
      double loss = 0, lastReport = 0;
      size_t done = 0;
      float lr = 0;
      const uint8_t* records;
      for (size_t n; !stopRequested && (n = stream.next(size_t(o.batch), &records)) > 0;) {
        const long long step = trainer->adam_step();
        lr = float(scheduled_lr(o.lr, step, steps));
        trainer->set_lr(lr);
        loss += trainer->step(records, int(n), mix64(o.stream.seed ^ uint64_t(step) * 0x9E37));
        done += n;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (tty || elapsed - lastReport >= 60) {
          lastReport = elapsed;
          fprintf(stderr, "%sepoch %d  %zu/%llu (%.0f%%)  loss %.6f  lr %.2e  %.0f positions/s%s",
                  tty ? "\r" : "", epoch, done, (unsigned long long)set.training,
                  100.0 * double(done) / double(set.training), loss / double(done), lr,
                  double(done) / std::max(elapsed, 1e-3), tty ? "   " : "\n");
        }
      }
      if (tty) fputc('\r', stderr);
      if (!stream.error().empty()) {
        fprintf(stderr, "quelt-train: %s\n", stream.error().c_str());
        save_checkpoint(o.out + "/last.qnet", *net);
        return 1;
      }
      if (stopRequested) {
        if (!save_checkpoint(o.out + "/last.qnet", *net)) {
          fprintf(stderr, "quelt-train: interrupted; cannot write %s/last.qnet\n", o.out.c_str());
          return 1;
        }
        fprintf(stderr,
                "quelt-train: interrupted in epoch %d after %zu positions; weights saved to "
                "%s/last.qnet (continue with --init, or from the last whole epoch with --resume)\n",
                epoch, done, o.out.c_str());
        return 130;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double v = trainer->evaluate(set.validation.data(), set.validation.size() / RecordSize);
      char lrText[16];
      snprintf(lrText, sizeof lrText, "%.2e", lr);
      add_line(epoch, lrText, loss / double(done), v, double(done) / seconds, seconds);
      state.points.push_back({double(epoch), loss / double(done), v});
      state.best = std::min(state.best, v);
      state.epochsDone = uint32_t(epoch);
      if (!write_outputs(epoch == o.epochs)) {
        fprintf(stderr, "quelt-train: cannot write to %s\n", o.out.c_str());
        return 1;
      }
      const auto now = std::chrono::steady_clock::now();
      if (epoch == last || std::chrono::duration<double>(now - lastSave).count() >= 120) {
        if (!save_state(o.out + "/state.bin", state, *net, *trainer)) {
          fprintf(stderr, "quelt-train: cannot write %s/state.bin\n", o.out.c_str());
          return 1;
        }
        lastSave = now;
      }
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, &o)) return usage();
  struct stat st;
  if (stat(o.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "quelt-train: output folder %s does not exist\n", o.out.c_str());
    return 1;
  }

  std::vector<std::string> files;
  std::string error = collect_data_files(o.data, &files);
  DataSet set;
  if (error.empty()) error = open_data_set(files, o.stream, o.threads, &set);
  if (!error.empty()) {
    fprintf(stderr, "quelt-train: %s\n", error.c_str());
    return 1;
  }
  fprintf(stderr,
          "quelt-train: %llu positions from %zu files (%llu training, %zu validation), "
          "%d bytes each on disk\n",
          (unsigned long long)set.records, files.size(), (unsigned long long)set.training,
          set.validation.size() / RecordSize, int(RecordSize));

  auto net = std::make_unique<FloatNet>();
  WorkerPool pool(o.threads);
  Trainer trainer(o.train, net.get(), &pool);
  Run run{o, set, net.get(), &trainer, {}};
  run.state.training = set.training;
  run.state.epochs = uint32_t(o.epochs);
  run.state.batch = uint32_t(o.batch);
  if (o.resume) {
    RunState saved;
    error = load_state(o.out + "/state.bin", &saved, net.get(), &trainer);
    if (error.empty() && (saved.training != set.training || saved.epochs != uint32_t(o.epochs) ||
                          saved.batch != uint32_t(o.batch)))
      error = "the saved run had " + std::to_string(saved.training) + " training positions, " +
              std::to_string(saved.epochs) + " epochs and batch " + std::to_string(saved.batch) +
              ": resume with the same data and settings";
    if (!error.empty()) {
      fprintf(stderr, "quelt-train: %s\n", error.c_str());
      return 1;
    }
    run.state = saved;
    fprintf(stderr, "quelt-train: resuming after epoch %u\n", saved.epochsDone);
  } else {
    if (o.init.empty()) {
      init_random(net.get(), o.stream.seed);
    } else if (!(error = load_network(o.init, net.get())).empty()) {
      fprintf(stderr, "quelt-train: %s\n", error.c_str());
      return 1;
    }
    clip_weights(net.get());
    remove((o.out + "/final.qnet").c_str());
    remove((o.out + "/state.bin").c_str());
    run.state.table = "# epoch  lr        train_loss  val_loss    positions/s  seconds\n";
    run.state.best = trainer.evaluate(set.validation.data(), set.validation.size() / RecordSize);
    run.add_line(0, "-", 0, run.state.best, 0, 0);
    run.state.points.push_back({0, -1, run.state.best});
  }

  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const auto start = std::chrono::steady_clock::now();
  const int status = run.train();
  if (status) return status;
  if (run.state.epochsDone < uint32_t(o.epochs)) {
    fprintf(stderr, "quelt-train: stopped after epoch %u of %d; go on with --resume\n",
            run.state.epochsDone, o.epochs);
    return 0;
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fprintf(stderr, "quelt-train: done in %.1f s; validation loss %.6f at best; %s/final.qnet written\n",
          total, run.state.best, o.out.c_str());
  return 0;
}
