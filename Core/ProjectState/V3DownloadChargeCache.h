#pragma once

#include "Core/API/Entity/V3DownloadChargeKey.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "Core/Task/MainThread.h"

#include <QMap>

#include <optional>

// The download units already charged while one project is open, so that the
// same material downloaded again costs nothing more. Grows only; lives and
// dies with the project state; never stored. Main thread only.
class V3DownloadChargeCache {
public:
    // The set recorded for the kind; empty when none.
    V3DownloadChargeKeySet chargedKeys(V3VorlDownloadKind kind) const { return m_chargedKeys.value(kind); }
    void recordCharge(const V3DownloadChargeKeySet &keys, V3VorlDownloadKind kind)
    {
        MELVARON_ASSERT_MAIN_THREAD();
        m_chargedKeys[kind].unite(keys);
    }

    // The units of the last charged full mix.
    const std::optional<V3DownloadChargeKeySet> &fullMixFingerprint() const { return m_fullMixFingerprint; }
    // False without a fingerprint, also for an empty set.
    bool isFullMixFingerprintEqual(const V3DownloadChargeKeySet &keys) const
    {
        return m_fullMixFingerprint && *m_fullMixFingerprint == keys;
    }
    void setFullMixFingerprint(const V3DownloadChargeKeySet &keys)
    {
        MELVARON_ASSERT_MAIN_THREAD();
        m_fullMixFingerprint = keys;
    }

private:
    QMap<V3VorlDownloadKind, V3DownloadChargeKeySet> m_chargedKeys;
    std::optional<V3DownloadChargeKeySet> m_fullMixFingerprint;
};
