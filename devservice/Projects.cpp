/*
 * Checks, generates and stores song projects. The generating requests, createProject and
 * updateProject, answer with a document and do not touch the database; the others work on rows of
 * the projects table that belong to the signed-in account. A body passes validateProject, is
 * reduced to the known keys by storedDocument and is saved as JSON text, and on the way out
 * projectBody adds id and times and points audio addresses at the current server. Writes run under
 * the mutex in a transaction and are guarded by a revision tag that the client sends back in
 * If-Match.
 */
#include "devservice/ServiceImpl.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <set>

namespace devservice {
namespace {

const QStringList kStemCodes{"me", "bc", "bs", "dr", "ff", "fe"};
// storedDocument copies from this list, leaving out id and the two times, which have columns of
// their own. A key that is not listed here is dropped on saving without an error.
const QStringList kProjectKeys{
    "id", "name", "key", "bpm", "track_data", "composition", "composition_for_extension", "created_at", "updated_at"};

// Path "project.track_data", key "tracks" and index 0 give "project.track_data.tracks[0]".
QString indexed(const QString &path, const QString &key, qsizetype index)
{
    return path + "." + key + "[" + QString::number(index) + "]";
}

void validateEffects(const QJsonValue &value, const QString &path, Problems &problems)
{
    if (!value.isArray()) {
        problems.add(path, "must be an array of effects");
        return;
    }
    const QJsonArray effects = value.toArray();
    for (qsizetype i = 0; i < effects.size(); ++i) {
        const QString at = path + "[" + QString::number(i) + "]";
        // An element that is not an object turns into an empty one, so it is reported through its
        // missing id, name and value.
        const QJsonObject effect = effects.at(i).toObject();
        readString(effect, "id", at, problems, true);
        readString(effect, "name", at, problems, true);
        if (!effect.value("value").isDouble())
            problems.add(at + ".value", "must be a number");
    }
}

// Checks one sample of a track and adds a problem for each faulty field. Keys it does not know are
// accepted, and the contents of fills are not looked into.
void validateSample(const QJsonValue &value, const QString &path, Problems &problems)
{
    if (!value.isObject()) {
        problems.add(path, "must be an object");
        return;
    }
    const QJsonObject sample = value.toObject();
    for (const char *key : {"id", "name", "stem_name", "pack_id", "pack_name", "chord_id", "instrument_id",
                            "instrument_name", "phrase_id"})
        readString(sample, key, path, problems, true);
    const auto stem = readString(sample, "stem_id", path, problems, true);
    if (stem && !kStemCodes.contains(*stem))
        problems.add(path + ".stem_id", "is not a stem code");
    readStringList(sample, "paths", path, problems, true);
    readInteger(sample, "original_bpm", path, problems, true);
    readIntegerList(sample, "bpm_range", path, problems, true);
    // These four may hold null, but the key must be there.
    for (const char *key : {"outro_path", "chord_progression", "bpms", "fills"}) {
        if (!sample.contains(key))
            problems.add(path + "." + key, "is missing");
    }
    const QJsonValue genres = sample.value("genres");
    if (!genres.isObject()) {
        problems.add(path + ".genres", "must be an object of strings");
    } else {
        for (const QJsonValue &name : genres.toObject()) {
            if (!name.isString()) {
                problems.add(path + ".genres", "must be an object of strings");
                // One message for the field is enough, however many genre names are wrong.
                break;
            }
        }
    }
}

// trackSamples must already hold the ids of the project's tracks, so the tracks have to be
// validated first. An absent or null composition is accepted without a problem.
void validateComposition(const QJsonValue &value, const QString &path, const QMap<QString, qsizetype> &trackSamples,
                         Problems &problems)
{
    if (value.isUndefined() || value.isNull())
        return;
    if (!value.isObject()) {
        problems.add(path, "must be an object");
        return;
    }
    const QJsonObject composition = value.toObject();
    for (auto it = composition.begin(); it != composition.end(); ++it) {
        const QString at = path + "." + it.key();
        // Checking goes on after an unknown id, so faults in its blocks are reported in the same
        // answer.
        if (!trackSamples.contains(it.key()))
            problems.add(at, "is not the id of a track of the project");
        if (!it.value().isArray()) {
            problems.add(at, "must be an array of blocks");
            continue;
        }
        const QJsonArray blocks = it.value().toArray();
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const QString blockPath = at + "[" + QString::number(i) + "]";
            // As with effects, a block that is not an object reads as empty and is reported as
            // missing strength, sample_index and effects.
            const QJsonObject block = blocks.at(i).toObject();
            const auto strength = readInteger(block, "strength", blockPath, problems, true);
            const auto index = readInteger(block, "sample_index", blockPath, problems, true);
            if (strength && (*strength < -1 || *strength > 2))
                problems.add(blockPath + ".strength", "must be from -1 to 2");
            // A generated arrangement may point past a short sample list (such blocks play
            // nothing), so only a negative index is wrong.
            if (index && *index < 0)
                problems.add(blockPath + ".sample_index", "must not be negative");
            if (!block.contains("effects"))
                problems.add(blockPath + ".effects", "is missing");
            else
                validateEffects(block.value("effects"), blockPath + ".effects", problems);
        }
    }
}

// The id 3f2a9c1e-77b0-... at revision 4 gives "3f2a9c1e-r4". The double quotes belong to the tag,
// so If-Match must contain them too.
QString etagFor(const QString &id, qint64 revision)
{
    return "\"" + id.left(8) + "-r" + QString::number(revision) + "\"";
}

// Null values are left out as well, so an optional part sent as null is stored as if it had not
// been sent.
QJsonObject storedDocument(const QJsonObject &project)
{
    QJsonObject document;
    for (const QString &key : kProjectKeys) {
        if (key != "id" && key != "created_at" && key != "updated_at" && project.contains(key)
            && !project.value(key).isNull())
            document.insert(key, project.value(key));
    }
    return document;
}

struct StoredProject {
    QString id;
    QJsonObject document;
    qint64 revision = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
};

// The account's project unless it was deleted: a deleted one is not found.
std::optional<StoredProject> loadProject(Database &db, const QString &id, qint64 accountId)
{
    // The account is part of the condition, so a project of another account looks the same as one
    // that does not exist.
    auto row = db.prepare("SELECT id, document, revision, created_at, updated_at FROM projects "
                          "WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL");
    row.bind(1, id).bind(2, accountId);
    if (!row.step())
        return std::nullopt;
    StoredProject project;
    project.id = row.text(0);
    // Stored text that does not parse as an object gives an empty document; the project is still
    // found, with its id, revision and times.
    project.document = parseObject(row.text(1).toStdString()).value_or(QJsonObject{});
    project.revision = row.integer(2);
    project.createdAt = row.integer(3);
    project.updatedAt = row.integer(4);
    return project;
}

// Audio addresses are adapted when a project is read, because those in the stored document may
// name the port of an earlier run. The stored text itself stays as it was saved.
QJsonObject projectBody(const StoredProject &project, const QString &baseUrl)
{
    QJsonObject document = rebaseAudioUrls(project.document, baseUrl);
    document.insert("id", project.id);
    document.insert("created_at", isoDate(project.createdAt));
    document.insert("updated_at", isoDate(project.updatedAt));
    return QJsonObject{{"project", document}};
}

void sendProject(httplib::Response &response, int status, const StoredProject &project, const QString &baseUrl)
{
    response.set_header("ETag", etagFor(project.id, project.revision).toStdString());
    sendJson(response, status, projectBody(project, baseUrl));
}

// An absent flag means false, and a value other than the exact words "true" and "false" is a
// problem. The result is empty only together with a problem, so callers test problems before they
// dereference it.
std::optional<bool> queryFlag(const httplib::Request &request, const char *name, Problems &problems)
{
    if (!request.has_param(name))
        return false;
    const std::string value = request.get_param_value(name);
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    problems.add(name, "must be true or false");
    return std::nullopt;
}

// A body that carries a project to store; what is wrong is keyed under "project".
std::optional<QJsonObject> readProjectRequest(const httplib::Request &request, Problems &problems)
{
    // The body is empty only when a problem was added. An object without "project" passes an
    // undefined value on to validateProject, which reports it as not being an object.
    std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        problems.add("project", "the body must be a JSON object");
    else
        validateProject(body->value("project"), "project", problems);
    return body;
}

// Counts in how many samples each genre key occurs. The map sorts its keys, so the separate order
// list remembers which genre came first, and the strict comparison lets that one win a tie: counts
// of 2, 2 and 1 in order of appearance pick the first. A project without genres gives an empty
// string.
QString primaryGenre(const QJsonObject &document)
{
    QMap<QString, int> counts;
    QStringList order;
    for (const QJsonValue &track : document.value("track_data").toObject().value("tracks").toArray()) {
        for (const QJsonValue &sample : track.toObject().value("samples").toArray()) {
            for (const QString &genre : sample.toObject().value("genres").toObject().keys()) {
                if (!counts.contains(genre))
                    order.append(genre);
                counts[genre] += 1;
            }
        }
    }
    QString best;
    for (const QString &genre : order) {
        if (best.isEmpty() || counts[genre] > counts[best])
            best = genre;
    }
    return best;
}

QJsonValue rebaseSample(const QJsonValue &value, const QString &baseUrl)
{
    // Matches the loopback address with a port of any number of digits. Only this leading part is
    // replaced, and an address on another host stays unchanged.
    static const QRegularExpression ownAudio(QStringLiteral("^http://127\\.0\\.0\\.1:[0-9]+/audio/"));
    if (!value.isObject())
        return value;
    QJsonObject sample = value.toObject();
    const auto rebase = [&](const QJsonValue &path) -> QJsonValue {
        if (!path.isString())
            return path;
        QString text = path.toString();
        text.replace(ownAudio, baseUrl + "/audio/");
        return text;
    };
    if (sample.value("paths").isArray()) {
        QJsonArray paths;
        for (const QJsonValue &path : sample.value("paths").toArray())
            paths.append(rebase(path));
        sample.insert("paths", paths);
    }
    // A null outro_path is not a string, so rebase hands it back as it is and the key stays
    // present, as validateSample requires.
    if (sample.contains("outro_path"))
        sample.insert("outro_path", rebase(sample.value("outro_path")));
    if (sample.value("fills").isArray()) {
        QJsonArray fills;
        // Fills have the form of samples, so the function calls itself for them and reaches fills
        // inside fills too.
        for (const QJsonValue &fill : sample.value("fills").toArray())
            fills.append(rebaseSample(fill, baseUrl));
        sample.insert("fills", fills);
    }
    return sample;
}

// The blocks of one track of a song of `n` blocks: an intro, a first part, a
// lifted middle, a second part and an ending.
QJsonArray arrangedBlocks(const std::string &stem, int n, qsizetype sampleCount)
{
    QJsonArray blocks;
    // Intro and ending cover two blocks at each end and exist only in songs of more than 4 blocks.
    // They are tested before the lifted middle, so they win where the ranges overlap. For n = 8
    // the lifted blocks are 3 to 6 and the ending is 6 and 7, which gives "dr" the strengths -1,
    // 0, 0, 1, 1, 1, 0, -1 and "bs" -1, -1, 0, 1, 1, 1, 0, -1.
    const int middle = n / 2;
    for (int i = 0; i < n; ++i) {
        const bool intro = i < 2 && n > 4;
        const bool lifted = i >= middle - 1 && i <= middle + 2;
        const bool ending = i >= n - 2 && n > 4;
        int strength = 0;
        if (stem == "dr")
            strength = intro ? (i == 0 ? -1 : 0) : (ending ? (i == n - 1 ? -1 : 0) : (lifted || i % 2 ? 1 : 0));
        else if (stem == "bs")
            strength = intro ? -1 : (ending ? (i == n - 1 ? -1 : 0) : (lifted ? 1 : 0));
        else if (stem == "bc")
            strength = lifted ? 1 : 0;
        else
            strength = intro || ending ? -1 : (lifted ? 1 : (i % 4 < 2 ? 0 : -1));
        // The middle changes to the second sample where there is one; with a single sample the
        // index stays 0 and remains in range.
        const int index = lifted && sampleCount > 1 ? 1 : 0;
        blocks.append(QJsonObject{{"strength", strength}, {"sample_index", index}, {"effects", QJsonArray{}}});
    }
    return blocks;
}

// The number of blocks of a song of about three minutes at `bpm`.
int songBlocks(qint64 bpm)
{
    // A beat lasts 60 / bpm seconds, so at 120 a block takes kBeatsPerBlock times half a second.
    // The lower bound of 1 keeps the division valid for a tempo of zero or less, and the result is
    // at least one block.
    const double blockSeconds = kBeatsPerBlock * 60.0 / double(std::max<qint64>(bpm, 1));
    return std::max(1, int(std::lround(180.0 / blockSeconds)));
}

} // namespace

