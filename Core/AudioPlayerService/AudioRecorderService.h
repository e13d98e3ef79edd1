#pragma once

#include "Core/Dependencies/Dependencies.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <stdexcept>

// Records a vocal take from the input device into a WAV file (44100 Hz, stereo) and files it in the
// "vocals" folder under the take's UUID.
struct AudioRecorderService {
    enum class AudioRecorderPermission { notDetermined, denied, granted };

    class AudioRecorderError : public std::runtime_error {
    public:
        enum class Kind { initializeFailed, startFailed };
        AudioRecorderError(Kind kind, const std::string &detail)
            : std::runtime_error(detail)
            , m_kind(kind)
        {
        }
        Kind kind() const { return m_kind; }

    private:
        Kind m_kind;
    };

    struct RecordingTask {
        QString id;
        std::function<void()> start; // throws AudioRecorderError(startFailed)
        std::function<QUuid()> stop; // throws the file client's errors
    };

    std::function<AudioRecorderPermission()> recordPermission;
    std::function<QCoro::Task<bool>()> requestRecordPermission;
    // A name and a duration in seconds; throws AudioRecorderError(initializeFailed).
    std::function<RecordingTask(QString, double)> recording;

    static AudioRecorderService unimplemented();
    // Installed by the module that builds the live recorder.
    static void setLiveFactory(std::function<AudioRecorderService()> factory);
    static AudioRecorderService live();
};

template <> struct DependencyKey<AudioRecorderService> : ClientDependencyKey<AudioRecorderService> {
    // Its test value is its live value, as with the other file services.
    static AudioRecorderService testValue() { return AudioRecorderService::live(); }
};
