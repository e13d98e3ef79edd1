#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace AudioGraph {

// FFmpeg's text for one of its error codes, for the decoder's and the writers' messages.
inline std::string ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace AudioGraph