// Checks a whole project and reports the faults it finds together, with prefix as the start of
// each path. It returns nothing; the project may be used when problems has stayed empty.
void validateProject(const QJsonValue &value, const QString &prefix, Problems &problems)
{
    if (!value.isObject()) {
        problems.add(prefix, "must be an object");
        return;
    }
    const QJsonObject project = value.toObject();
    const auto name = readString(project, "name", prefix, problems, true);
    // A missing name was reported by readString, so this adds a message only for a name made up of
    // spaces.
    if (name && name->trimmed().isEmpty())
        problems.add(prefix + ".name", "must not be blank");
    readString(project, "key", prefix, problems, true);
    const auto bpm = readInteger(project, "bpm", prefix, problems, true);
    if (bpm && (*bpm < 10 || *bpm > 300))
        problems.add(prefix + ".bpm", "must be from 10 to 300");

    // Filled while the tracks are read and then used to check that compositions refer to existing
    // tracks, which is why the compositions come last.
    QMap<QString, qsizetype> trackSamples;
    const QJsonValue trackData = project.value("track_data");
    if (!trackData.isObject() || !trackData.toObject().value("tracks").isArray()) {
        problems.add(prefix + ".track_data.tracks", "is missing");
    } else {
        const QJsonArray tracks = trackData.toObject().value("tracks").toArray();
        const QString tracksPath = prefix + ".track_data";
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            const QString at = indexed(tracksPath, "tracks", i);
            if (!tracks.at(i).isObject()) {
                problems.add(at, "must be an object");
                continue;
            }
            const QJsonObject track = tracks.at(i).toObject();
            const auto id = readString(track, "id", at, problems, true);
            const auto stem = readString(track, "stem", at, problems, true);
            if (stem && !kStemCodes.contains(*stem))
                problems.add(at + ".stem", "is not a stem code");
            readString(track, "stem_name", at, problems, true);
            if (!track.value("volume").isDouble())
                problems.add(at + ".volume", "must be a number");
            if (track.contains("effects") && !track.value("effects").isNull())
                validateEffects(track.value("effects"), at + ".effects", problems);
            if (!track.value("samples").isArray()) {
                problems.add(at + ".samples", "must be an array of samples");
                // The track is not entered in trackSamples in this case, so a composition that
                // uses its id gets a problem too.
                continue;
            }
            const QJsonArray samples = track.value("samples").toArray();
            for (qsizetype s = 0; s < samples.size(); ++s)
                validateSample(samples.at(s), indexed(at, "samples", s), problems);
            if (id) {
                // Track ids are the keys of the composition, so two tracks with one id could not
                // have separate blocks.
                if (trackSamples.contains(*id))
                    problems.add(at + ".id", "is used by another track");
                trackSamples.insert(*id, samples.size());
            }
        }
    }
    validateComposition(project.value("composition"), prefix + ".composition", trackSamples, problems);
    validateComposition(project.value("composition_for_extension"), prefix + ".composition_for_extension", trackSamples,
                        problems);
}

