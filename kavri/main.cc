/*
 * Hands the command line to runMain and exits with its result.
 */
#include "kavri/dispatch.h"

int main(int argc, char** argv) { return kavri::runMain(argc, argv); }
