/*
 * Builds a new audio graph for each call, plays its inputs together and pulls their sum offline
 * into one file. The plain path joins its sources in a single mixer; the project path sends vocals
 * and music through two submixers into a FinalMixer. Both load and wire the players first, then
 * switch the engine to manual rendering, start it and start the players, and only then pull frames
 * through ExportRender. The longest input sets the length of the result. Neither coroutine awaits
 * anything, so the work is done in one stretch without yielding to an event loop.
 */
#include "ProjectAudioPlayerService/AudioFileMixHelper.h"

#include "AudioGraph/AudioFile.h"
#include "AudioGraph/Engine.h"
#include "AudioGraph/FilePlayer.h"
#include "AudioGraph/Mixer.h"
#include "Core/Audio/FinalMixer.h"
#include "Core/Audio/VocalNode.h"
#include "Core/Dependencies/Unimplemented.h"
#include "ProjectAudioPlayerService/ExportFiles.h"
#include "ProjectAudioPlayerService/ExportNaming.h"
#include "ProjectAudioPlayerService/ExportRender.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>
#include <vector>

using namespace AudioGraph;

namespace {

// Gives the exception its what() text. The switch has no default, so the empty string is reached
// only by a value outside the enumerators.
const char *describe(AudioFileMixError::Kind kind)
{
    switch (kind) {
    case AudioFileMixError::Kind::notFoundAudioTrackURL: return "notFoundAudioTrackURL";
    case AudioFileMixError::Kind::failedCreatingExporter: return "failedCreatingExporter";
    case AudioFileMixError::Kind::notFoundSourceFile: return "notFoundSourceFile";
    case AudioFileMixError::Kind::failedManualRendering: return "failedManualRendering";
    }
    return "";
}

QCoro::Task<QUrl> combine(QList<QUrl> sources, QUrl output, AudioExportFormat type)
{
    Engine engine;
    auto mixer = std::make_shared<Mixer>(1.0f);
    std::vector<std::shared_ptr<FilePlayer>> players;
    int64_t length = 0;
    for (const QUrl &source : sources) {
        // Decoded here instead of by path in the player, so that the frame count is known before
        // the source joins the graph. A source with no frames fails the whole mix; it is not
        // skipped.
        auto audio = decodeAudioFile(QFile::encodeName(source.toLocalFile()).toStdString());
        if (audio->frameLength() == 0)
            throw AudioFileMixError(AudioFileMixError::Kind::notFoundAudioTrackURL);
        auto player = std::make_shared<FilePlayer>();
        player->load(audio);
        mixer->addInput(player);
        players.push_back(player);
        // Sources of 48000 and 96000 frames give an output of 96000 frames, whatever their order.
        length = std::max(length, audio->frameLength());
    }
    engine.setOutput(mixer);
    engine.enableManualRenderingMode(4096);
    engine.start();
    for (const auto &player : players)
        player->playFile();
    ExportRender::writeRenderedFile(engine, length, output.toLocalFile(), type);
    engine.stop();
    co_return output;
}

// The arguments are taken by value so that the coroutine frame owns them. Errors from the render
// itself pass through as they are, after the new folder has been removed.
QCoro::Task<QUrl> exportMix(FileClient fileClient, QList<VocalPlayerResource> vocals, QList<QUrl> music,
                            AudioFileMixMasterExportType type, std::optional<MasterEffect> master, QString fileName)
{
    Engine engine;
    auto musicMixer = std::make_shared<Mixer>(1.0f);
    auto vocalMixer = std::make_shared<Mixer>(1.0f);
    auto mainMixer = std::make_shared<Mixer>(1.0f);
    mainMixer->addInput(musicMixer);
    mainMixer->addInput(vocalMixer);
    FinalMixer finalMixer(mainMixer);
    engine.setOutput(finalMixer.fader());

    std::vector<std::shared_ptr<FilePlayer>> players;
    std::vector<std::unique_ptr<VocalNode>> vocalNodes;
    // -1 means that no file was opened. A file without frames raises it to 0 and so passes the
    // check below, while empty vocal and music lists leave it at -1 and throw notFoundSourceFile.
    int64_t length = -1;
    // Shared by vocals and music so that both count towards the length and both end up in the list
    // of players to start and stop.
    auto open = [&](const QUrl &url) {
        auto player = std::make_shared<FilePlayer>();
        player->load(QFile::encodeName(url.toLocalFile()).toStdString());
        length = std::max(length, player->buffer()->frameLength());
        players.push_back(player);
        return player;
    };
    for (const VocalPlayerResource &vocal : vocals) {
        auto player = open(vocal.fileURL);
        auto node = std::make_unique<VocalNode>(vocal, player);
        if (vocal.selectedArtistEffect)
            node->apply(vocal.selectedArtistEffect->effect());
        player->setVolume(vocal.volume);
        vocalMixer->addInput(node->reverbDryWetMixer);
        // The mixer is given only the last node of the chain, so the VocalNode objects are kept
        // here until the render is over.
        vocalNodes.push_back(std::move(node));
    }
    for (const QUrl &url : music)
        musicMixer->addInput(open(url));
    if (master)
        finalMixer.apply(*master);
    if (length < 0)
        throw AudioFileMixError(AudioFileMixError::Kind::notFoundSourceFile);

    engine.enableManualRenderingMode(4096);
    engine.start();
    for (const auto &player : players)
        player->playFile();

    const auto format = type == AudioFileMixMasterExportType::m4a ? AudioExportFormat::m4a : AudioExportFormat::wav;
    // The folder is made only after the inputs are loaded and the engine runs, so a failure up to
    // this point leaves nothing on disk.
    const QString folder =
        ExportFiles::makeUniqueFolder(fileClient.temporaryDirectory().toLocalFile(), QStringLiteral("mix-"));
    // The project's name may hold separators: "a/b" exported as zip gives "a_b.wav" here, as every
    // type but m4a is written as wav.
    const QString path = QDir(folder).filePath(sanitizeFileName(fileName) + QStringLiteral(".") + rawValue(format));
    try {
        ExportRender::writeRenderedFile(engine, length, path, format);
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    for (const auto &player : players)
        player->stop();
    engine.stop();
    co_return QUrl::fromLocalFile(path);
}

} // namespace

AudioFileMixError::AudioFileMixError(Kind kind)
    : std::runtime_error(describe(kind))
    , kind(kind)
{
}

AudioFileMixHelper AudioFileMixHelper::live()
{
    // The file client is looked up once, when the helper is made; the export closure keeps its own
    // copy.
    return live(Dependencies::current().get<FileClient>());
}

AudioFileMixHelper AudioFileMixHelper::live(FileClient fileClient)
{
    return {
        .combineAudioFiles = [](QList<QUrl> sources, QUrl output,
                                AudioExportFormat type) { return combine(sources, output, type); },
        .exportProjectPlayerAudio =
            [fileClient](QList<VocalPlayerResource> vocals, QList<QUrl> music, AudioFileMixMasterExportType type,
                         std::optional<MasterEffect> master,
                         QString fileName) { return exportMix(fileClient, vocals, music, type, master, fileName); },
    };
}

AudioFileMixHelper AudioFileMixHelper::unimplemented()
{
    return {
        .combineAudioFiles = ::unimplemented<decltype(combineAudioFiles)>("AudioFileMixHelper.combineAudioFiles"),
        .exportProjectPlayerAudio =
            ::unimplemented<decltype(exportProjectPlayerAudio)>("AudioFileMixHelper.exportProjectPlayerAudio"),
    };
}
