#include "zub/exitfail.h"

#include <cstdlib>

int volatile exit_failure = EXIT_FAILURE;
