// Checkpoints: actions run at every Nth record read or written.
#pragma once

// Appends the action WORD names to the list: "." or "dot", "bell", "echo",
// "echo=TEXT", "ttyout=TEXT", "sleep=SECONDS", "exec=COMMAND".  An unknown
// word or a bad sleep time is fatal.
void checkpoint_compile_action(const char *word);
// After the options: an interval without actions gets "echo"; actions
// without an interval get the interval 10.
void checkpoint_finish_compile(void);
// Counts one record (DO_WRITE: written, else read) and runs the actions at
// every checkpoint_option-th record.  Nothing when the interval is 0.
void checkpoint_run(bool do_write);
// A new heap string: TEXT with "%s" replaced by "write" or "read" and "%u"
// by NUMBER; any other '%' sequence is copied as it stands.
char *expand_checkpoint_string(const char *text, bool do_write, unsigned number);
