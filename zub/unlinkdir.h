// Whether this process may unlink directories.
#pragma once

// True when the process may not unlink directories (it lacks the
// "sys_linkdir" privilege); false when the privileges cannot be queried.
// Asked once; later calls repeat the first answer.
bool cannot_unlink_dir(void);
