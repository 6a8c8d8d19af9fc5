// The archiver's entry point: start-up in its fixed order, the one
// operation the command line chose, and the end sequence.

#include <unistd.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lib/paxerror.h"
#include "lib/stdopen.h"
#include "src/buffer.h"
#include "src/compare.h"
#include "src/create.h"
#include "src/delete.h"
#include "src/exit.h"
#include "src/extract.h"
#include "src/list.h"
#include "src/names.h"
#include "src/run.h"
#include "src/update.h"
#include "src/zor.h"
#include "zub/exitfail.h"
#include "zub/priv-set.h"
#include "zub/progname.h"
#include "zub/quotearg.h"
#include "zub/xmalloc.h"

#define obstack_chunk_alloc xmalloc
#define obstack_chunk_free free

namespace {

void run_operation(void) {
  switch (subcommand_option) {
    case UNKNOWN_SUBCOMMAND:
      paxusage("You must specify one of the `-Acdtrux' or `--test-label'  options");

    case CAT_SUBCOMMAND:
    case UPDATE_SUBCOMMAND:
    case APPEND_SUBCOMMAND:
      update_archive();
      break;

    case DELETE_SUBCOMMAND:
      delete_archive_members();
      break;

    case CREATE_SUBCOMMAND:
      create_archive();
      break;

    case EXTRACT_SUBCOMMAND:
      extr_init();
      read_and(extract_archive);
      extract_finish();
      break;

    case LIST_SUBCOMMAND:
      read_and(list_archive);
      break;

    case DIFF_SUBCOMMAND:
      diff_init();
      read_and(diff_archive);
      break;

    case TEST_LABEL_SUBCOMMAND:
      test_archive_label();
      break;
  }
}

}  // namespace

int main(int argc, char **argv) {
  set_start_time();
  set_program_name(argv[0]);
  xalloc_route_library_failures();
  setlocale(LC_ALL, "");
  exit_failure = ZOREXIT_FAILURE;
  exit_status = ZOREXIT_SUCCESS;
  filename_terminator = '\n';
  set_quoting_style(nullptr, escape_quoting_style);
  stdopen();

  allocated_archive_names = 10;
  archive_name_array =
      static_cast<const char **>(xnmalloc(allocated_archive_names, sizeof *archive_name_array));
  archive_names = 0;
  obstack_init(&argv_stk);

  // A write to a closed pipe must fail with EPIPE rather than end the run;
  // children are waited for explicitly.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  priv_set_remove_linkdir();

  // Output of runs that end inside the parser (--version, --help) is
  // checked too.
  check_standard_streams_at_exit();
  decode_options(argc, argv);
  name_init();
  verify_volume_hook = verify_volume;
  if (volno_file_option) init_volume_number();

  run_operation();

  // Totals asked for by a signal that came after the last record are
  // printed here, once.
  if (totals_option || take_totals_request()) print_total_stats();
  if (check_links_option) check_links();
  if (volno_file_option) closeout_volume_number();
  free(archive_name_array);
  name_term();
  // Before the closing line: an index file that could not be written
  // fails the run.
  close_index_file();

  if (exit_status == ZOREXIT_FAILURE)
    paxwarn(0, "Exiting with failure status due to previous errors");
  close_standard_streams(stdlis);
  return exit_status;
}
