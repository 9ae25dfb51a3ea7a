/*
 * Passes the command line to run and returns its status.
 */
#include "lib/shell/run.h"

int main(int argc, char** argv) { return kestrune::run(argc, argv); }
