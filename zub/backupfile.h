// Backup file names for files about to be replaced.
#pragma once

// How replaced files are backed up.
enum backup_type {
  no_backups,                 // never make backups
  simple_backups,             // always a simple backup (name + suffix)
  numbered_existing_backups,  // numbered if numbered backups exist, else simple
  numbered_backups            // always numbered (name.~N~)
};
