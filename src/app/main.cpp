// The ringsmith program: a text-mode telephone dialer.
#include "app/program.h"

int main(int argc, char** argv) {
  const char* const* first = argc > 1 ? argv + 1 : argv;
  return rs::ProgramMain({RINGSMITH_COM1_DEVICE, RINGSMITH_COM2_DEVICE, RINGSMITH_LOCK_DIRECTORY},
                         RINGSMITH_VERSION, {first, static_cast<std::size_t>(argc > 1 ? argc - 1 : 0)});
}
