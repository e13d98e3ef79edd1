/*
 * Suspends an engine's device once its output is quiet and resumes it on demand, using two timers.
 * idle() tries to suspend at once and otherwise leaves m_check polling; wake() cancels that poll,
 * resumes the device and starts m_watch, which runs until the device is found idle or lost.
 */
#include "Core/Audio/DeviceIdler.h"

#include "AudioGraph/AudioError.h"
#include "Core/Audio/AudioSessionCoordinator.h"

DeviceIdler::DeviceIdler(AudioGraph::Engine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    AudioSessionCoordinator::installDeviceLog();
    m_check.setInterval(100);
    connect(&m_check, &QTimer::timeout, this, &DeviceIdler::suspendIfQuiet);
    m_watch.setInterval(kWatchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &DeviceIdler::watch);
}

void DeviceIdler::idle()
{
    if (m_engine.isInManualRenderingMode())
        return; // offline, the caller pulls
    suspendIfQuiet();
    if (!m_engine.isDeviceSuspended())
        m_check.start();
}

void DeviceIdler::wake()
{
    m_check.stop();
    try {
        m_engine.resumeDevice();
    } catch (const AudioGraph::NoAudioOutputError &) {
        AudioSessionCoordinator::shared().outputUnavailable(false);
        throw;
    }
    if (m_engine.isDevicePulling() && !m_engine.isInManualRenderingMode()) {
        AudioSessionCoordinator::shared().outputAvailable();
        m_watch.start();
    }
}

void DeviceIdler::suspendIfQuiet()
{
    // A device that does not pull (its output went away) renders nothing that could still ring.
    if (m_engine.isDevicePulling() && m_engine.silentFrames() < kQuietFrames)
        return;
    // Reached at 11025 silent frames (44100 / 4), while 11024 on a pulling device keeps the poll
    // going.
    m_check.stop();
    m_engine.suspendDevice();
}

void DeviceIdler::watch()
{
    switch (m_engine.checkDevice()) {
    case AudioGraph::DeviceHealth::Pulling:
    case AudioGraph::DeviceHealth::Recovering: return;
    case AudioGraph::DeviceHealth::Idle: m_watch.stop(); return;
    case AudioGraph::DeviceHealth::Lost:
        // Both timers stop before the listeners are told, so a wake() made from a callback keeps
        // the watch it starts.
        m_watch.stop();
        m_check.stop();
        AudioSessionCoordinator::shared().outputUnavailable(true);
        return;
    }
}
