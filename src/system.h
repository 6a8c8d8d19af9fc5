// Child processes of the archiver: the compressor pipeline of the archive,
// member commands (--to-command), volume scripts, checkpoint commands and
// the interactive subshell, with the ZOR_* environment they see; and small
// system helpers of the archive medium.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>

struct zor_stat_info;

// Starts the compressor (use_compress_program_option) writing the archive;
// in the parent archive becomes the pipe to it.  Returns the child's id.
pid_t sys_child_open_for_compress(void);
// Starts the decompressor reading the archive; in the parent archive
// becomes the pipe from it.  Returns the child's id.
pid_t sys_child_open_for_uncompress(void);
// Waits for the compressor child PID (nothing when 0).  A death by SIGPIPE
// is accepted only while reading before the end of the input (EOF false);
// any other signal or a non-zero status is fatal.
void sys_wait_for_child(pid_t pid, bool eof);
// Waits for the grandchild PID and ends the calling child the same way:
// with its status, or by the same signal.
[[noreturn]] void wait_for_grandchild(pid_t pid);

// fstat of the archive into the unit's record of it; true on success.
bool sys_get_archive_stat(void);
// Notes the device and inode of a local regular archive (ar_dev, ar_ino).
void sys_save_archive_dev_ino(void);
// Sets dev_null_output when the archive is the null device.
void sys_detect_dev_null_output(void);
// True when P describes the archive file itself.
bool sys_file_is_archive(struct zor_stat_info *p);
// Writes record_size bytes from record_start to the archive; returns the
// count written.
size_t sys_write_archive_buffer(void);
// Moves descriptor FROM to INTO (closing FROM); fatal "Cannot close" or
// "Cannot dup" on failure.
void xdup2(int from, int into);
// 1 when NAME is a regular file or does not exist yet, else 0.
int is_regular_file(const char *name);
// Truncates the local file open on FD at its current offset: -1 (errno
// set) when the offset cannot be read, else the result of ftruncate.
int sys_truncate(int fd);

// Starts the --to-command command for one member (FILE_NAME as used,
// TYPECHAR the member's type letter, ST its description) with the member's
// ZOR_* environment.  Returns the descriptor the caller writes the data to;
// the caller closes it and then calls sys_wait_command.  SIGPIPE is
// ignored until then.
int sys_exec_command(char *file_name, int typechar, struct zor_stat_info *st);
// Waits for the member command and reports how it ended: a non-zero status
// is an error (unless --ignore-command-error), a signal is an error unless
// --ignore-command-error.
void sys_wait_command(void);
// Runs the volume script for VOLUME_NUMBER with ZOR_FD (descriptor 3)
// open for a new archive name; a name it writes replaces *ARCHIVE_NAME when it exits 0.
// Returns its exit status, or -1 when it did not exit normally.  For
// multi-volume archives (-M).
int sys_exec_info_script(const char **archive_name, int volume_number);
// Runs the checkpoint command SCRIPT_NAME with ZOR_ARCHIVE and
// ZOR_CHECKPOINT and waits for it; its status is not examined.
void sys_exec_checkpoint_script(const char *script_name, const char *archive_name,
                                int checkpoint_number);
// Runs $SHELL (or /bin/sh) interactively and waits for it.  For the volume
// prompt of multi-volume archives (-M).
void sys_spawn_shell(void);

// The owner ids, the group ids, or the device and inode of A and B match.
// For comparison (-d).
bool sys_compare_uid(struct stat *a, struct stat *b);
bool sys_compare_gid(struct stat *a, struct stat *b);
bool sys_compare_links(struct stat *link_data, struct stat *stat_data);
