// Checkpoints: actions run at every Nth record read or written.
#include "src/checkpoint.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/misc.h"
#include "src/system.h"
#include "src/zor.h"
#include "zub/c-ctype.h"
#include "zub/closeout.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

namespace {

// Keeps a list of actions compiled from option words and runs the whole list whenever the count of
// records reaches a multiple of checkpoint_option. checkpoint_compile_action appends one action
// per word, and checkpoint_finish_compile then settles the defaults, so it has to follow the last
// word. After that checkpoint_run counts records and hands over to run_checkpoint_actions, which
// expands message texts through expand_checkpoint_string. The list and the counter are shared by
// reads and writes.
enum checkpoint_opcode { cop_dot, cop_bell, cop_echo, cop_ttyout, cop_sleep, cop_exec };

struct checkpoint_action {
  struct checkpoint_action *next;
  enum checkpoint_opcode opcode;
  // The opcode tells which member is valid: time for cop_sleep, command for cop_echo, cop_ttyout
  // and cop_exec. Dot and bell use neither.
  union {
    time_t time;
    char *command;
  } v;
};

// The actions in the order given; never freed.
struct checkpoint_action *checkpoint_action;
struct checkpoint_action *checkpoint_action_tail;
// Records counted so far, reads and writes together.
unsigned checkpoint;

struct checkpoint_action *alloc_action(enum checkpoint_opcode opcode) {
  // Zeroed memory ends the list at the new node and leaves command null, which is how a plain
  // "echo" later selects the default text.
  auto *p = static_cast<struct checkpoint_action *>(xzalloc(sizeof *checkpoint_action));
  if (checkpoint_action_tail)
    checkpoint_action_tail->next = p;
  else
    checkpoint_action = p;
  checkpoint_action_tail = p;
  p->opcode = opcode;
  return p;
}

// A heap copy of STR without the quotes around it, its escapes decoded.
char *copy_string_unquote(const char *str) {
  char *output = xstrdup(str);
  size_t length = strlen(output);
  // The length test keeps a lone quote from matching itself as both ends. For "hi" with its
  // quotes, length is 4: two bytes move down and the terminator lands at index 2.
  if (length >= 2 && (*output == '"' || *output == '\'') && output[length - 1] == *output) {
    memmove(output, output + 1, length - 2);
    output[length - 2] = '\0';
  }
  unquote_string(output);
  return output;
}

// The result points into WORD, not to a copy: "echo=hi" with "echo=" gives "hi". Null means no
// match, while an empty rest is still a match.
const char *after_prefix(const char *word, const char *prefix) {
  size_t length = strlen(prefix);
  return strncmp(word, prefix, length) == 0 ? word + length : nullptr;
}

void run_checkpoint_actions(bool do_write) {
  FILE *tty = nullptr;
  bool tty_tried = false;
  auto open_tty = [&]() {
    if (!tty_tried) {
      tty_tried = true;
      tty = fopen("/dev/tty", "w");
    }
    return tty;
  };

  for (struct checkpoint_action *p = checkpoint_action; p; p = p->next) {
    switch (p->opcode) {
      case cop_dot: {
        FILE *out = stdlis ? stdlis : stdout;
        fputc('.', out);
        close_stdout_flush(out);
        break;
      }
      case cop_bell:
        if (open_tty()) {
          fputc('\a', tty);
          fflush(tty);
        }
        break;
      case cop_echo: {
        const char *text = p->v.command;
        if (!text) text = do_write ? "Write checkpoint %u" : "Read checkpoint %u";
        char *message = expand_checkpoint_string(text, do_write, checkpoint);
        // The text is the user's: printed as it stands, never as a format.
        paxwarn(0, "%s", message);
        free(message);
        break;
      }
      case cop_ttyout:
        if (open_tty()) {
          char *message = expand_checkpoint_string(p->v.command, do_write, checkpoint);
          fputs(message, tty);
          fflush(tty);
          free(message);
        }
        break;
      case cop_sleep:
        sleep(p->v.time);
        break;
      case cop_exec:
        sys_exec_checkpoint_script(p->v.command, current_archive_name(), checkpoint);
        break;
    }
  }
  if (tty) fclose(tty);
}

}  // namespace

void checkpoint_compile_action(const char *word) {
  const char *rest;
  if (strcmp(word, ".") == 0 || strcmp(word, "dot") == 0)
    alloc_action(cop_dot);
  else if (strcmp(word, "bell") == 0)
    alloc_action(cop_bell);
  else if (strcmp(word, "echo") == 0)
    alloc_action(cop_echo);
  else if ((rest = after_prefix(word, "echo=")))
    alloc_action(cop_echo)->v.command = copy_string_unquote(rest);
  else if ((rest = after_prefix(word, "exec=")))
    alloc_action(cop_exec)->v.command = copy_string_unquote(rest);
  else if ((rest = after_prefix(word, "ttyout=")))
    alloc_action(cop_ttyout)->v.command = copy_string_unquote(rest);
  else if ((rest = after_prefix(word, "sleep="))) {
    char *end;
    // strtoul reports overflow only through errno, so an old value must be cleared for the test
    // below.
    errno = 0;
    unsigned long n = strtoul(rest, &end, 10);
    // Digits only: strtoul would also take blanks and a minus sign, and a
    // negative time would wrap to a sleep without end.
    if (!c_isdigit(*rest) || *end || errno) paxfatal(0, "%s: not a valid timeout", word);
    alloc_action(cop_sleep)->v.time = n;
  } else
    paxfatal(0, "%s: unknown checkpoint action", word);
}

// An interval without actions gets the default echo; actions without an interval run every 10
// records; with neither, checkpoint_option stays 0 and checkpoints are off.
void checkpoint_finish_compile(void) {
  if (checkpoint_option) {
    if (!checkpoint_action) checkpoint_compile_action("echo");
  } else if (checkpoint_action)
    checkpoint_option = 10;
}

char *expand_checkpoint_string(const char *text, bool do_write, unsigned number) {
  const char *opstr = do_write ? "write" : "read";
  char numbuf[INT_BUFSIZE_BOUND_64];
  const char *numstr = umaxtostr(number, numbuf);
  size_t oplen = strlen(opstr), numlen = strlen(numstr);

  // Two passes over the same rules: the size, then the text.
  auto expand = [&](char *q) {
    size_t size = 0;
    for (const char *p = text; *p; p++) {
      const char *piece = p;
      size_t length = 1;
      // A '%' at the very end has no following character and is copied literally.
      if (*p == '%' && p[1]) {
        p++;
        if (*p == 's')
          piece = opstr, length = oplen;
        else if (*p == 'u')
          piece = numstr, length = numlen;
        else
          length = 2;  // an unknown sequence stays as written
      }
      if (q) memcpy(q + size, piece, length);
      size += length;
    }
    return size;
  };

  // A null target only measures. "Read checkpoint %u" with number 120 gives 16 + 3 = 19 bytes, so
  // 20 are allocated. The caller frees the result.
  size_t size = expand(nullptr);
  char *output = static_cast<char *>(xmalloc(size + 1));
  expand(output);
  output[size] = '\0';
  return output;
}

void checkpoint_run(bool do_write) {
  // This test also guards the modulo below against division by zero. With an interval of 10, the
  // actions run at counts 10, 20, 30.
  if (checkpoint_option == 0) return;
  if (++checkpoint % checkpoint_option == 0) run_checkpoint_actions(do_write);
}
