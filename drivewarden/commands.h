// The nine commands and the helpers they share. Each command gets the pinned target
// folder and the words after `ino`; it prints its result and returns, or ends the run.
#pragma once

#include <sys/stat.h>

namespace drivewarden {

// Exclusive writes and receipts.
void run_mkdir(int target, char** args);
void run_atomic(int target, char** args);
// Copies the rest of standard input to `fd` and syncs it; ends the run on any failure.
void copy_stdin(int fd);

// Ledger append and repair.
void run_append(int target, char** args);
void run_truncate(int target, char** args);

// Staging and publishing.
void run_stage(int target, char** args);
void run_publish(int target, char** args);
// Fills `status` for the entry `name` in `dir` and returns when it is the regular file
// with identity `dev`/`ino` (number texts, converted only when compared); ends the run
// otherwise. Returns the descriptor it examined the file through, still open: the caller
// compares what a later move placed against it, and closes it when done.
int regular_at(struct stat* status, int dir, const char* name, const char* dev, const char* ino);
// Reports a refused exclusive rename from errno and ends the run.
[[noreturn]] void exclusive_fail(const char* context);
// Moves the file that reached `final_name` in place of the one checked back to `back_name`,
// which never replaces anything, and syncs the folder (ending the run with `context` when
// that fails). Returns false, leaving the file where it is, when `back_name` is taken again.
bool move_back(int target, const char* final_name, const char* back_name, const char* context);

// Recovery area and removal.
void run_private(int target, char** args);
void run_remove(int target, char** args);
void run_removeclaim(int target, char** args);
void remove_private(int target, char** args, bool claim);

}  // namespace drivewarden