QJsonObject rebaseAudioUrls(const QJsonObject &project, const QString &baseUrl)
{
    // QJsonObject and QJsonArray have value semantics: changing a nested object means taking it
    // out, editing the copy and inserting it again at each level. The caller's project is not
    // altered.
    QJsonObject result = project;
    QJsonObject trackData = result.value("track_data").toObject();
    QJsonArray tracks;
    for (const QJsonValue &trackValue : trackData.value("tracks").toArray()) {
        QJsonObject track = trackValue.toObject();
        QJsonArray samples;
        for (const QJsonValue &sample : track.value("samples").toArray())
            samples.append(rebaseSample(sample, baseUrl));
        track.insert("samples", samples);
        tracks.append(track);
    }
    trackData.insert("tracks", tracks);
    result.insert("track_data", trackData);
    return result;
}

// Takes a validated project and returns it with a new arrangement over its tracks. Tracks with the
// stems ff and fe are kept as they are but get no entry in the composition. The given project is a
// copy, so the caller's object stays as it was.
QJsonObject generatedSong(QJsonObject project, Language language, const QString &baseUrl)
{
    const Catalogue &catalogue = Catalogue::instance();
    const qint64 bpm = project.value("bpm").toInteger();
    const int n = songBlocks(bpm);
    QJsonObject trackData = project.value("track_data").toObject();
    QJsonArray tracks;
    QJsonObject composition;
    for (const QJsonValue &value : trackData.value("tracks").toArray()) {
        QJsonObject track = value.toObject();
        const std::string stem = track.value("stem").toString().toStdString();
        QJsonArray samples = track.value("samples").toArray();
        if (stem != "ff" && stem != "fe") {
            // A thin track gets candidates of its stem from the pack (drums: the genre) of its sample.
            const CatalogueSample *own =
                samples.isEmpty() ? nullptr
                                  : catalogue.sample(samples.first().toObject().value("id").toString().toStdString());
            // Holds the ids already on the track, so that a catalogue sample is not added twice.
            std::set<std::string> present;
            for (const QJsonValue &sample : samples)
                present.insert(sample.toObject().value("id").toString().toStdString());
            // True only for a track with exactly one sample that the catalogue knows: own is null
            // for an empty track or a foreign sample. Such a track grows to at most three samples,
            // in catalogue order, and may stay at one when nothing fits.
            if (own && samples.size() < 2) {
                for (const CatalogueSample &candidate : catalogue.samples()) {
                    if (samples.size() >= 3)
                        break;
                    if (candidate.stem != stem || candidate.genre != own->genre || present.count(candidate.id))
                        continue;
                    // Tonal samples must come from the same pack so that key and chords agree.
                    // Others have no such tie and are matched by tempo instead.
                    if (candidate.isTonal() ? candidate.packId != own->packId
                                            : candidate.originalBpm != own->originalBpm)
                        continue;
                    samples.append(catalogue.sampleJson(candidate, language, baseUrl));
                    present.insert(candidate.id);
                }
            }
            track.insert("samples", samples);
            // Comes after the additions, because arrangedBlocks needs the final number of samples
            // to decide whether the middle can use a second one.
            composition.insert(track.value("id").toString(), arrangedBlocks(stem, n, samples.size()));
        }
        tracks.append(track);
    }
    trackData.insert("tracks", tracks);
    project.insert("track_data", trackData);
    project.insert("composition", composition);
    // The result carries a single arrangement, the one just made; an extension sent by the client
    // is not passed on.
    project.remove("composition_for_extension");
    return rebaseAudioUrls(project, baseUrl);
}

