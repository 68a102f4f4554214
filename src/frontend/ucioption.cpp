// The UCI option table: registration with defaults, the "option" lines of the
// "uci" reply, setting by name and the change handlers.
#include "frontend/ucioption.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "book/polybook.h"
#include "frontend/settings.h"
#include "nnue/default_network.h"
#include "search/search.h"
#include "search/thread.h"
#include "tablebase/tbprobe.h"

namespace {

enum OptionType { CHECK, SPIN, BUTTON, STRING, COMBO };
constexpr const char* optTypeStr[] = {"check", "spin", "button", "string", "combo"};

struct Option;
using OnChange = void (*)(const Option* opt);

struct Option {
  const char* name;
  int type;
  int defaultValue;
  int minValue, maxValue;
  const char* defaultString;
  OnChange onChange;
  // Options that act at once are set by the command loop while a search may
  // read them.
  std::atomic<int> value;
  char* valueString;
};

void on_threads(const Option* opt) { delayedSettings.numThreads = opt->value; }
void on_hash_size(const Option* opt) { delayedSettings.hashSize = opt->value; }
// Before the first table exists there is nothing to clear, and start-up has
// already asked for a clear once it does.
void on_clear_hash(const Option*) {
  if (settings.hashSize != 0) clear_when_idle();
}
// The search reads the tables and books: new files wait until it has ended.
bool defer_while_searching(uint8_t* flag) {
  if (!threads_search_running()) return false;
  *flag = 1;
  return true;
}
void on_tb_path(const Option* opt) {
  if (!defer_while_searching(&delayedSettings.tbPath)) TB_init(opt->valueString);
}
void on_book_file(const Option* opt) {
  if (!defer_while_searching(&delayedSettings.bookFile)) pb_init(&polybook, opt->valueString);
}
void on_book_file2(const Option* opt) {
  if (!defer_while_searching(&delayedSettings.bookFile2)) pb_init(&polybook2, opt->valueString);
}
void on_best_book_move(const Option* opt) { pb_set_best_book_move(opt->value != 0); }
void on_book_depth(const Option* opt) { pb_set_book_depth(opt->value); }
void on_large_pages(const Option* opt) { delayedSettings.largePages = uint8_t(opt->value); }

// Order and index follow OptionIndex; the last record has no name.
Option optionsMap[] = {
    {"Contempt", SPIN, 24, -100, 100, nullptr, nullptr},
    {"Analysis Contempt", COMBO, 0, 0, 0, "Off var Off var White var Black", nullptr},
    {"Threads", SPIN, 1, 1, 512, nullptr, on_threads},
    {"Hash", SPIN, 2, 1, 2048, nullptr, on_hash_size},
    {"Clear Hash", BUTTON, 0, 0, 0, nullptr, on_clear_hash},
    {"Ponder", CHECK, 0, 0, 0, nullptr, nullptr},
    {"MultiPV", SPIN, 1, 1, 500, nullptr, nullptr},
    {"Move Overhead", SPIN, 10, 0, 5000, nullptr, nullptr},
    {"Slow Mover", SPIN, 100, 10, 1000, nullptr, nullptr},
    {"nodestime", SPIN, 0, 0, 10000, nullptr, nullptr},
    {"UCI_AnalyseMode", CHECK, 0, 0, 0, nullptr, nullptr},
    {"UCI_Chess960", CHECK, 0, 0, 0, nullptr, nullptr},
    {"DraxelPath", STRING, 0, 0, 0, "<empty>", on_tb_path},
    {"DraxelProbeDepth", SPIN, 1, 1, 100, nullptr, nullptr},
    {"Draxel50MoveRule", CHECK, 1, 0, 0, nullptr, nullptr},
    {"DraxelProbeLimit", SPIN, 5, 0, 5, nullptr, nullptr},
    {"DraxelUseDTM", CHECK, 1, 0, 0, nullptr, nullptr},
    {"BookFile", STRING, 0, 0, 0, "<empty>", on_book_file},
    {"BookFile2", STRING, 0, 0, 0, "<empty>", on_book_file2},
    {"BestBookMove", CHECK, 1, 0, 0, nullptr, on_best_book_move},
    {"BookDepth", SPIN, 255, 1, 255, nullptr, on_book_depth},
    {"EvalFile", STRING, 0, 0, 0, DefaultNetworkName, nullptr},
    {"Use NNUE", COMBO, 0, 0, 0, "Classical var Hybrid var Pure var Classical", nullptr},
    {"LargePages", CHECK, 1, 0, 0, nullptr, on_large_pages},
    {nullptr},
};
static_assert(sizeof(optionsMap) / sizeof(optionsMap[0]) == OPT_COUNT + 1);

// A heap copy of the first len characters, lower-cased for combo values.
// Returns nullptr when memory runs out; the caller then keeps the old text.
char* copy_text(const char* text, size_t len, bool lower) {
  char* s = static_cast<char*>(malloc(len + 1));
  if (!s) return nullptr;
  for (size_t i = 0; i < len; i++)
    s[i] = lower ? char(tolower((unsigned char)text[i])) : text[i];
  s[len] = 0;
  return s;
}

void replace_string(Option* opt, const char* text, size_t len, bool lower) {
  char* s = copy_text(text, len, lower);
  if (!s) {
    fprintf(stderr, "Out of memory setting option %s\n", opt->name);
    return;
  }
  free(opt->valueString);
  opt->valueString = s;
}

// A decimal integer like atoi, but a value beyond the int range saturates
// instead of being undefined, so that it lands outside every spin range.
int parse_int(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

bool valid_index(int index) { return index >= 0 && index < OPT_COUNT; }

}  // namespace

void options_init() {
  for (Option* opt = optionsMap; opt->name; opt++) {
    switch (opt->type) {
      case CHECK:
      case SPIN:
        opt->value = opt->defaultValue;
        break;
      case STRING:
        replace_string(opt, opt->defaultString, strlen(opt->defaultString), false);
        break;
      case COMBO: {
        const char* var = strstr(opt->defaultString, " var");
        size_t len = var ? size_t(var - opt->defaultString) : strlen(opt->defaultString);
        replace_string(opt, opt->defaultString, len, true);
        break;
      }
      default:
        break;
    }
    if (opt->onChange) opt->onChange(opt);
  }
}

void options_free() {
  for (Option* opt = optionsMap; opt->name; opt++) {
    free(opt->valueString);
    opt->valueString = nullptr;
  }
}

void print_options() {
  for (const Option* opt = optionsMap; opt->name; opt++) {
    printf("option name %s type %s", opt->name, optTypeStr[opt->type]);
    switch (opt->type) {
      case CHECK:
        printf(" default %s", opt->defaultValue ? "true" : "false");
        break;
      case SPIN:
        printf(" default %d min %d max %d", opt->defaultValue, opt->minValue, opt->maxValue);
        break;
      case STRING:
      case COMBO:
        printf(" default %s", opt->defaultString);
        break;
      default:
        break;
    }
    printf("\n");
  }
  fflush(stdout);
}

int option_value(int index) { return valid_index(index) ? optionsMap[index].value.load() : 0; }

// Never null, so that callers can print or compare the text directly.
const char* option_string_value(int index) {
  if (!valid_index(index) || !optionsMap[index].valueString) return "";
  return optionsMap[index].valueString;
}

const char* option_default_string_value(int index) {
  if (!valid_index(index) || !optionsMap[index].defaultString) return "";
  return optionsMap[index].defaultString;
}

bool option_set_by_name(const char* name, const char* value) {
  Option* opt = optionsMap;
  while (opt->name && strcasecmp(opt->name, name) != 0) opt++;
  if (!opt->name) return false;

  switch (opt->type) {
    case CHECK:
      if (strcmp(value, "true") == 0)
        opt->value = 1;
      else if (strcmp(value, "false") == 0)
        opt->value = 0;
      else
        return true;
      break;
    case SPIN: {
      int v = parse_int(value);
      if (v < opt->minValue || v > opt->maxValue) return true;
      opt->value = v;
      break;
    }
    case STRING:
      replace_string(opt, value, strlen(value), false);
      break;
    case COMBO:
      replace_string(opt, value, strlen(value), true);
      break;
    default:
      break;
  }
  if (opt->onChange) opt->onChange(opt);
  return true;
}
