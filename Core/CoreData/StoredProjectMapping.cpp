/*
 * Writes a project as rows of nested tables and reads it back. populateEntity() inserts a whole
 * new set of rows, while updateEntity() compares the stored rows with the new value, updates those
 * that match, inserts the others and deletes what is left over. Matching goes by id for tracks and
 * samples, by name for effects and by key and index for composition blocks. readProject() rebuilds
 * the value and leaves out incomplete tracks and samples. Every statement goes through Sql, which
 * throws on failure; no transaction is begun here, so the caller must hold one around a write.
 */
#include "Core/CoreData/StoredProjectMapping.h"

#include "Core/API/Entity/EntityJson.h"
#include "Core/CoreData/LocalStore.h"
#include "Core/Json/StrictJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QVariant>

namespace StoredProjectMapping {

namespace {

using Strength = V3CompositionEntry::Strength;

QVariant text(const QString &s)
{
    return s;
}
QVariant optionalText(const std::optional<QString> &s)
{
    // A null QVariant of type QString is bound as SQL NULL, which keeps none apart from an empty
    // string. readText() makes the same distinction on the way back.
    return s ? QVariant(*s) : QVariant(QMetaType(QMetaType::QString));
}
// Lists are kept as compact JSON text.
QString arrayText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}
QVariant integers(const QList<qint64> &list)
{
    return arrayText(Json::toArray(list));
}
QVariant optionalIntegers(const std::optional<QList<qint64>> &list)
{
    // None is stored as NULL and an empty list as "[]", so readIntegers() can tell the two apart.
    return list ? integers(*list) : QVariant(QMetaType(QMetaType::QString));
}
QVariant strings(const QStringList &list)
{
    return arrayText(QJsonArray::fromStringList(list));
}
// What the service sent that the domain value cannot type, as compact JSON; none when nothing.
QVariant untypedText(const QJsonObject &untyped)
{
    if (untyped.isEmpty())
        return QVariant(QMetaType(QMetaType::QString));
    return QString::fromUtf8(QJsonDocument(untyped).toJson(QJsonDocument::Compact));
}
QJsonObject readUntyped(const QVariant &text)
{
    // NULL becomes empty text, which does not parse and gives an empty object. Rows from before
    // the untyped_json column was added therefore read as having nothing untyped.
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}
QVariant now()
{
    // UTC in ISO form with milliseconds, the format in which LocalStore::selectEntities() parses
    // both dates.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
QString uuidText(const QUuid &id)
{
    // The one text form of ids in the database; lookups by project id compare against exactly this
    // text.
    return id.toString(QUuid::WithoutBraces);
}

QJsonArray arrayOf(const QVariant &text)
{
    // Text that does not parse, or is not an array, gives an empty array and no error.
    return QJsonDocument::fromJson(text.toString().toUtf8()).array();
}
std::optional<QString> readText(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}
std::optional<QList<qint64>> readIntegers(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    QList<qint64> result;
    // An element that is not a whole number becomes 0 and is not skipped, so the other elements
    // keep their index.
    for (const QJsonValue &e : arrayOf(v))
        result.append(e.toInteger());
    return result;
}
QStringList readStrings(const QVariant &v)
{
    QStringList result;
    for (const QJsonValue &e : arrayOf(v))
        result.append(e.toString());
    return result;
}

// Fills are samples themselves, but they are kept as JSON inside the row of their sample. An
// update therefore replaces the whole list, without matching by id.
QVariant fillsOf(const V3Sample &sample)
{
    if (!sample.fills)
        return QVariant(QMetaType(QMetaType::QString));
    return arrayText(EntityJson::array(*sample.fills));
}

std::optional<QList<V3Sample>> readFills(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    try {
        QList<V3Sample> fills;
        for (const QJsonValue &e : arrayOf(v))
            fills.append(V3Sample::fromJson(Json::Reader(e.toObject())));
        return fills;
    } catch (const std::exception &) {
        // One fill that cannot be read gives up the whole list, but the sample that owns it is
        // still loaded.
        return std::nullopt;
    }
}

// The order must match sampleColumns and the UPDATE in updateSamples(), since values are bound by
// position. The id has to stay first, because the update drops it with mid(1).
QVariantList sampleValues(const V3Sample &s)
{
    const auto genres = V3JSONCoding::encode(s.genres);
    return {text(s.id),
            text(s.name),
            rawValue(s.stemId),
            text(s.stemName),
            text(s.packId),
            text(s.packName),
            text(s.chordId),
            text(s.instrumentId),
            text(s.instrumentName),
            text(s.phraseId),
            strings(s.paths),
            genres ? QVariant(*genres) : QVariant(QMetaType(QMetaType::QByteArray)),
            s.originalBpm,
            integers(s.bpmRange),
            optionalText(s.outroPath),
            optionalIntegers(s.bpms),
            fillsOf(s),
            untypedText(s.untypedJson)};
}

// The order serves both the INSERT in insertChords() and the UPDATE in updateSamples(); in each,
// the row number is added at the end the statement needs.
QVariantList chordValues(const V3ChordProgression &c)
{
    return {c.key.name(), optionalText(c.keyId), text(c.progression), optionalIntegers(c.keyDegrees),
            optionalIntegers(c.progressionDegrees)};
}

// readSamples() puts pk in front and reads by number, so id is column 1, phrase_id 10 and
// untyped_json 18. A new column means changes to this list, sampleValues(), the placeholders in
// insertSample(), the UPDATE and the reader.
const QString sampleColumns = QStringLiteral(
    "id, name, stem_id, stem_name, pack_id, pack_name, chord_id, instrument_id, instrument_name, phrase_id,"
    " paths, genres, original_bpm, bpm_range, outro_path, bpms, fills, untyped_json");

void insertChords(Sql &sql, qint64 sampleRow, const V3ChordProgression &c)
{
    sql.insert(QStringLiteral("INSERT INTO chord_progression (sample_pk, key, key_id, progression, key_degrees,"
                              " progression_degrees) VALUES (?, ?, ?, ?, ?, ?)"),
               QVariantList{sampleRow} + chordValues(c));
}

void insertSample(Sql &sql, qint64 trackRow, qsizetype position, const V3Sample &s)
{
    // The 20 placeholders are track_pk, position and the 18 values of sampleValues(). The new pk
    // is needed at once as the owner of the chord row.
    const qint64 row =
        sql.insert(QStringLiteral("INSERT INTO sample (track_pk, position, ") + sampleColumns
                       + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   QVariantList{trackRow, position} + sampleValues(s));
    if (s.chordProgression)
        insertChords(sql, row, *s.chordProgression);
}

// Serves both effect tables. Table and column names cannot be bound as values, so they are pasted
// into the SQL and must be fixed names from this code, never data.
template <typename Effect> qint64 insertEffect(Sql &sql, const QString &table, const QString &owner, qint64 ownerRow,
                                               qsizetype position, const Effect &effect)
{
    return sql.insert(
        QStringLiteral("INSERT INTO %1 (%2, position, name, value) VALUES (?, ?, ?, ?)").arg(table, owner),
        {ownerRow, position, effect.name, effect.value});
}

template <typename Effect>
void insertEffects(Sql &sql, const QString &table, const QString &owner, qint64 ownerRow, const QList<Effect> &effects)
{
    for (qsizetype i = 0; i < effects.size(); ++i)
        insertEffect(sql, table, owner, ownerRow, i, effects[i]);
}

// The track goes in before its samples and effects because they refer to its pk. Positions are the
// list indexes, and reading sorts by them.
void insertTrack(Sql &sql, qint64 trackDataRow, qsizetype position, const V3Track &t)
{
    const qint64 row =
        sql.insert(QStringLiteral("INSERT INTO track (track_data_pk, position, id, stem, stem_name,"
                                  " volume, outro_enabled, untyped_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {trackDataRow, position, t.id, rawValue(t.stem), t.stemName, t.volume, t.outroEnabled,
                    untypedText(t.untypedJson)});
    for (qsizetype i = 0; i < t.samples.size(); ++i)
        insertSample(sql, row, i, t.samples[i]);
    // No list and an empty list both leave no rows, so both read back as no effects.
    if (t.effects)
        insertEffects(sql, QStringLiteral("track_effect"), QStringLiteral("track_pk"), row, *t.effects);
}

// The key of the composition map goes into composition_type and the place in its list into
// order_index. Together with `extension` these find the block again; the generated id takes no
// part in matching.
qint64 insertEntry(Sql &sql, qint64 projectRow, int extension, const QString &trackId, qsizetype index,
                   const V3CompositionEntry &block)
{
    const qint64 row = sql.insert(QStringLiteral("INSERT INTO composition_entry (project_pk, extension, id,"
                                                 " composition_type, order_index, strength, sample_index)"
                                                 " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                                  {projectRow, extension, uuidText(QUuid::createUuid()), trackId, index,
                                   rawValue(block.strength), block.sampleIndex});
    insertEffects(sql, QStringLiteral("composition_effect"), QStringLiteral("entry_pk"), row, block.effects);
    return row;
}

qint64 insertTrackData(Sql &sql, qint64 projectRow)
{
    return sql.insert(QStringLiteral("INSERT INTO track_data (id, project_pk) VALUES (?, ?)"),
                      {uuidText(QUuid::createUuid()), projectRow});
}

void insertComposition(Sql &sql, qint64 projectRow, int extension, const std::optional<V3Composition> &composition)
{
    if (!composition)
        return;
    // A key with the list [x, y] becomes two rows with order_index 0 and 1. A key with an empty
    // list writes nothing, so it is missing when the composition is read back.
    for (auto it = composition->cbegin(); it != composition->cend(); ++it) {
        for (qsizetype i = 0; i < it->size(); ++i)
            insertEntry(sql, projectRow, extension, it.key(), i, it->at(i));
    }
}

// Rows of one owner: (row, key) in relationship order.
QList<std::pair<qint64, QString>> rowsOf(Sql &sql, const QString &select, const QVariantList &bindings)
{
    // The result is copied out in full because the query belongs to the cache in Sql and is reset
    // when the same statement runs again. A NULL key becomes a null string, which indexed() skips.
    QList<std::pair<qint64, QString>> rows;
    QSqlQuery &q = sql.run(select, bindings);
    while (q.next())
        rows.append({q.value(0).toLongLong(), q.value(1).isNull() ? QString() : q.value(1).toString()});
    return rows;
}

// Later rows with the same key win; rows without a key are not indexed.
QHash<QString, qint64> indexed(const QList<std::pair<qint64, QString>> &rows)
{
    // With rows (5, "a") and (9, "a") the index holds a -> 9. Row 5 can then never be matched, so
    // deleteUnused() removes it and stored duplicates disappear at the next save.
    QHash<QString, qint64> index;
    for (const auto &[row, key] : rows) {
        if (!key.isNull())
            index.insert(key, row);
    }
    return index;
}

// Deletes every listed row not kept.
void deleteUnused(Sql &sql, const QString &table, const QList<std::pair<qint64, QString>> &rows,
                  const QSet<qint64> &kept)
{
    // `rows` was read before any insert, so rows added during the update are not in it and cannot
    // be deleted here. Child rows go by cascade.
    for (const auto &[row, key] : rows) {
        if (!kept.contains(row))
            sql.run(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(table), {row});
    }
}

// Matches by name and gives every effect its new position. The owner's row must already exist.
template <typename Effect> void updateEffects(Sql &sql, const QString &table, const QString &owner, qint64 ownerRow,
                                              const std::optional<QList<Effect>> &effects)
{
    const auto rows =
        rowsOf(sql, QStringLiteral("SELECT pk, name FROM %1 WHERE %2 = ? ORDER BY position, pk").arg(table, owner),
               {ownerRow});
    QSet<qint64> kept;
    if (effects && !effects->isEmpty()) {
        const auto byName = indexed(rows);
        for (qsizetype i = 0; i < effects->size(); ++i) {
            const Effect &e = effects->at(i);
            auto it = byName.constFind(e.name);
            // A stored row can be used once. If row 7 is "reverb" and the new list holds "reverb"
            // twice, the first updates row 7 at position 0 and the second is inserted at position
            // 1.
            if (it != byName.constEnd() && !kept.contains(*it)) {
                sql.run(QStringLiteral("UPDATE %1 SET value = ?, position = ? WHERE pk = ?").arg(table),
                        {e.value, i, *it});
                kept.insert(*it);
            } else {
                kept.insert(insertEffect(sql, table, owner, ownerRow, i, e));
            }
        }
    }
    // With no list or an empty one nothing was kept, so all effects of this owner are deleted.
    deleteUnused(sql, table, rows, kept);
}

// Updates the samples of one track by id, so a sample that only moved keeps its row and gets a new
// position. Matching stays within the track: a sample moved to another track is inserted there and
// deleted here.
void updateSamples(Sql &sql, qint64 trackRow, const QList<V3Sample> &samples)
{
    const auto rows =
        rowsOf(sql, QStringLiteral("SELECT pk, id FROM sample WHERE track_pk = ? ORDER BY position, pk"), {trackRow});
    const auto byId = indexed(rows);
    QSet<qint64> kept;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const V3Sample &s = samples[i];
        auto it = byId.constFind(s.id);
        // An id that is new, or that an earlier sample in the list has already claimed, gets a row
        // of its own. insertSample() writes its chords too, so the rest of the loop is skipped.
        if (it == byId.constEnd() || kept.contains(*it)) {
            insertSample(sql, trackRow, i, s);
            continue;
        }
        const qint64 row = *it;
        kept.insert(row);
        // 19 placeholders: the position, the 17 values after the id, and the pk that selects the
        // row.
        sql.run(QStringLiteral("UPDATE sample SET position = ?, name = ?, stem_id = ?, stem_name = ?, pack_id = ?,"
                               " pack_name = ?, chord_id = ?, instrument_id = ?, instrument_name = ?, phrase_id = ?,"
                               " paths = ?, genres = ?, original_bpm = ?, bpm_range = ?, outro_path = ?, bpms = ?,"
                               " fills = ?, untyped_json = ? WHERE pk = ?"),
                QVariantList{i} + sampleValues(s).mid(1) + QVariantList{row});
        // The pk is copied out before any other statement runs. The branches below then update,
        // insert or delete the chord row, and do nothing when neither side has one. An existing
        // row has to be updated, as a second row for the same sample_pk would break the UNIQUE
        // rule.
        QSqlQuery &c = sql.run(QStringLiteral("SELECT pk FROM chord_progression WHERE sample_pk = ?"), {row});
        const std::optional<qint64> chordRow = c.next() ? std::optional<qint64>(c.value(0).toLongLong()) : std::nullopt;
        if (s.chordProgression && chordRow) {
            sql.run(QStringLiteral("UPDATE chord_progression SET key = ?, key_id = ?, progression = ?, key_degrees = ?,"
                                   " progression_degrees = ? WHERE pk = ?"),
                    chordValues(*s.chordProgression) + QVariantList{*chordRow});
        } else if (s.chordProgression) {
            insertChords(sql, row, *s.chordProgression);
        } else if (chordRow) {
            sql.run(QStringLiteral("DELETE FROM chord_progression WHERE pk = ?"), {*chordRow});
        }
    }
    // New rows were inserted with their final positions; only stale ones go.
    deleteUnused(sql, QStringLiteral("sample"), rows, kept);
}

void updateComposition(Sql &sql, qint64 projectRow, int extension, const std::optional<V3Composition> &composition)
{
    // The SQL builds a key such as "x_2" from composition_type and order_index, and the loop below
    // builds the same text from the map key and index; the two must stay alike. A NULL type makes
    // the whole key NULL, so that row is never matched and gets deleted. The filter on `extension`
    // keeps the two compositions of a project apart.
    const auto rows = rowsOf(sql,
                             QStringLiteral("SELECT pk, composition_type || '_' || order_index FROM composition_entry"
                                            " WHERE project_pk = ? AND extension = ? ORDER BY pk"),
                             {projectRow, extension});
    QSet<qint64> kept;
    if (composition && !composition->isEmpty()) {
        const auto byKey = indexed(rows);
        for (auto it = composition->cbegin(); it != composition->cend(); ++it) {
            for (qsizetype i = 0; i < it->size(); ++i) {
                const V3CompositionEntry &block = it->at(i);
                auto found = byKey.constFind(it.key() + QLatin1Char('_') + QString::number(i));
                if (found != byKey.constEnd()) {
                    sql.run(QStringLiteral("UPDATE composition_entry SET strength = ?, sample_index = ? WHERE pk = ?"),
                            {rawValue(block.strength), block.sampleIndex, *found});
                    // The explicit optional is needed because the compiler does not convert
                    // arguments while deducing Effect from the parameter type.
                    updateEffects(sql, QStringLiteral("composition_effect"), QStringLiteral("entry_pk"), *found,
                                  std::optional<QList<V3CompositionEffect>>(block.effects));
                    kept.insert(*found);
                } else {
                    kept.insert(insertEntry(sql, projectRow, extension, it.key(), i, block));
                }
            }
        }
    }
    // When a list shrinks from four blocks to three, the row with order_index 3 matches nothing
    // and goes here, with its effects. No composition at all removes every row of this
    // `extension`.
    deleteUnused(sql, QStringLiteral("composition_entry"), rows, kept);
}

std::optional<V3ChordProgression> readChords(Sql &sql, qint64 sampleRow)
{
    QSqlQuery &q = sql.run(QStringLiteral("SELECT key, key_id, progression, key_degrees, progression_degrees"
                                          " FROM chord_progression WHERE sample_pk = ?"),
                           {sampleRow});
    // A chord row without key or progression counts as no chords; the sample itself is still read.
    if (!q.next() || q.value(0).isNull() || q.value(2).isNull())
        return std::nullopt;
    V3ChordProgression c;
    c.key = ScaleKey::fromName(q.value(0).toString());
    c.keyId = readText(q.value(1));
    c.progression = q.value(2).toString();
    c.keyDegrees = readIntegers(q.value(3));
    c.progressionDegrees = readIntegers(q.value(4));
    return c;
}

QList<V3Sample> readSamples(Sql &sql, qint64 trackRow)
{
    struct Row {
        qint64 pk;
        V3Sample sample;
    };
    // Rows are collected first and their chords fetched in a second pass, so this query has been
    // read to the end before other statements run.
    QList<Row> rows;
    QSqlQuery &q = sql.run(QStringLiteral("SELECT pk, ") + sampleColumns
                               + QStringLiteral(" FROM sample WHERE track_pk = ? ORDER BY position, pk"),
                           {trackRow});
    while (q.next()) {
        bool complete = true;
        // Columns 1 to 10, id to phrase_id, must all hold a value. One NULL drops the sample from
        // the track, while the columns after them have a fallback or may be none.
        for (int column = 1; column <= 10; ++column)
            complete = complete && !q.value(column).isNull();
        if (!complete)
            continue;
        V3Sample s;
        s.id = q.value(1).toString();
        s.name = q.value(2).toString();
        // A stem name the enum does not know falls back to melody, so the sample is kept.
        s.stemId = fromRawValue<V3Stem>(q.value(3).toString()).value_or(V3Stem::melody);
        s.stemName = q.value(4).toString();
        s.packId = q.value(5).toString();
        s.packName = q.value(6).toString();
        s.chordId = q.value(7).toString();
        s.instrumentId = q.value(8).toString();
        s.instrumentName = q.value(9).toString();
        s.phraseId = q.value(10).toString();
        s.paths = readStrings(q.value(11));
        // NULL and genres that decode() refuses both end as an empty map.
        s.genres = V3JSONCoding::decode(q.value(12).isNull() ? std::nullopt
                                                             : std::optional<QByteArray>(q.value(12).toByteArray()))
                       .value_or(QMap<QString, QString>{});
        s.originalBpm = q.value(13).toLongLong();
        // A missing range reads as an empty list, whereas bpms below keeps the difference between
        // none and empty.
        s.bpmRange = readIntegers(q.value(14)).value_or(QList<qint64>{});
        s.outroPath = readText(q.value(15));
        s.bpms = readIntegers(q.value(16));
        s.fills = readFills(q.value(17));
        s.untypedJson = readUntyped(q.value(18));
        rows.append({q.value(0).toLongLong(), s});
    }
    QList<V3Sample> samples;
    for (Row &row : rows) {
        row.sample.chordProgression = readChords(sql, row.pk);
        samples.append(row.sample);
    }
    return samples;
}

template <typename Effect>
QList<Effect> readEffects(Sql &sql, const QString &table, const QString &owner, qint64 ownerRow)
{
    QList<Effect> effects;
    QSqlQuery &q = sql.run(
        QStringLiteral("SELECT name, value FROM %1 WHERE %2 = ? ORDER BY position, pk").arg(table, owner), {ownerRow});
    while (q.next())
        effects.append(Effect::make(q.value(0).toString(), q.value(1).toDouble()));
    return effects;
}

std::optional<V3Composition> readComposition(Sql &sql, qint64 projectRow, int extension)
{
    struct Row {
        qint64 pk;
        QString type;
        V3CompositionEntry entry;
    };
    QList<Row> rows;
    // Sorting by order_index lets the append below rebuild each list in order. Only the order
    // counts: stored indexes 0 and 2 come back as places 0 and 1.
    QSqlQuery &q = sql.run(QStringLiteral("SELECT pk, composition_type, strength, sample_index FROM composition_entry"
                                          " WHERE project_pk = ? AND extension = ? ORDER BY order_index, pk"),
                           {projectRow, extension});
    while (q.next()) {
        V3CompositionEntry e;
        // An unknown number falls back to low, which keeps the block and so the places of those
        // after it.
        e.strength = fromRawValue<Strength>(q.value(2).toInt()).value_or(Strength::low);
        e.sampleIndex = q.value(3).toLongLong();
        rows.append({q.value(0).toLongLong(), q.value(1).isNull() ? QString() : q.value(1).toString(), e});
    }
    // An empty composition stores no rows, so it comes back as none.
    if (rows.isEmpty())
        return std::nullopt;
    V3Composition composition;
    for (Row &row : rows) {
        row.entry.effects = readEffects<V3CompositionEffect>(sql, QStringLiteral("composition_effect"),
                                                             QStringLiteral("entry_pk"), row.pk);
        composition[row.type].append(row.entry);
    }
    return composition;
}

} // namespace

