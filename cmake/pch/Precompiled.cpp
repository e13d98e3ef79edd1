// The one source of a precompiled-header target: the header is parsed for it, and the
// targets that reuse it compile their own sources.