// Builds a random project: it picks a genre, then one pack of that genre for the tonal tracks,
// then samples for four tracks. The genre names must exist in the catalogue, which createProject
// checks beforehand, because the lookup below is dereferenced directly.
QJsonObject composeProject(const QStringList &genres, std::optional<qint64> packPoolSize,
                           const QStringList &excludedPacks, Language language, const QString &baseUrl)
{
    const Catalogue &catalogue = Catalogue::instance();
    QRandomGenerator *random = QRandomGenerator::global();
    // Gives an index from 0 to count - 1, so count must be at least 1.
    const auto pick = [&](qsizetype count) { return qsizetype(random->bounded(int(count))); };

    QStringList candidates = genres;
    if (candidates.isEmpty()) {
        for (const Genre &genre : catalogue.genres())
            candidates.append(QString::fromStdString(genre.key));
    }
    const Genre &genre = *catalogue.genre(candidates.at(pick(candidates.size())).toStdString());

    // A pack holds tonal samples that share key and progression; excluded packs are skipped
    // unless that leaves none.
    std::vector<int> packs;
    // Packs are numbered from 1, with one pack for each pairing of a progression and a key.
    const int packCount = int(genre.progressions.size() * genre.keys.size());
    for (int pack = 1; pack <= packCount; ++pack) {
        const QString packId = QString::fromStdString(genre.key) + "-pack-" + QString::number(pack);
        // Keys run fastest: with 4 keys, packs 1 to 4 belong to c01 and pack 5 gives (5 - 1) / 4 +
        // 1 = 2, so c02. An exclusion for that pack of a genre "x" is written "x-pack-5:c02" and
        // has to match in full.
        const QString chordId = "c" + QString::asprintf("%02d", (pack - 1) / int(genre.keys.size()) + 1);
        if (!excludedPacks.contains(packId + ":" + chordId))
            packs.push_back(pack);
    }
    if (packs.empty()) {
        for (int pack = 1; pack <= packCount; ++pack)
            packs.push_back(pack);
    }
    const int pack = packs[size_t(pick(qsizetype(packs.size())))];
    // Samples for each track: 2 when the request gives no size, and a request for 9 is cut to 4.
    const int perTrack = int(std::clamp<qint64>(packPoolSize.value_or(2), 1, 4));

    // Points at a tonal sample of the chosen pack and supplies the project's key and tempo. Which
    // one does not matter for the key, as the pack shares it. The catalogue must hold at least one
    // for the pack, since the pointer is used right after the loop.
    const CatalogueSample *reference = nullptr;
    std::map<std::string, std::vector<const CatalogueSample *>> byStem;
    for (const CatalogueSample &sample : catalogue.samples()) {
        if (sample.genre != genre.key || sample.isFill())
            continue;
        if (sample.isTonal() && sample.packNumber == pack) {
            byStem[sample.stem].push_back(&sample);
            reference = &sample;
        } else if (sample.stem == "dr") {
            // Drums belong to no pack here: the genre's drum samples are all candidates, whatever
            // their tempo, and are ordered by tempo further down.
            byStem["dr"].push_back(&sample);
        }
    }
    const int bpm = reference->originalBpm;
    const std::string key = keyName(*reference->key);

    QJsonArray tracks;
    QJsonObject composition;
    const int n = songBlocks(bpm);
    for (const std::string stem : {"bc", "bs", "me", "dr"}) {
        std::vector<const CatalogueSample *> choice = byStem[stem];
        // A Fisher-Yates shuffle from the end: with 4 candidates i runs through 4, 3 and 2, and
        // each time the last open place is swapped with a random one up to and including itself.
        for (size_t i = choice.size(); i > 1; --i)
            std::swap(choice[i - 1], choice[size_t(pick(qsizetype(i)))]);
        // The partition follows the shuffle and is stable, so drums of the right tempo move to the
        // front but keep their random order. Others are used only when too few of those exist.
        if (stem == "dr") {
            // Drums play at the project's tempo among those they are offered in.
            std::stable_partition(choice.begin(), choice.end(),
                                  [&](const CatalogueSample *s) { return s->originalBpm == bpm; });
        }
        // The minimum keeps resize from growing the list, which would fill it with null pointers.
        choice.resize(std::min(choice.size(), size_t(perTrack)));
        QJsonArray samples;
        for (const CatalogueSample *sample : choice)
            samples.append(catalogue.sampleJson(*sample, language, baseUrl));
        // The same id goes into the track and serves as its key in the composition, as
        // validateComposition expects.
        const QString trackId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        tracks.append(QJsonObject{{"id", trackId},
                                  {"stem", QString::fromStdString(stem)},
                                  {"stem_name", stemName(stem, language)},
                                  {"samples", samples},
                                  {"volume", stem == "dr" ? 0.8 : 0.75}});

        composition.insert(trackId, arrangedBlocks(stem, n, samples.size()));
    }
    return QJsonObject{{"name", localized(language, "My Project", "マイプロジェクト")},
                       {"key", QString::fromStdString(key)},
                       {"bpm", bpm},
                       {"track_data", QJsonObject{{"tracks", tracks}}},
                       {"composition", composition}};
}

