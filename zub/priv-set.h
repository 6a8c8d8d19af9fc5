// Process privilege sets: giving up and taking back the privilege of
// linking and unlinking directories.
//
// This platform has no privilege sets: every query and change reports
// failure (-1), which callers treat as "the process never had it".
#pragma once

// 0 when the sets are ready, -1 when they cannot be set up.
int priv_set_initialize(void);

// 1 when the named privilege is in the effective set, 0 when not, -1 when
// the sets cannot be set up.
int priv_set_ismember(const char *priv);

// Removes the privilege from the effective set: 0, or -1 (errno EINVAL when
// it was not in the set).
int priv_set_remove(const char *priv);

// Puts back a privilege this module removed: 0, or -1 (errno EINVAL when it
// had not removed it).
int priv_set_restore(const char *priv);

// priv_set_remove and priv_set_restore of "sys_linkdir".
int priv_set_remove_linkdir(void);
int priv_set_restore_linkdir(void);