// Prepares each distinct SQL text once and reuses it. The returned reference is the cached query
// itself, so its rows are valid only until the same text is run again; callers that loop over a
// result and run further statements copy the rows first.
QSqlQuery &Sql::run(const QString &statement, const QVariantList &bindings)
{
    auto it = m_prepared.find(statement);
    if (it == m_prepared.end()) {
        QSqlQuery query(m_db);
        if (!query.prepare(statement))
            throw LocalStoreError::sqlite(query.lastError());
        it = m_prepared.emplace(statement, query).first;
    }
    QSqlQuery &query = it->second;
    // Ends the previous use of a cached statement, which may have been left with unread rows,
    // before new values are bound.
    query.finish();
    // Values go to the placeholders by position, so a list must hold exactly as many as the
    // statement has. A missing one would not be cleared here.
    for (int i = 0; i < bindings.size(); ++i)
        query.bindValue(i, bindings[i]);
    if (!query.exec())
        throw LocalStoreError::sqlite(query.lastError());
    return query;
}

qint64 Sql::insert(const QString &statement, const QVariantList &bindings)
{
    // The tables written this way have an INTEGER PRIMARY KEY, so SQLite's last insert id is the
    // new pk, which child rows then refer to.
    return run(statement, bindings).lastInsertId().toLongLong();
}

