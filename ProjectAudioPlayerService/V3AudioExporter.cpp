/*
 * Gives export errors their text and builds two exporters that do no audio work: one answers with
 * fixed results, the other fails whichever operation is called. An error's text goes into the
 * std::runtime_error base when it is built and is formatted by the same function again on request,
 * so what() and errorDescription() agree as long as the public members are left unchanged.
 */
#include "ProjectAudioPlayerService/V3AudioExporter.h"

#include "Core/Dependencies/Unimplemented.h"

namespace {

QString describe(V3AudioExporterError::Kind kind, const QString &message)
{
    using Kind = V3AudioExporterError::Kind;
    // There is no default case, so a compiler can warn when a new Kind lacks a text. The last two
    // kinds ignore the message.
    switch (kind) {
    case Kind::renderFailed: return QStringLiteral("Render failed: ") + message;
    case Kind::exportFailed: return QStringLiteral("Export failed: ") + message;
    case Kind::zipFailed: return QStringLiteral("ZIP creation failed: ") + message;
    case Kind::noComposition: return QStringLiteral("No composition data available");
    case Kind::noAudioFiles: return QStringLiteral("No audio files found for export");
    }
    return {};
}

V3StemsExportResult placeholderStems(const QString &path)
{
    // The sample count matches the single key, so both ways of billing come to 1.
    return {QUrl::fromLocalFile(path),
            1,
            {V3DownloadChargeKey{QStringLiteral("test-track"), QStringLiteral("test-sample")}}};
}

} // namespace

V3AudioExporterError::V3AudioExporterError(Kind kind, const QString &message)
    : std::runtime_error(describe(kind, message).toStdString())
    , kind(kind)
    , message(message)
{
}

QString V3AudioExporterError::errorDescription() const
{
    return describe(kind, message);
}

V3AudioExporter V3AudioExporter::placeholder()
{
    // Designated initializers must follow the members' declaration order. The full mix takes its
    // extension from the format: wav gives /tmp/test.wav.
    return {
        .exportFullMix = [](V3Project, bool, AudioExportFormat format) -> QCoro::Task<QUrl> {
            co_return QUrl::fromLocalFile(QStringLiteral("/tmp/test.") + rawValue(format));
        },
        .exportStems = [](V3Project, AudioExportFormat) -> QCoro::Task<V3StemsExportResult> {
            co_return placeholderStems(QStringLiteral("/tmp/test.zip"));
        },
        .exportSampleStems = [](V3Project, AudioExportFormat) -> QCoro::Task<V3StemsExportResult> {
            co_return placeholderStems(QStringLiteral("/tmp/test_sample_stems.zip"));
        },
        .exportSingleTrackWAV = [](V3Project, QString) -> QCoro::Task<QUrl> {
            co_return QUrl::fromLocalFile(QStringLiteral("/tmp/test_track.wav"));
        },
    };
}

V3AudioExporter V3AudioExporter::unimplemented()
{
    // The leading :: is needed: inside this class the plain name finds the member function, which
    // hides the free template.
    return {
        .exportFullMix = ::unimplemented<decltype(exportFullMix)>("V3AudioExporter.exportFullMix"),
        .exportStems = ::unimplemented<decltype(exportStems)>("V3AudioExporter.exportStems"),
        .exportSampleStems = ::unimplemented<decltype(exportSampleStems)>("V3AudioExporter.exportSampleStems"),
        .exportSingleTrackWAV = ::unimplemented<decltype(exportSingleTrackWAV)>("V3AudioExporter.exportSingleTrackWAV"),
    };
}
