// Builds archive fixtures from raw 512-byte blocks, so a test shows the
// bytes that matter.
#pragma once
