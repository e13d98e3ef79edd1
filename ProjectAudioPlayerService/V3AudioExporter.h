#pragma once

// Exports a project as audio: a full mix, a stems archive, a sample-stems
// archive or one track. Every returned file is new and belongs to the caller.

#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/Dependencies/Dependencies.h"
#include "Core/Entity/RawValue.h"
#include "Core/Error/UserText.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <stdexcept>

enum class AudioExportFormat { m4a, wav };

template <> struct RawValues<AudioExportFormat> {
    static constexpr std::array cases{std::pair{AudioExportFormat::m4a, "m4a"},
                                      std::pair{AudioExportFormat::wav, "wav"}};
};

inline size_t qHash(AudioExportFormat format, size_t seed = 0) noexcept
{
    return qHash(rawValue(format), seed);
}

struct V3StemsExportResult {
    QUrl url;
    int billableSamples = 1;
    V3DownloadChargeKeySet billableKeys;

    bool operator==(const V3StemsExportResult &) const = default;
};

class V3AudioExporterError : public std::runtime_error, public UserFacingError {
public:
    enum class Kind { renderFailed, exportFailed, zipFailed, noComposition, noAudioFiles };

    static V3AudioExporterError renderFailed(const QString &message) { return {Kind::renderFailed, message}; }
    static V3AudioExporterError exportFailed(const QString &message) { return {Kind::exportFailed, message}; }
    static V3AudioExporterError zipFailed(const QString &message) { return {Kind::zipFailed, message}; }
    static V3AudioExporterError noComposition() { return {Kind::noComposition, {}}; }
    static V3AudioExporterError noAudioFiles() { return {Kind::noAudioFiles, {}}; }

    Kind kind;
    QString message; // the payload of renderFailed, exportFailed and zipFailed

    QString errorDescription() const;
    QString userText() const override { return errorDescription(); }

private:
    V3AudioExporterError(Kind kind, const QString &message);
};

struct V3AudioExporter {
    std::function<QCoro::Task<QUrl>(V3Project project, bool mastered, AudioExportFormat format)> exportFullMix;
    std::function<QCoro::Task<V3StemsExportResult>(V3Project project, AudioExportFormat format)> exportStems;
    std::function<QCoro::Task<V3StemsExportResult>(V3Project project, AudioExportFormat format)> exportSampleStems;
    std::function<QCoro::Task<QUrl>(V3Project project, QString trackId)> exportSingleTrackWAV;

    // The exporter of the process: one shared session, made on first use.
    static V3AudioExporter live();
    // Fixed placeholder results; no audio work and nothing written.
    static V3AudioExporter placeholder();
    // Every operation fails with "Unimplemented: 'V3AudioExporter.<operation>'".
    static V3AudioExporter unimplemented();
};

template <> struct DependencyKey<V3AudioExporter> {
    using Value = V3AudioExporter;
    static V3AudioExporter liveValue() { return V3AudioExporter::live(); }
    static V3AudioExporter testValue() { return V3AudioExporter::placeholder(); }
};
