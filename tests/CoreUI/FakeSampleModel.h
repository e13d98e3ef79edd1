/*
 * Both ways of asking for samples, the callbacks of `cache` and the overridden fetchSamples(), end
 * in serve(), which records the request, waits and then cuts one page out of a numbered catalogue.
 * Tests steer it through the public fields before a call and read `fetches` and `stops`
 * afterwards. Preview state is two optional ids: a start fills loadingId, finishPreparing() moves
 * it to previewingId, a stop clears both, and each of these steps emits samplePreviewChanged().
 */
#pragma once

// The owner's model for tests of the sample widgets: a catalogue of `total` samples per
// stem, served page by page after a delay, a prompt search answering two samples, and
// previews that are prepared until finishPreparing().

#include "Core/Entity/RawValue.h"
#include "Core/ProjectState/SampleSelectable.h"
#include "Core/Task/Cancellation.h"

#include <QObject>

#include <chrono>
#include <stdexcept>

namespace FakeSamples {
using namespace std::chrono_literals;

inline V3Sample sample(const QString &id, const QString &instrument = QStringLiteral("Piano"),
                       QMap<QString, QString> genres = {{QStringLiteral("funk"), QStringLiteral("Funk")}})
{
    V3Sample s;
    s.id = id;
    s.instrumentName = instrument;
    s.genres = std::move(genres);
    return s;
}

struct Fetch {
    V3Stem stem;
    std::optional<QStringList> genres;
    std::optional<QStringList> instruments;
    qint64 page;
    qint64 size;
};

class FakeModel : public QObject, public SampleSelectable {
    Q_OBJECT
public:
    PromptCacheManager cache;
    QList<Fetch> fetches;
    int total = 25;
    std::chrono::milliseconds delay = 20ms;
    // Each call to serve() takes the first entry, so {50ms, 5ms} makes the second page arrive
    // before the first. Once the list is empty, `delay` applies again.
    QList<std::chrono::milliseconds> delays; // per call, before `delay`
    bool fails = false;
    QStringList tags{QStringLiteral("Piano"), QStringLiteral("Soul"), QStringLiteral("Bright")};
    bool placeholders = false;
    std::optional<QString> loadingId;
    std::optional<QString> previewingId;
    int stops = 0;

    FakeModel()
    {
        cache.fetchSamples = [this](V3Stem stem, std::optional<QStringList> g, std::optional<QStringList> i,
                                    std::optional<qint64> p, std::optional<qint64> n,
                                    CancellationToken t) { return serve(stem, g, i, p, n, t); };
        // Uses `delay` alone: `delays`, `fails` and `fetches` play no part in a prompt search.
        // After the sleep only r is needed, which the coroutine keeps as its own copy.
        cache.searchStemsByQuery = [this](V3StemSearchQueryRequest r,
                                          CancellationToken t) -> QCoro::Task<QList<V3Sample>> {
            co_await cancellableSleep(delay, t);
            co_return QList<V3Sample>{sample(r.query + "-a", "Strings"), sample(r.query + "-b", "Strings")};
        };
        cache.getTagsForStem = [this](V3Stem) { return tags; };
        cache.getProjectContext = [] { return PromptCacheManager::ProjectContext{ScaleKey::cMajor, 120, {}}; };
    }

    QCoro::Task<QList<V3Sample>> serve(V3Stem stem, std::optional<QStringList> genres,
                                       std::optional<QStringList> instruments, std::optional<qint64> page,
                                       std::optional<qint64> size, CancellationToken token)
    {
        const qint64 p = page.value_or(0);
        const qint64 n = size.value_or(20);
        // Recorded before the first co_await, so a test sees the request without waiting for the
        // answer. A missing page or size is stored as the default used, 0 or 20.
        fetches.append({stem, genres, instruments, p, n});
        const auto wait = delays.isEmpty() ? delay : delays.takeFirst();
        // Read before the sleep: changing `fails` while a call waits affects later calls only.
        const bool failing = fails;
        const QString prefix = rawValue(stem) + (genres || instruments ? "-tagged-" : "-");
        co_await cancellableSleep(wait, token);
        if (failing)
            throw std::runtime_error("fetch failed");
        QList<V3Sample> out;
        // With total 25 and size 20, page 0 gives samples 0 to 19, page 1 gives 20 to 24, and page
        // 2 starts at 40 and comes back empty. Genres repeat every four samples, so number 21 gets
        // g1.
        for (qint64 k = p * n; k < std::min<qint64>(total, (p + 1) * n); ++k)
            out.append(sample(prefix + QString::number(k), "Piano",
                              {{"g" + QString::number(k % 4), "Genre" + QString::number(k % 4)}}));
        co_return out;
    }

    QCoro::Task<QList<V3Sample>> fetchSamples(V3Stem stem, std::optional<QStringList> genres,
                                              std::optional<QStringList> instruments, std::optional<qint64> page,
                                              std::optional<qint64> size, CancellationToken token) override
    {
        return serve(stem, genres, instruments, page, size, token);
    }
    QStringList tagsForStem(const QStringList &names, V3Stem) const override
    {
        QStringList ids;
        for (const QString &n : names)
            ids.append(n.toLower());
        return ids;
    }
    QStringList searchTags(V3Stem) const override { return tags; }
    bool usesPlaceholderTags(V3Stem) const override { return placeholders; }
    void startSamplePreview(const V3Sample &s) override
    {
        // Both ids change before the signal, so a listener never finds the old sample still
        // previewing.
        previewingId.reset();
        loadingId = s.id;
        emit samplePreviewChanged();
    }
    void stopSamplePreview() override
    {
        ++stops;
        previewingId.reset();
        loadingId.reset();
        emit samplePreviewChanged();
    }
    // An empty optional equals no id, so this is false for any sample while nothing plays.
    bool isPreviewing(const V3Sample &s) const override { return previewingId == s.id; }
    bool isLoadingSample(const V3Sample &s) const override { return loadingId == s.id; }
    PromptCacheManager &promptCacheManager() override { return cache; }

    Q_INVOKABLE void finishPreparing()
    {
        // With nothing loading this copies an empty id, which also ends a running preview.
        previewingId = loadingId;
        loadingId.reset();
        emit samplePreviewChanged();
    }

signals:
    void samplePreviewChanged();
};

} // namespace FakeSamples
