#pragma once

// How long a test waits for background work that renders audio (a key or tempo change's loops,
// an export). The wait bounds a hang and nothing else: what the test checks comes after it. The
// sanitized suite on a machine shared with other builds took 75 s for a render that takes 3 s
// alone, and tighter bounds failed there.

namespace testing {

inline constexpr int renderWaitMs = 240000;

} // namespace testing
