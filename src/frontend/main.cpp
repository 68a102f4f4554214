// Program entry: the banner, start-up, the command loop, shut-down.
#include "frontend/engine.h"
#include "frontend/uci.h"

int main(int argc, char** argv) {
  print_engine_info(false);
  engine_init();
  uci_loop(argc, argv);
  engine_exit();
  return 0;
}
