// Moving a descriptor away from the standard ones.
#pragma once

// Returns fd itself when it is negative or above 2; otherwise a duplicate
// numbered 3 or above, closing fd (-1 with the duplication's errno, fd still
// closed, when duplicating fails).
int fd_safer(int fd);
