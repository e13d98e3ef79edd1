/*
 * Answers the catalogue's HTTP requests: genre and instrument lists, filtered pages of samples,
 * prompt search and WAV audio. Both search handlers read the JSON body into a SampleFilter while
 * gathering Problems, send the first problem as a 400, and only after that run matches() over
 * samples. The catalogue is one constant instance and is read without a lock, whereas the search
 * cache and the database are shared between requests and are used under the mutex. Audio is
 * addressed by file name alone: the catalogue turns the name into a render request, and the
 * rendered bytes are kept on disk for later requests.
 */
#include "devservice/ServiceImpl.h"

#include "devservice/Crypto.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace devservice {
namespace {

// Any note name with an optional "m": the client also sends majors such as "D#" that are
// none of the 28 named keys.
std::optional<MusicalKey> parseLooseKey(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^([A-G])([#b]?)(m?)$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    // Semitones above C, indexed by letter from A. The pattern admits A to G only, so the index
    // stays within 0 to 6.
    static const int natural[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    int root = natural[match.captured(1).at(0).unicode() - 'A'];
    // A flat adds 11 instead of subtracting 1, so the sum never goes negative before the final %
    // 12: "Cb" is 0 + 11 = 11, and "B#" is 11 + 1 = 12, which wraps to 0.
    if (match.captured(2) == "#")
        root += 1;
    else if (match.captured(2) == "b")
        root += 11;
    return MusicalKey{root % 12, !match.captured(3).isEmpty()};
}

// The range of keys that a sample may be in: from the first entry up to the last, in one mode.
struct KeyWindow {
    MusicalKey lowest;
    // Semitones above the lowest root, inclusive; 0 admits a single root.
    int span = 0;
    bool contains(MusicalKey key) const
    {
        // Adding 12 keeps the remainder non-negative, so a window may wrap past B. With lowest A
        // (9) and span 6, C (0) is at distance 3 and inside, while G (7) is at distance 10 and
        // outside.
        return key.minor == lowest.minor && ((key.root - lowest.root + 12) % 12) <= span;
    }
};

const QStringList kStems{"me", "bc", "bs", "dr", "ff", "fe"};
// The longest prompt the stem search takes, in characters.
constexpr qsizetype kMaxPromptLength = 500;

// The conditions of one search, all of which a sample has to meet. An empty stem, an unset
// optional or an empty genre, instrument or pack list restricts nothing, so each handler fills in
// just the fields its request supports.
struct SampleFilter {
    std::string stem;
    std::optional<KeyWindow> keys;
    std::optional<std::vector<qint64>> progressionDegrees;
    // Looked at only when progressionDegrees is set, as is progressionMinor.
    std::optional<std::vector<qint64>> chordsPerBlock;
    std::optional<bool> progressionMinor;
    std::optional<std::pair<qint64, qint64>> bpmRange;
    std::optional<std::vector<qint64>> drumBpms;
    std::optional<qint64> bpm;
    QStringList genres, instruments, packs;

    bool matches(const CatalogueSample &sample, const Catalogue &catalogue) const
    {
        if (!stem.empty() && sample.stem != stem)
            return false;
        // Drums and fills have no key or chords, so they skip these tests and a search with a key
        // still returns them.
        if (sample.isTonal()) {
            // A tonal sample without a key fails as soon as a key window is set.
            if (keys && !(sample.key && keys->contains(*sample.key)))
                return false;
            if (progressionDegrees) {
                // Widened to qint64 so the two vectors can be compared directly: length and order
                // both have to agree.
                std::vector<qint64> degrees(sample.degrees.begin(), sample.degrees.end());
                if (degrees != *progressionDegrees)
                    return false;
                // Samples hold one chord per bar, so the only list that matches is a one for each
                // degree: four degrees need 1, 1, 1, 1. An empty list restricts nothing.
                if (chordsPerBlock && !chordsPerBlock->empty()
                    && *chordsPerBlock != std::vector<qint64>(sample.degrees.size(), 1))
                    return false;
                if (progressionMinor && sample.key && sample.key->minor != *progressionMinor)
                    return false;
            }
        }
        // One and the same tempo has to pass both tests. A drum sample offered at 100 and 120
        // fails for the range 90 to 110 with the drum list 120, because 100 is not listed and 120
        // is out of range.
        if (bpmRange || drumBpms) {
            bool any = false;
            for (int offered : sample.bpms) {
                const bool inRange = !bpmRange || (offered >= bpmRange->first && offered <= bpmRange->second);
                // The drum list binds stem "dr" alone; other stems, fills included, are judged by
                // the range.
                const bool listed = !drumBpms || sample.stem != "dr"
                                    || std::find(drumBpms->begin(), drumBpms->end(), offered) != drumBpms->end();
                any = any || (inRange && listed);
            }
            if (!any)
                return false;
        }
        // The single tempo is held against the genre's bounds, not the tempos the sample is
        // offered at. A sample whose genre is not found fails.
        if (bpm) {
            const Genre *g = catalogue.genre(sample.genre);
            if (!g || *bpm < g->minBpm || *bpm > g->maxBpm)
                return false;
        }
        if (!genres.isEmpty() && !genres.contains(QString::fromStdString(sample.genre)))
            return false;
        if (!instruments.isEmpty() && !instruments.contains(QString::fromStdString(sample.instrumentId)))
            return false;
        if (!packs.isEmpty() && !packs.contains(QString::fromStdString(sample.packId)))
            return false;
        return true;
    }
};

// An absent parameter gives nothing and records no problem, so callers supply a default with
// value_or. Text that is not an integer, or overflows 64 bits, also gives nothing but records a
// problem, and that makes the caller answer 400 before the default matters.
std::optional<qint64> queryInteger(const httplib::Request &request, const char *name, Problems &problems)
{
    if (!request.has_param(name))
        return std::nullopt;
    bool ok = false;
    const qint64 value = QString::fromStdString(request.get_param_value(name)).toLongLong(&ok);
    if (!ok) {
        problems.add(name, "must be an integer");
        return std::nullopt;
    }
    return value;
}

} // namespace

void Service::Impl::genresInstruments(const httplib::Request &request, httplib::Response &response)
{
    const Language language = requestLanguage(request);
    const Catalogue &catalogue = Catalogue::instance();
    QJsonObject genres;
    for (const Genre &genre : catalogue.genres())
        genres.insert(QString::fromStdString(genre.key), localized(language, genre.nameEn, genre.nameJa));
    // Seeded with empty objects so these three stems appear in the answer even when no instrument
    // belongs to them.
    QJsonObject instruments{{"bs", QJsonObject{}}, {"bc", QJsonObject{}}, {"me", QJsonObject{}}};
    for (const Instrument &instrument : catalogue.instruments()) {
        const QString stem = QString::fromStdString(instrument.stem);
        // value() returns a copy, so the extended group has to be inserted again below or the new
        // entry would be lost.
        QJsonObject group = instruments.value(stem).toObject();
        group.insert(QString::fromStdString(instrument.id), localized(language, instrument.nameEn, instrument.nameJa));
        instruments.insert(stem, group);
    }
    sendJson(response, 200, QJsonObject{{"genres", genres}, {"instruments", instruments}});
}

void Service::Impl::genreGroups(const httplib::Request &, httplib::Response &response)
{
    QJsonArray groups;
    for (const Genre &genre : Catalogue::instance().genres()) {
        QJsonArray bpms, keys;
        for (int bpm : genre.bpms)
            bpms.append(bpm);
        for (const std::string &key : genre.keys)
            keys.append(QString::fromStdString(key));
        groups.append(QJsonObject{{"genre_group", QString::fromStdString(genre.key)},
                                  {"bpms", bpms},
                                  {"keys", keys},
                                  {"min_bpm", genre.minBpm},
                                  {"max_bpm", genre.maxBpm}});
    }
    sendJson(response, 200, QJsonObject{{"genre_groups", groups}});
}

// Lists one page of the samples that match the filter, with facets for the whole result. Matching
// walks the catalogue in its own order, which keeps pages consistent from one request to the next.
void Service::Impl::samples(const httplib::Request &request, httplib::Response &response)
{
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        return sendError(response, 400, "the body must be a JSON object");
    Problems problems;
    SampleFilter filter;
    const auto stem = readString(*body, "stem", {}, problems, true);
    if (stem && !kStems.contains(*stem))
        problems.add("stem", "is not a stem code");
    filter.stem = stem.value_or("").toStdString();

    // An explicit null counts as absent, here and for the progression.
    if (body->contains("key_range") && !body->value("key_range").isNull()) {
        if (!body->value("key_range").isArray()) {
            problems.add("key_range", "must be an array");
        } else {
            std::vector<MusicalKey> entries;
            for (const QJsonValue &entry : body->value("key_range").toArray()) {
                const QJsonObject object = entry.toObject();
                const auto name = readString(object, "key", "key_range", problems, true);
                const auto degrees = readIntegerList(object, "key_degrees", "key_range", problems, true);
                // The name takes precedence; the triad vector is consulted only when the name is
                // absent or cannot be parsed.
                std::optional<MusicalKey> key = name ? parseLooseKey(*name) : std::nullopt;
                if (!key && degrees)
                    key = keyFromTriadVector(*degrees);
                // The general message is added only if nothing has been recorded yet, since just
                // the first problem reaches the client.
                if (key)
                    entries.push_back(*key);
                else if (problems.empty())
                    problems.add("key_range.key", "is not a key");
            }
            // Only the first and last entries shape the window, and the first sets its mode. From
            // A (9) to D (2) the span is (2 - 9 + 12) % 12 = 5. An empty array leaves the keys
            // unrestricted.
            if (!entries.empty())
                filter.keys = KeyWindow{entries.front(), (entries.back().root - entries.front().root + 12) % 12};
        }
    }
    if (body->contains("progression") && !body->value("progression").isNull()) {
        const QJsonObject progression = body->value("progression").toObject();
        const QString path = "progression";
        const auto key = readString(progression, "progression_key", path, problems, true);
        // This value, the progression text and the chord count are read for the problems they may
        // record; the filter does not use them.
        readIntegerList(progression, "progression_key_degrees", path, problems, true);
        readString(progression, "progression", path, problems, true);
        filter.progressionDegrees = readIntegerList(progression, "progression_degrees", path, problems, true);
        filter.chordsPerBlock = readIntegerList(progression, "chords_per_block", path, problems, true);
        readInteger(progression, "chords_count", path, problems, true);
        // Only the mode is taken from the progression's key; its root is not compared. A name that
        // cannot be parsed leaves the mode open.
        if (key) {
            if (const auto parsed = parseLooseKey(*key))
                filter.progressionMinor = parsed->minor;
        }
    }
    const QJsonValue bpm = body->value("bpm");
    // Unlike the key range and the progression, the tempo object is mandatory: a missing or null
    // value is not an object either.
    if (!bpm.isObject()) {
        problems.add("bpm", "is missing");
    } else {
        const auto range = readIntegerList(bpm.toObject(), "bpm_range", "bpm", problems, true);
        // The bounds may come in either order: 120, 90 is stored as 90 to 120.
        if (range && range->size() == 2)
            filter.bpmRange = std::pair{std::min((*range)[0], (*range)[1]), std::max((*range)[0], (*range)[1])};
        else if (range)
            problems.add("bpm.bpm_range", "must hold a lower and an upper bound");
        filter.drumBpms = readIntegerList(bpm.toObject(), "dr_bpms", "bpm", problems, false);
    }
    filter.genres = readStringList(*body, "genres", {}, problems, false).value_or(QStringList{});
    filter.instruments = readStringList(*body, "instruments", {}, problems, false).value_or(QStringList{});
    filter.packs = readStringList(*body, "packs", {}, problems, false).value_or(QStringList{});
    // Pages count from 0: the client's first page of samples is page 0.
    const qint64 page = queryInteger(request, "page", problems).value_or(0);
    const qint64 limit = queryInteger(request, "limit", problems).value_or(20);
    // A limit of at least 1 also keeps the page count below from dividing by zero.
    if (page < 0 || limit < 1 || limit > 100)
        problems.add("page", "page must be at least 0 and limit from 1 to 100");
    if (!problems.empty())
        return sendError(response, 400, problems.first());

    const Catalogue &catalogue = Catalogue::instance();
    const Language language = requestLanguage(request);
    // Pointers into the catalogue's own sample list, which outlives the request, so no sample is
    // copied.
    std::vector<const CatalogueSample *> matches;
    for (const CatalogueSample &sample : catalogue.samples()) {
        if (filter.matches(sample, catalogue))
            matches.push_back(&sample);
    }
    // Facets are gathered from all matches, not just the requested page, and keep the order in
    // which values first occur.
    QStringList genres, instruments, instrumentGroups;
    for (const CatalogueSample *sample : matches) {
        const QString genre = QString::fromStdString(sample->genre);
        if (!genres.contains(genre))
            genres.append(genre);
        const QString instrument = QString::fromStdString(sample->instrumentId);
        if (!instruments.contains(instrument))
            instruments.append(instrument);
        if (const Instrument *i = catalogue.instrument(sample->instrumentId)) {
            const QString group = localized(language, i->groupEn, i->groupJa);
            if (!instrumentGroups.contains(group))
                instrumentGroups.append(group);
        }
    }
    QJsonArray pageSamples;
    // Page 2 with a limit of 20 starts at index 40. A page past the end gives an empty list, with
    // the total still reported.
    const qint64 first = page * limit;
    for (qint64 i = first; i < qint64(matches.size()) && i < first + limit; ++i)
        pageSamples.append(catalogue.sampleJson(*matches[size_t(i)], language, baseUrl()));
    const qint64 total = qint64(matches.size());

    // The first answer to a request is a miss; the same request again is served as a hit.
    const std::string cacheKey = std::string(language == Language::ja ? "ja" : "en") + "|" + std::to_string(page) + "|"
                                 + std::to_string(limit) + "|" + compactJson(*body).toStdString();
    // Only the key is remembered, not the answer, which is computed for hits as well. The
    // insertion fails to add a key that is already there, and that is what marks a hit.
    bool hit = false;
    {
        std::lock_guard lock(mutex);
        hit = !searchCache.insert(cacheKey).second;
    }
    response.set_header("X-Cache-Status", hit ? "HIT" : "MISS");
    // The page count rounds up: 41 matches at 20 a page give (41 + 19) / 20 = 3 pages, and no
    // matches give 0.
    sendJson(
        response, 200,
        QJsonObject{
            {"samples", pageSamples},
            {"pagination",
             QJsonObject{{"total", total}, {"page", page}, {"limit", limit}, {"pages", (total + limit - 1) / limit}}},
            {"facets", QJsonObject{{"genres", QJsonArray::fromStringList(genres)},
                                   {"genre_groups", QJsonArray::fromStringList(genres)},
                                   {"instruments", QJsonArray::fromStringList(instruments)},
                                   {"instrument_groups", QJsonArray::fromStringList(instrumentGroups)}}}});
}

// Searches by prompt: the text index supplies candidates in rank order, and the filter then drops
// those that miss the other conditions.
void Service::Impl::stemSearch(const httplib::Request &request, httplib::Response &response)
{
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        return sendError(response, 400, "the body must be a JSON object");
    Problems problems;
    rejectUnknownKeys(*body, {"query", "top_k", "stem", "bpm", "key_degrees", "progression"}, {}, problems);
    const auto query = readString(*body, "query", {}, problems, true);
    // Every word of the prompt becomes a term of one index query: a long paste would hold the
    // database, and every other request with it, for minutes.
    if (query && query->size() > kMaxPromptLength)
        problems.add("query", QString("must be at most %1 characters").arg(kMaxPromptLength));
    const qint64 topK = readInteger(*body, "top_k", {}, problems, false).value_or(10);
    SampleFilter filter;
    if (const auto stem = readString(*body, "stem", {}, problems, false)) {
        if (!QStringList{"bs", "me", "dr", "bc"}.contains(*stem))
            problems.add("stem", "must be one of bs, me, dr, bc");
        filter.stem = stem->toStdString();
    }
    filter.bpm = readInteger(*body, "bpm", {}, problems, false);
    if (const auto degrees = readIntegerList(*body, "key_degrees", {}, problems, false)) {
        // Adding 9 modulo 12 goes three semitones down, so the window reaches from three below the
        // requested root to three above it, in the same mode. For C (0) it starts at A (9) and
        // ends at D# (3).
        if (const auto key = keyFromTriadVector(*degrees))
            filter.keys = KeyWindow{MusicalKey{(key->root + 9) % 12, key->minor}, 6};
        else
            problems.add("key_degrees", "must be the twelve entries of a key's triad");
    }
    if (body->contains("progression") && !body->value("progression").isNull()) {
        if (!body->value("progression").isObject()) {
            problems.add("progression", "must be an object");
        } else {
            const QJsonObject progression = body->value("progression").toObject();
            rejectUnknownKeys(progression, {"progression_degrees", "chords_per_block"}, "progression", problems);
            filter.progressionDegrees =
                readIntegerList(progression, "progression_degrees", "progression", problems, false);
            filter.chordsPerBlock = readIntegerList(progression, "chords_per_block", "progression", problems, false);
        }
    }
    if (topK < 1 || topK > 100)
        problems.add("top_k", "must be from 1 to 100");
    // The split below dereferences query and relies on a missing one having been recorded as a
    // problem, so this return has to come first.
    if (!problems.empty())
        return sendError(response, 400, problems.first());

    // Words of the prompt, each quoted, so nothing the user types is FTS syntax.
    QStringList terms;
    static const QRegularExpression wordSeparator(QStringLiteral("[^\\p{L}\\p{N}]+"));
    // The trailing star makes each word a prefix, so "beat" also finds "beats". The separator has
    // already removed quotation marks, so a word cannot end its own quoting. "lo-fi" becomes two
    // terms, and since terms are joined with OR, one hit is enough.
    for (const QString &word : query->split(wordSeparator, Qt::SkipEmptyParts))
        terms.append("\"" + word + "\"*");
    const Catalogue &catalogue = Catalogue::instance();
    std::vector<const CatalogueSample *> matches;
    // A prompt without letters or digits yields no terms, skips the index and answers with an
    // empty list.
    if (!terms.isEmpty()) {
        // Held until the last row has been read, because the statement steps through the shared
        // connection.
        std::lock_guard lock(mutex);
        auto rows = db->prepare("SELECT sample_id FROM sample_text WHERE sample_text MATCH ?1 ORDER BY rank");
        rows.bind(1, terms.join(" OR "));
        while (rows.step()) {
            // An indexed id that the catalogue does not know is skipped, and fills are left out
            // whatever the filter says.
            const CatalogueSample *sample = catalogue.sample(rows.text(0).toStdString());
            if (sample && !sample->isFill() && filter.matches(*sample, catalogue))
                matches.push_back(sample);
        }
    }
    const Language language = requestLanguage(request);
    QJsonArray found;
    for (size_t i = 0; i < matches.size() && qint64(i) < topK; ++i)
        found.append(catalogue.sampleJson(*matches[i], language, baseUrl()));
    // The count covers all matches, so it can exceed the number of samples returned, which top_k
    // caps.
    sendJson(response, 200, QJsonObject{{"samples", found}, {"count", qint64(matches.size())}});
}

// Serves one audio file from disk, or renders it on first use. Names the catalogue does not
// recognise get a 404 before the disk is touched.
void Service::Impl::audio(const std::string &fileName, httplib::Response &response)
{
    const std::optional<RenderRequest> render = Catalogue::instance().renderRequestFor(fileName);
    if (!render)
        return sendError(response, 404, "not found");
    // The name has passed the catalogue's pattern, so it is a plain file name.
    const QString path = audioDirectory() + "/" + QString::fromStdString(fileName);
    QFile cached(path);
    std::string bytes;
    if (cached.open(QIODevice::ReadOnly)) {
        bytes = cached.readAll().toStdString();
    } else {
        // Written whole under a temporary name, then renamed: services sharing the folder read
        // a complete file or none, and one rendering the same file meanwhile only replaces it
        // with the same bytes.
        bytes = wavFile(renderAudio(*render));
        // The response uses the bytes in memory, so a folder that cannot be written costs a new
        // render next time but does not fail the request.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes.data(), qint64(bytes.size()));
            file.commit();
        }
    }
    response.status = 200;
    // A file name fixes its render completely, so clients may keep the audio for a year (31536000
    // seconds) without asking again.
    response.set_header("Cache-Control", "public, max-age=31536000, immutable");
    response.set_content(bytes, "audio/wav");
}

} // namespace devservice
