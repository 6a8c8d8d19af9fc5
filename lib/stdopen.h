// Making sure descriptors 0, 1 and 2 are open.
#pragma once

// Opens a substitute on each of descriptors 0, 1 and 2 that is closed, with
// the access mode contrary to its normal use (/dev/full or /dev/null
// write-only on 0, /dev/null read-only on 1 and 2), so that the usual
// operation on it fails and later opens never receive 0, 1 or 2.  True when
// all three are open afterwards.
bool stdopen(void);
