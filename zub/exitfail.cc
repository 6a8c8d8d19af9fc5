// The exit status with which support-library routines end the program.
#include "zub/exitfail.h"

#include <cstdlib>

int volatile exit_failure = EXIT_FAILURE;
