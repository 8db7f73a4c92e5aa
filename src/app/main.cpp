// The ringsmith program: a text-mode telephone dialer.
#include "app/program.h"

int main() { return rs::ProgramMain({RINGSMITH_COM1_DEVICE, RINGSMITH_COM2_DEVICE}); }