// Answers with a newly composed project that has no id and is not stored; the client keeps it by
// sending it to saveProject. Problems come back as a single line of text with status 400, whereas
// the storing requests answer 422 with the full list.
void Service::Impl::createProject(const httplib::Request &request, httplib::Response &response)
{
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        return sendError(response, 400, "the body must be a JSON object");
    Problems problems;
    const QStringList genres = readStringList(*body, "genres", {}, problems, false).value_or(QStringList{});
    const auto pool = readInteger(*body, "pack_pool_size", {}, problems, false);
    const QStringList excluded = readStringList(*body, "excluded_packs", {}, problems, false).value_or(QStringList{});
    if (genres.size() > 5)
        problems.add("genres", "must hold at most 5 genres");
    for (const QString &genre : genres) {
        if (!Catalogue::instance().genre(genre.toStdString()))
            problems.add("genres", "holds an unknown genre: " + genre);
    }
    if (pool && *pool < 1)
        problems.add("pack_pool_size", "must be positive");
    if (!problems.empty())
        return sendError(response, 400, problems.first());
    sendJson(response, 200,
             QJsonObject{{"project", composeProject(genres, pool, excluded, requestLanguage(request), baseUrl())}});
}

// Returns the sent project with a generated arrangement and leaves the database alone.
// storedDocument comes first, so id, times and unknown keys are gone from the result.
void Service::Impl::updateProject(const httplib::Request &request, httplib::Response &response)
{
    const std::optional<QJsonObject> body = parseObject(request.body);
    if (!body)
        return sendError(response, 400, "the body must be a JSON object");
    Problems problems;
    validateProject(body->value("project"), "project", problems);
    if (!problems.empty())
        return sendError(response, 400, problems.first());
    sendJson(response, 200,
             QJsonObject{{"project", generatedSong(storedDocument(body->value("project").toObject()),
                                                   requestLanguage(request), baseUrl())}});
}