// For a project whose id is not stored yet; the UNIQUE id column makes a second insert fail. The
// track_data row is written even without tracks, because readProject() takes its absence as an
// incomplete project.
qint64 populateEntity(Sql &sql, const V3Project &project)
{
    const qint64 row = sql.insert(QStringLiteral("INSERT INTO project (id, name, key, bpm, created_at, modified_at)"
                                                 " VALUES (?, ?, ?, ?, ?, ?)"),
                                  {uuidText(project.id), project.name, project.key.name(), project.bpm, now(), now()});
    const qint64 trackData = insertTrackData(sql, row);
    for (qsizetype i = 0; i < project.trackData.tracks.size(); ++i)
        insertTrack(sql, trackData, i, project.trackData.tracks[i]);
    insertComposition(sql, row, 0, project.composition);
    insertComposition(sql, row, 1, project.compositionForExtension);
    return row;
}

// Rewrites the stored copy in place. The id and created_at are left alone, and only modified_at
// gets the current time.
void updateEntity(Sql &sql, qint64 projectRow, const V3Project &project)
{
    sql.run(QStringLiteral("UPDATE project SET name = ?, key = ?, bpm = ?, modified_at = ? WHERE pk = ?"),
            {project.name, project.key.name(), project.bpm, now(), projectRow});
    QSqlQuery &td = sql.run(QStringLiteral("SELECT pk FROM track_data WHERE project_pk = ?"), {projectRow});
    // A project row without track data gets one here, which makes it readable again.
    const qint64 trackData = td.next() ? td.value(0).toLongLong() : insertTrackData(sql, projectRow);

    const auto rows = rowsOf(
        sql, QStringLiteral("SELECT pk, id FROM track WHERE track_data_pk = ? ORDER BY position, pk"), {trackData});
    const auto byId = indexed(rows);
    QSet<qint64> kept;
    for (qsizetype i = 0; i < project.trackData.tracks.size(); ++i) {
        const V3Track &t = project.trackData.tracks[i];
        auto it = byId.constFind(t.id);
        // As with samples, a new id or a repeated one is inserted with its whole content, and only
        // the first track with an id takes over the stored row.
        if (it == byId.constEnd() || kept.contains(*it)) {
            insertTrack(sql, trackData, i, t);
            continue;
        }
        kept.insert(*it);
        sql.run(QStringLiteral("UPDATE track SET position = ?, stem = ?, stem_name = ?, volume = ?, outro_enabled = ?,"
                               " untyped_json = ? WHERE pk = ?"),
                {i, rawValue(t.stem), t.stemName, t.volume, t.outroEnabled, untypedText(t.untypedJson), *it});
        // Samples and effects are compared only for a track that kept its row; insertTrack() has
        // already written those of a new one.
        updateSamples(sql, *it, t.samples);
        updateEffects(sql, QStringLiteral("track_effect"), QStringLiteral("track_pk"), *it, t.effects);
    }
    // Inserted tracks are not in `rows`; unused and duplicate rows go with their graph.
    deleteUnused(sql, QStringLiteral("track"), rows, kept);
    // The third argument is the `extension` column: 0 for the composition, 1 for the one of the
    // extension, as in populateEntity() and readProject().
    updateComposition(sql, projectRow, 0, project.composition);
    updateComposition(sql, projectRow, 1, project.compositionForExtension);
}

