// A child for the handle tests, started as the program of a launcher.
#include "child_probe.h"

int main(int argc, char** argv) { return probeHandles(argc, argv); }