// Answers with one page of summaries, not whole projects. The query parameters are checked
// together before the lock is taken, so a request with several faults learns of them at once.
void Service::Impl::listProjects(const httplib::Request &request, httplib::Response &response, const SignedInUser &user)
{
    Problems problems;
    qint64 page = 1, limit = 20;
    if (request.has_param("page")) {
        bool ok = false;
        page = QString::fromStdString(request.get_param_value("page")).toLongLong(&ok);
        if (!ok || page < 1)
            problems.add("page", "must be a positive integer");
    }
    if (request.has_param("limit")) {
        bool ok = false;
        limit = QString::fromStdString(request.get_param_value("limit")).toLongLong(&ok);
        if (!ok || limit < 1 || limit > 100)
            problems.add("limit", "must be from 1 to 100");
    }
    // Column and direction come from these fixed texts only, never from the request.
    // Times are whole seconds: saves within one second keep the order they were made in.
    const char *column = "updated_at";
    // saveProject and replaceProject give a row the highest number so far plus one, so this orders
    // changes even within the same second.
    const char *tieBreak = "change_order";
    if (request.has_param("sort_by")) {
        const std::string sortBy = request.get_param_value("sort_by");
        if (sortBy == "created_at") {
            column = "created_at";
            tieBreak = "rowid";
        } else if (sortBy == "name") {
            column = "name COLLATE NOCASE";
            tieBreak = "id";
        } else if (sortBy != "updated_at") {
            problems.add("sort_by", "must be created_at, updated_at or name");
        }
    }
    const char *direction = "DESC";
    if (request.has_param("sort_order")) {
        const std::string order = request.get_param_value("sort_order");
        if (order == "asc")
            direction = "ASC";
        else if (order != "desc")
            problems.add("sort_order", "must be asc or desc");
    }
    std::optional<qint64> updatedSince;
    if (request.has_param("updated_since")) {
        updatedSince = parseIsoDate(QString::fromStdString(request.get_param_value("updated_since")));
        if (!updatedSince)
            problems.add("updated_since", "must be a date-time such as 2024-05-01T12:00:00Z");
    }
    if (!problems.empty())
        return sendJson(response, 422, problems.errorsBody());

    std::lock_guard lock(mutex);
    // Parameter 2 is used twice in the condition: bound to null it switches the time filter off,
    // otherwise it keeps projects changed at or after that second. The row query repeats the
    // condition so that total and pages describe the same set.
    auto count = db->prepare("SELECT COUNT(*) FROM projects WHERE account_id = ?1 AND deleted_at IS NULL "
                             "AND (?2 IS NULL OR updated_at >= ?2)");
    count.bind(1, user.accountId);
    if (updatedSince)
        count.bind(2, *updatedSince);
    else
        count.bindNull(2);
    const qint64 total = count.step() ? count.integer(0) : 0;

    // The closing id makes the order complete, so that rows with equal values do not trade places
    // between two pages.
    const std::string sql =
        std::string("SELECT id, document, revision, created_at, updated_at, name FROM projects "
                    "WHERE account_id = ?1 AND deleted_at IS NULL AND (?2 IS NULL OR updated_at >= ?2) "
                    "ORDER BY ")
        + column + " " + direction + ", " + tieBreak + " " + direction + ", id " + direction + " LIMIT ?3 OFFSET ?4";
    auto rows = db->prepare(sql.c_str());
    rows.bind(1, user.accountId);
    if (updatedSince)
        rows.bind(2, *updatedSince);
    else
        rows.bindNull(2);
    // Pages count from 1: page 3 with a limit of 20 skips 40 rows.
    rows.bind(3, limit).bind(4, (page - 1) * limit);
    QJsonArray summaries;
    while (rows.step()) {
        const QJsonObject document = parseObject(rows.text(1).toStdString()).value_or(QJsonObject{});
        const QJsonArray tracks = document.value("track_data").toObject().value("tracks").toArray();
        qint64 samples = 0;
        for (const QJsonValue &track : tracks)
            samples += track.toObject().value("samples").toArray().size();
        QJsonObject summary{{"id", rows.text(0)},
                            {"name", rows.text(5)},
                            {"version", etagFor(rows.text(0), rows.integer(2))},
                            {"key", document.value("key").toString()},
                            {"bpm", qint64(document.value("bpm").toDouble())},
                            {"track_count", qint64(tracks.size())},
                            {"sample_count", samples},
                            {"has_composition", !document.value("composition").toObject().isEmpty()},
                            {"created_at", isoDate(rows.integer(3))},
                            {"updated_at", isoDate(rows.integer(4))}};
        const QString genre = primaryGenre(document);
        if (!genre.isEmpty())
            summary.insert("primary_genre", genre);
        summaries.append(summary);
    }
    // The page count rounds up: 41 projects at 20 a page give (41 + 19) / 20 = 3, and no projects
    // give 0 pages.
    sendJson(
        response, 200,
        QJsonObject{
            {"projects", summaries},
            {"pagination",
             QJsonObject{{"total", total}, {"page", page}, {"limit", limit}, {"pages", (total + limit - 1) / limit}}}});
}