std::optional<V3Project> readProject(Sql &sql, qint64 projectRow)
{
    // The LEFT JOIN still returns the project when it has no track data, with NULL in column 4.
    // project.id is qualified because track_data has an id column too.
    QSqlQuery &q =
        sql.run(QStringLiteral("SELECT project.id, name, key, bpm, track_data.pk FROM project"
                               " LEFT JOIN track_data ON track_data.project_pk = project.pk WHERE project.pk = ?"),
                {projectRow});
    // Name, key and track data are required; without one of them the project counts as incomplete
    // and gives none.
    if (!q.next() || q.value(1).isNull() || q.value(2).isNull() || q.value(4).isNull())
        return std::nullopt;
    V3Project project;
    const QUuid id = QUuid::fromString(q.value(0).toString());
    // A stored id that does not parse is replaced by a new random one, so the result never has a
    // null id, but that id differs from one read to the next.
    project.id = id.isNull() ? QUuid::createUuid() : id;
    project.name = q.value(1).toString();
    project.key = ScaleKey::fromName(q.value(2).toString());
    project.bpm = q.value(3).toLongLong();
    const qint64 trackData = q.value(4).toLongLong();

    struct Row {
        qint64 pk;
        V3Track track;
    };
    QList<Row> rows;
    QSqlQuery &t =
        sql.run(QStringLiteral("SELECT pk, id, stem, stem_name, volume, outro_enabled, untyped_json FROM track"
                               " WHERE track_data_pk = ? ORDER BY position, pk"),
                {trackData});
    while (t.next()) {
        // A track without id, stem or stem name is left out together with its samples and effects.
        if (t.value(1).isNull() || t.value(2).isNull() || t.value(3).isNull())
            continue;
        V3Track track;
        track.id = t.value(1).toString();
        track.stem = fromRawValue<V3Stem>(t.value(2).toString()).value_or(V3Stem::melody);
        track.stemName = t.value(3).toString();
        track.volume = t.value(4).toDouble();
        track.outroEnabled = t.value(5).toBool();
        track.untypedJson = readUntyped(t.value(6));
        rows.append({t.value(0).toLongLong(), track});
    }
    // Second pass, after the track query has been read to the end: samples and effects are loaded
    // by the pk of each track, in position order.
    for (Row &row : rows) {
        row.track.samples = readSamples(sql, row.pk);
        const auto effects =
            readEffects<V3TrackEffect>(sql, QStringLiteral("track_effect"), QStringLiteral("track_pk"), row.pk);
        // The list is set only when there are rows, so a track without effects reads back as none,
        // never as an empty list.
        if (!effects.isEmpty())
            row.track.effects = effects;
        project.trackData.tracks.append(row.track);
    }
    project.composition = readComposition(sql, projectRow, 0);
    project.compositionForExtension = readComposition(sql, projectRow, 1);
    // The value returned is the normalised one, so its compositions may differ from the rows just
    // read.
    return project.normalizingCompositionLengths();
}

} // namespace StoredProjectMapping

namespace V3JSONCoding {

std::optional<QByteArray> encode(const QMap<QString, QString> &map)
{
    return Json::encode(Json::toObject(map));
}

// All or nothing: data that is not a JSON object, or holds one value that is not a string, gives
// none. {"a":"x","b":1} is refused as a whole, without keeping "a".
std::optional<QMap<QString, QString>> decode(const std::optional<QByteArray> &data)
{
    if (!data)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

} // namespace V3JSONCoding
