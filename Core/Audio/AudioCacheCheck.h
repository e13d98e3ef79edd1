#pragma once
// The audio cache's check of a cached file: it must decode. Set once at start
// by the program (and by tests that stand in for it).

namespace AudioCacheCheck {
// Gives the shared and every other fetcher the decoder's check.
void install();
} // namespace AudioCacheCheck