// Stores a new project at revision 1. Under the lock it looks for an earlier save with the same
// key, then tests the project limit, then inserts; the key comes first so that a repeated save is
// recognised even when the account is full.
void Service::Impl::saveProject(const httplib::Request &request, httplib::Response &response, const SignedInUser &user)
{
    Problems problems;
    const std::optional<QJsonObject> body = readProjectRequest(request, problems);
    if (!problems.empty())
        return sendJson(response, 422, problems.errorsBody());

    const std::string key = request.get_header_value("Idempotency-Key");
    std::lock_guard lock(mutex);
    Database::Transaction transaction(*db);
    // The key is optional. The left join keeps the save_keys row when its project was removed for
    // good, and p.id is then null; that case and a set deleted_at both answer 410, while a project
    // still there answers 409.
    if (!key.empty()) {
        auto seen = db->prepare("SELECT s.project_id, p.deleted_at IS NOT NULL OR p.id IS NULL FROM save_keys s "
                                "LEFT JOIN projects p ON p.id = s.project_id WHERE s.account_id = ?1 AND s.key = ?2");
        seen.bind(1, user.accountId).bind(2, key);
        if (seen.step()) {
            if (seen.integer(1) != 0)
                return sendError(response, 410, "The project saved under this key has been deleted.");
            return sendError(response, 409, "This save duplicates one already made.");
        }
    }
    auto count = db->prepare("SELECT COUNT(*) FROM projects WHERE account_id = ?1 AND deleted_at IS NULL");
    count.bind(1, user.accountId);
    const qint64 current = count.step() ? count.integer(0) : 0;
    // Deleted projects are not counted, so deleting one makes room. With a limit of 3, the fourth
    // save is refused because current is already 3.
    if (current >= limits.projects) {
        return sendJson(response, 402,
                        QJsonObject{{"error_code", "PROJECT_LIMIT_REACHED"},
                                    {"current", current},
                                    {"limit", limits.projects},
                                    {"billing_source", "none"}});
    }
    StoredProject project;
    project.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    project.document = storedDocument(body->value("project").toObject());
    project.revision = 1;
    project.createdAt = project.updatedAt = nowSeconds();
    db->prepare("INSERT INTO projects(id, account_id, name, document, revision, created_at, updated_at, change_order) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, (SELECT COALESCE(MAX(change_order), 0) + 1 FROM projects))")
        .bind(1, project.id)
        .bind(2, user.accountId)
        .bind(3, project.document.value("name").toString())
        .bind(4, QString::fromUtf8(compactJson(project.document)))
        .bind(5, project.revision)
        .bind(6, project.createdAt)
        .bind(7, project.updatedAt)
        .run();
    // Written in the transaction that inserts the project, so that the key and the project it
    // stands for are committed together.
    if (!key.empty()) {
        db->prepare("INSERT INTO save_keys(account_id, key, project_id) VALUES (?1, ?2, ?3)")
            .bind(1, user.accountId)
            .bind(2, key)
            .bind(3, project.id)
            .run();
    }
    transaction.commit();
    sendProject(response, 201, project, baseUrl());
}

