// The remote tape server: serves one file or tape device to the remote-tape
// client that started it, over standard input and output.
#include <argp.h>
#include <error.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wev/wev.h"
#include "zub/argp-version-etc.h"
#include "zub/progname.h"
#include "zub/xmalloc.h"

namespace {

// Lies beyond the character range, so argp offers the option in its long form only.
enum { DEBUG_FILE_OPTION = 256 };

const struct argp_option options[] = {
    {"debug", 'd', "NUMBER", 0, "set debug level", 0},
    {"debug-file", DEBUG_FILE_OPTION, "FILE", 0, "set debug output file name", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

std::vector<const char *> operands;

// Makes FILE, truncated, the debug stream; failing that ends the server.
void open_debug_file(const char *file) {
  FILE *stream = fopen(file, "w");
  if (!stream) error(1, errno, "cannot open %s", file);
  // The old stream is closed only once the new one is open, and stderr is spared because error
  // messages still need it.
  if (dbgout && dbgout != stderr) fclose(dbgout);
  dbgout = stream;
}

error_t parse_opt(int key, char *arg, struct argp_state *state) {
  switch (key) {
    case 'd': {
      char *end;
      // strtol reports an out-of-range number through errno alone, so an older value must not
      // linger. The other tests below refuse an empty argument and trailing text; base 0 also
      // takes 0x10 as 16.
      errno = 0;
      long level = strtol(arg, &end, 0);
      if (errno || end == arg || *end || level < 0 || level > INT_MAX)
        argp_error(state, "invalid debug level: %s", arg);
      dbglev = static_cast<int>(level);
      break;
    }
    case DEBUG_FILE_OPTION:
      open_debug_file(arg);
      break;
    case ARGP_KEY_ARG:
      operands.push_back(arg);
      break;
    default:
      return ARGP_ERR_UNKNOWN;
  }
  return 0;
}

const struct argp wev_argp = {options, parse_opt, nullptr,
                          "Manipulate a tape drive, accepting commands from a remote process",
                          nullptr, nullptr, nullptr};

}  // namespace

int main(int argc, char **argv) {
  set_program_name(argv[0]);
  xalloc_route_library_failures();
  argp_version_setup("wev", wev_authors);
  if (isatty(STDOUT_FILENO)) setlocale(LC_ALL, "");

  if (argp_parse(&wev_argp, argc, argv, ARGP_IN_ORDER, nullptr, nullptr) != 0) return 1;
  if (operands.size() > 1) error(1, 0, "too many arguments");
  if (operands.size() == 1) {
    open_debug_file(operands[0]);
    dbglev = 1;
  } else if (dbglev && !dbgout) {
    dbgout = stderr;
  } else if (dbgout && !dbglev) {
    dbglev = 1;
  }

  return wev_serve();
}
