#include "Core/Audio/DeviceIdler.h"

DeviceIdler::DeviceIdler(AudioGraph::Engine &engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    m_check.setInterval(100);
    connect(&m_check, &QTimer::timeout, this, &DeviceIdler::suspendIfQuiet);
}

void DeviceIdler::idle()
{
    if (m_engine.isInManualRenderingMode())
        return;   // offline, the caller pulls
    suspendIfQuiet();
    if (!m_engine.isDeviceSuspended())
        m_check.start();
}

void DeviceIdler::wake()
{
    m_check.stop();
    m_engine.resumeDevice();
}

void DeviceIdler::suspendIfQuiet()
{
    if (m_engine.isRunning() && m_engine.silentFrames() < kQuietFrames)
        return;
    m_check.stop();
    m_engine.suspendDevice();
}