void Service::Impl::getProject(const std::string &id, httplib::Response &response, const SignedInUser &user)
{
    std::lock_guard lock(mutex);
    const std::optional<StoredProject> project = loadProject(*db, QString::fromStdString(id), user.accountId);
    if (!project)
        return sendError(response, 404, "Project not found");
    sendProject(response, 200, *project, baseUrl());
}

// Overwrites the document of an existing project, provided that the client has seen its latest
// revision or sets force. Loading, comparing and updating happen under one lock, so the revision
// cannot be changed through this mutex between the comparison and the write.
void Service::Impl::replaceProject(const std::string &id, const httplib::Request &request, httplib::Response &response,
                                   const SignedInUser &user)
{
    Problems problems;
    const std::optional<bool> force = queryFlag(request, "force", problems);
    const std::optional<QJsonObject> body = readProjectRequest(request, problems);
    if (!problems.empty())
        return sendJson(response, 422, problems.errorsBody());

    std::lock_guard lock(mutex);
    Database::Transaction transaction(*db);
    std::optional<StoredProject> project = loadProject(*db, QString::fromStdString(id), user.accountId);
    if (!project)
        return sendError(response, 404, "Project not found");
    // The tag is compared as an opaque text, exactly as it was handed out.
    const std::string ifMatch = request.get_header_value("If-Match");
    // A missing If-Match reads as an empty string, which does not equal a tag, so it is refused
    // unless force is set. The 409 answer carries the current project and its ETag, which the
    // client can use to merge and try again.
    if (!*force && ifMatch != etagFor(project->id, project->revision).toStdString())
        return sendProject(response, 409, *project, baseUrl());

    project->document = storedDocument(body->value("project").toObject());
    project->revision += 1;
    // If the clock was set back, the old time is kept, so updated_at does not move backwards.
    project->updatedAt = std::max(nowSeconds(), project->updatedAt);
    db->prepare("UPDATE projects SET name = ?1, document = ?2, revision = ?3, updated_at = ?4, "
                "change_order = (SELECT COALESCE(MAX(change_order), 0) + 1 FROM projects) WHERE id = ?5")
        .bind(1, project->document.value("name").toString())
        .bind(2, QString::fromUtf8(compactJson(project->document)))
        .bind(3, project->revision)
        .bind(4, project->updatedAt)
        .bind(5, project->id)
        .run();
    transaction.commit();
    sendProject(response, 200, *project, baseUrl());
}

// Removes the row when permanent is set and otherwise just fills deleted_at, after which
// loadProject and the listing pass over it. In both cases the save_keys row stays, so repeating
// the original save with its key is answered with 410. The tag is checked as in replaceProject.
void Service::Impl::deleteProject(const std::string &id, const httplib::Request &request, httplib::Response &response,
                                  const SignedInUser &user)
{
    Problems problems;
    const std::optional<bool> permanent = queryFlag(request, "permanent", problems);
    const std::optional<bool> force = queryFlag(request, "force", problems);
    if (!problems.empty())
        return sendJson(response, 422, problems.errorsBody());

    std::lock_guard lock(mutex);
    Database::Transaction transaction(*db);
    const std::optional<StoredProject> project = loadProject(*db, QString::fromStdString(id), user.accountId);
    if (!project)
        return sendError(response, 404, "Project not found");
    const std::string ifMatch = request.get_header_value("If-Match");
    if (!*force && ifMatch != etagFor(project->id, project->revision).toStdString())
        return sendProject(response, 409, *project, baseUrl());
    if (*permanent)
        db->prepare("DELETE FROM projects WHERE id = ?1").bind(1, project->id).run();
    else
        db->prepare("UPDATE projects SET deleted_at = ?1 WHERE id = ?2")
            .bind(1, nowSeconds())
            .bind(2, project->id)
            .run();
    transaction.commit();
    // Success has no body, so unlike the other writes it returns no project and no ETag.
    response.status = 204;
}

} // namespace devservice
