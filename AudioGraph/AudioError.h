#pragma once

#include <stdexcept>
#include <string>

namespace AudioGraph {

// Failures of the engine layer: devices, files, codecs. The text is for logs and error dialogs.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace AudioGraph
