#pragma once

#include "PlaybackTestSupport.h"

#include "AudioGraph/CompletionDispatcher.h"
#include "AudioPlayerServiceLive/AudioPlayerServiceLive.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <functional>

namespace PlaybackTest {

// The live player on an offline engine: the test pulls the output in 20 ms steps and between steps
// delivers the completions of the step, then lets the event loop (completions, tempo drain) and one
// monitoring pass run, as the live loop does.
struct OfflinePlayer {
    static constexpr int kStep = 882; // 20 ms
    int step = kStep;                 // frames per pull, as a device's block

    std::shared_ptr<RenderClock> clock = std::make_shared<RenderClock>();
    LocalFiles files;
    std::unique_ptr<AudioPlayerServiceLive> service;
    std::shared_ptr<PCMBuffer> capture = std::make_shared<PCMBuffer>(2, int64_t(kSampleRate * 40));

    // realTime: the null device pulls at real-time pace on the monotonic clock instead, in blocks of
    // `deviceBlockFrames`.
    void make(bool realTime = false, int deviceBlockFrames = 512)
    {
        AudioPlayerServiceLive::Options options;
        options.engine.device = DeviceKind::Null;
        options.engine.nullDeviceBlockFrames = deviceBlockFrames;
        if (!realTime)
            options.engine.clock = clock;
        options.manualRendering = !realTime;
        service = std::make_unique<AudioPlayerServiceLive>(files.source(), options);
    }

    void load(const V3Project &project) { QCoro::waitFor(service->load(project, false)); }

    int64_t frames() const { return capture->frameLength(); }
    double seconds() const { return double(frames()) / kSampleRate; }

    // Renders until the capture holds `untilSeconds` of output.
    void renderUntil(double untilSeconds)
    {
        PCMBuffer chunk(2, kMaxFrames);
        while (seconds() < untilSeconds) {
            pullInto(service->engine(), step, chunk, *capture, *clock);
            // Completions of this pull reach the sequencer before the next pull, however busy the
            // machine: offline, the pulls come far faster than any block's margin in real time.
            CompletionDispatcher::shared().flush();
            QCoreApplication::processEvents();
            if (auto *sequencer = service->sequencer())
                sequencer->advanceBlockIfNeeded(sequencer->playbackGeneration(), false);
        }
    }
};

} // namespace PlaybackTest
