/*
 * Describes each JSON body as a plain C++ record that generic code can read, write and compare. A
 * record's fields() returns a tuple pairing each key with a pointer to its member; map records
 * have no fixed keys and hold their entries in a QMap instead. Enums travel as text through the
 * RawValues tables at the end. Sample is the exception: it is a handle to a shared Storage record,
 * and its own Coder specialization passes decoding and encoding on to that record. A new key needs
 * both a member and an entry in fields().
 */
#pragma once

// Components.Schemas: the JSON schemas of the service's API, as the service
// sends and accepts them. Field names are the JSON keys. These are the service's
// own types; the API client maps them to and from the domain model.
//
// Coding (see Runtime/Coding.h): plain members are required, std::optional
// members optional, oneOf wrappers required keys that may hold null. Records
// marked additionalPropertiesDisabled reject keys they do not declare; tracks
// and samples keep such keys in additionalProperties and send them back.

#include "V3APIClientLive/Contract/Runtime/Coding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <tuple>

namespace V3APIContract::Components::Schemas {

using OpenAPIRuntime::field;
using OpenAPIRuntime::OneOfOrAny;

// MARK: Shared error bodies

// The body of the 404 responses of the saved-project operations.
struct ErrorResponse {
    // Required, so a body without "error" does not fit this record; OptionalErrorText is the
    // variant that accepts one.
    QString error;
    bool operator==(const ErrorResponse &) const = default;
    static auto fields() { return std::tuple{field("error", &ErrorResponse::error)}; }
};

// The body of the 422 responses: validation messages by field.
struct ValidationErrorResponse {
    // The keys below "errors" are data, not fixed names. For example {"errors":{"name":["is too
    // long"]}} gives additionalProperties one entry, "name", whose list holds one message.
    struct errorsPayload {
        using isMapRecord = void;
        // One field can have several messages, and the list keeps their order; the fields
        // themselves come out sorted by key, as QMap does.
        QMap<QString, QStringList> additionalProperties;
        bool operator==(const errorsPayload &) const = default;
    };
    errorsPayload errors;
    bool operator==(const ValidationErrorResponse &) const = default;
    static auto fields() { return std::tuple{field("errors", &ValidationErrorResponse::errors)}; }
};

// MARK: Project document

enum class Stem { me, bc, bs, dr, ff, fe };

// An open set of text pairs, so a new genre needs no change here. QMap sorts by key, so the order
// in which the service sent the entries is lost and cannot be used for display.
struct Genres {
    using isMapRecord = void;
    QMap<QString, QString> additionalProperties;
    bool operator==(const Genres &) const = default;
};

// Same shape as Genres but a separate type, so one cannot be assigned to the other by mistake.
struct InstrumentGroups {
    using isMapRecord = void;
    QMap<QString, QString> additionalProperties;
    bool operator==(const InstrumentGroups &) const = default;
};

// The members are all required. Equality compares value exactly, without a tolerance, so two
// effects whose values differ only by rounding count as different, and so do the blocks, tracks
// and projects that hold them.
struct Effect {
    QString id;
    QString name;
    double value = 0;
    bool operator==(const Effect &) const = default;
    static auto fields()
    {
        return std::tuple{field("id", &Effect::id), field("name", &Effect::name), field("value", &Effect::value)};
    }
};

// Here effects must be present even when there are none, as an empty list; Track makes the same
// key optional.
struct Block {
    qint64 strength = 0;
    // A plain integer that nothing in this record checks against a list, so code that indexes with
    // it has to check the range first.
    qint64 sample_index = 0;
    QList<Effect> effects;
    bool operator==(const Block &) const = default;
    static auto fields()
    {
        return std::tuple{field("strength", &Block::strength), field("sample_index", &Block::sample_index),
                          field("effects", &Block::effects)};
    }
};

// Maps a text key to an ordered list of blocks. The order within a list counts: swapping two
// blocks makes the compositions unequal, while the order in which keys were inserted makes no
// difference.
struct Composition {
    using isMapRecord = void;
    QMap<QString, QList<Block>> additionalProperties;
    bool operator==(const Composition &) const = default;
};

struct ChordProgression {
    // Strictness also decides which case Sample::chord_progressionPayload takes. An object with
    // the three required texts fits this record; the same object with one undeclared key does not,
    // and is then held as read in the second case, so the unknown key is not lost.
    static constexpr bool additionalPropertiesDisabled = true;
    QString key_id;
    QString key;
    QString progression;
    // Absent and empty are different values: std::nullopt does not equal an empty list. Code that
    // clears the degrees has to choose which of the two it means.
    std::optional<QList<qint64>> key_degrees;
    std::optional<QList<qint64>> progression_degrees;
    bool operator==(const ChordProgression &) const = default;
    static auto fields()
    {
        return std::tuple{field("key_id", &ChordProgression::key_id), field("key", &ChordProgression::key),
                          field("progression", &ChordProgression::progression),
                          field("key_degrees", &ChordProgression::key_degrees),
                          field("progression_degrees", &ChordProgression::progression_degrees)};
    }
};

// One sample. Its fields sit in one shared storage record (fills are samples),
// so a copy costs a reference count; changing a copy first gives it its own.
class Sample {
public:
    // Only declared here because Storage holds lists of Sample, which must be a complete type
    // first. The shared pointer below can point to an incomplete type, and that breaks the circle.
    struct Storage;
    // Each wrapper's first case is the typed value; the second holds anything
    // else exactly as read (the first case of chord_progressionPayload is the
    // ChordProgression record).
    using outro_pathPayload = OneOfOrAny<QString>;
    using chord_progressionPayload = OneOfOrAny<ChordProgression>;
    using bpmsPayload = OneOfOrAny<QList<qint64>>;
    using fillsPayload = OneOfOrAny<QList<Sample>>;

    // Creates an empty record at once rather than leaving the pointer null, so that storage() and
    // the arrow operator can dereference without a check.
    Sample();
    // Takes the record by value and moves it into the shared allocation. Being explicit, it keeps
    // a Storage from turning into a Sample, with an allocation, unnoticed.
    explicit Sample(Storage storage);

    // Reading never copies the record. The reference belongs to this handle's current record, so
    // take it again after mutableStorage(), which may have switched the handle to a new one.
    const Storage &storage() const { return *m_storage; }
    // Allows sample->name for reading. It returns a pointer to const, so a write such as
    // sample->name = x does not compile and has to go through mutableStorage().
    const Storage *operator->() const { return m_storage.get(); }
    // Clones the record first if another Sample shares it. With b copied from a, the count is 2:
    // b.mutableStorage() gives b its own record and a keeps the old one. A second call on b finds
    // a count of 1 and returns the same record without copying. Use the reference for the write
    // and then drop it: if b is copied while it is held, both handles share the record and later
    // writes through it show in both.
    Storage &mutableStorage();

    // Two handles to one record are equal without looking inside it; otherwise the records are
    // compared member by member. A defaulted operator would compare only the pointers and call two
    // separately decoded but identical samples different.
    bool operator==(const Sample &other) const;

private:
    // Set by both constructors. A move takes the pointer away, so a moved-from Sample has no
    // record and must be assigned a new value before it is used again.
    std::shared_ptr<Storage> m_storage;
};

// Copying this record when a handle detaches is shallower than it looks: the fills are Sample
// handles themselves, so their records stay shared until one of them is changed in turn.
struct Sample::Storage {
    QString id;
    QString name;
    // The default only gives the member a defined value. The key is required, so decoding a sample
    // replaces it, but code that builds a Storage by hand has to set it.
    Stem stem_id = Stem::me;
    QString stem_name;
    QString pack_id;
    QString pack_name;
    QString chord_id;
    QString instrument_id;
    QString instrument_name;
    QString phrase_id;
    QStringList paths;
    // Unlike an optional member, the key has to be there even if it holds null. Check which case
    // is held before using the text.
    outro_pathPayload outro_path;
    Genres genres;
    chord_progressionPayload chord_progression;
    qint64 original_bpm = 0;
    // May hold something other than a list of integers, so check the case first; bpm_range beside
    // it is a plain required list and needs no such check.
    bpmsPayload bpms;
    QList<qint64> bpm_range;
    fillsPayload fills;
    // Left out of fields() on purpose: it collects the keys that fields() does not name and has no
    // JSON key of its own. Listing it there would add a literal "additionalProperties" key.
    QJsonObject additionalProperties;

    // Includes additionalProperties, so two samples that differ only in a key unknown to this code
    // are still unequal. Through fills the comparison also descends into nested samples.
    bool operator==(const Storage &) const = default;
    static auto fields()
    {
        return std::tuple{field("id", &Storage::id),
                          field("name", &Storage::name),
                          field("stem_id", &Storage::stem_id),
                          field("stem_name", &Storage::stem_name),
                          field("pack_id", &Storage::pack_id),
                          field("pack_name", &Storage::pack_name),
                          field("chord_id", &Storage::chord_id),
                          field("instrument_id", &Storage::instrument_id),
                          field("instrument_name", &Storage::instrument_name),
                          field("phrase_id", &Storage::phrase_id),
                          field("paths", &Storage::paths),
                          field("outro_path", &Storage::outro_path),
                          field("genres", &Storage::genres),
                          field("chord_progression", &Storage::chord_progression),
                          field("original_bpm", &Storage::original_bpm),
                          field("bpms", &Storage::bpms),
                          field("bpm_range", &Storage::bpm_range),
                          field("fills", &Storage::fills)};
    }
};

// The samples are handles, so copying a track, or a whole project, does not duplicate the sample
// records.
struct Track {
    QString id;
    Stem stem = Stem::me;
    QString stem_name;
    QList<Sample> samples;
    // Single precision, so a JSON 0.8 is held as roughly 0.80000001. Comparing it with the double
    // literal 0.8 gives false; compare with 0.8f or with a tolerance.
    float volume = 0;
    std::optional<QList<Effect>> effects;
    // Unknown keys of the track itself; those of its samples are kept in each sample's own
    // storage.
    QJsonObject additionalProperties;
    bool operator==(const Track &) const = default;
    static auto fields()
    {
        return std::tuple{
            field("id", &Track::id),           field("stem", &Track::stem),     field("stem_name", &Track::stem_name),
            field("samples", &Track::samples), field("volume", &Track::volume), field("effects", &Track::effects)};
    }
};

// Mirrors one level of JSON nesting: the tracks of a project are found at "track_data", then
// "tracks".
struct TrackData {
    QList<Track> tracks;
    bool operator==(const TrackData &) const = default;
    static auto fields() { return std::tuple{field("tracks", &TrackData::tracks)}; }
};

// Serves both directions: requests to save or update and the replies hold this same record. It has
// no additionalProperties, so undeclared keys at this level are not carried along, whereas those
// inside tracks and samples are. A project key that must survive a round trip has to be declared
// here.
struct Project {
    // Optional, so a project without an id is a valid value; check it before building a request
    // for one saved project.
    std::optional<QString> id;
    QString name;
    QString key;
    qint64 bpm = 0;
    TrackData track_data;
    // The two compositions are independent of each other: each can be present, absent or present
    // but empty, and nothing here keeps them in step.
    std::optional<Composition> composition;
    std::optional<Composition> composition_for_extension;
    // Optional here but required in ProjectSummary, so code that sorts full projects by date has
    // to handle absent values.
    std::optional<QDateTime> created_at;
    std::optional<QDateTime> updated_at;
    bool operator==(const Project &) const = default;
    static auto fields()
    {
        return std::tuple{field("id", &Project::id),
                          field("name", &Project::name),
                          field("key", &Project::key),
                          field("bpm", &Project::bpm),
                          field("track_data", &Project::track_data),
                          field("composition", &Project::composition),
                          field("composition_for_extension", &Project::composition_for_extension),
                          field("created_at", &Project::created_at),
                          field("updated_at", &Project::updated_at)};
    }
};

// MARK: Project list, create and update

struct Pagination {
    // The four counters are each optional, so even an empty object is a valid Pagination. Code
    // that loads page after page must not take an absent pages or total for zero.
    std::optional<qint64> total;
    std::optional<qint64> page;
    std::optional<qint64> limit;
    std::optional<qint64> pages;
    bool operator==(const Pagination &) const = default;
    static auto fields()
    {
        return std::tuple{field("total", &Pagination::total), field("page", &Pagination::page),
                          field("limit", &Pagination::limit), field("pages", &Pagination::pages)};
    }
};

// The light form of a project for lists: it has counts and a flag in place of the tracks and the
// composition, so opening a project needs the full Project record.
struct ProjectSummary {
    QString id;
    QString name;
    QString version;
    QString key;
    qint64 bpm = 0;
    qint64 track_count = 0;
    qint64 sample_count = 0;
    bool has_composition = false;
    std::optional<QString> primary_genre;
    // A default QDateTime is invalid, not the current time, so a summary built by hand needs both
    // dates set.
    QDateTime created_at;
    QDateTime updated_at;
    bool operator==(const ProjectSummary &) const = default;
    static auto fields()
    {
        return std::tuple{field("id", &ProjectSummary::id),
                          field("name", &ProjectSummary::name),
                          field("version", &ProjectSummary::version),
                          field("key", &ProjectSummary::key),
                          field("bpm", &ProjectSummary::bpm),
                          field("track_count", &ProjectSummary::track_count),
                          field("sample_count", &ProjectSummary::sample_count),
                          field("has_composition", &ProjectSummary::has_composition),
                          field("primary_genre", &ProjectSummary::primary_genre),
                          field("created_at", &ProjectSummary::created_at),
                          field("updated_at", &ProjectSummary::updated_at)};
    }
};

// The "pagination" key is required although its contents are optional:
// {"projects":[],"pagination":{}} fits, and leaving out "pagination" does not.
struct ProjectsListResponse {
    QList<ProjectSummary> projects;
    Pagination pagination;
    bool operator==(const ProjectsListResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("projects", &ProjectsListResponse::projects),
                          field("pagination", &ProjectsListResponse::pagination)};
    }
};

// With no member set this is still a valid request. An absent list and an empty one are distinct
// values, so leave a member unset rather than assigning an empty list when no choice was made.
struct ProjectCreateRequest {
    std::optional<QStringList> genres;
    std::optional<qint64> pack_pool_size;
    std::optional<QStringList> excluded_packs;
    bool operator==(const ProjectCreateRequest &) const = default;
    static auto fields()
    {
        return std::tuple{field("genres", &ProjectCreateRequest::genres),
                          field("pack_pool_size", &ProjectCreateRequest::pack_pool_size),
                          field("excluded_packs", &ProjectCreateRequest::excluded_packs)};
    }
};

// Carries a whole Project under "project", not a set of changes. Start from the project as it was
// read, so that the unknown keys kept in its tracks and samples go back with it.
struct ProjectUpdateRequest {
    Project project;
    bool operator==(const ProjectUpdateRequest &) const = default;
    static auto fields() { return std::tuple{field("project", &ProjectUpdateRequest::project)}; }
};

struct ProjectResponse {
    Project project;
    bool operator==(const ProjectResponse &) const = default;
    static auto fields() { return std::tuple{field("project", &ProjectResponse::project)}; }
};

// Has the JSON shape of ProjectUpdateRequest but is a type of its own, so a body made for one
// operation cannot be handed to the other by accident.
struct ProjectSaveRequest {
    Project project;
    bool operator==(const ProjectSaveRequest &) const = default;
    static auto fields() { return std::tuple{field("project", &ProjectSaveRequest::project)}; }
};

// MARK: Tags and genre groups (all strict)

struct GenresInstrumentsResponse {
    // A key added by the service makes a strict record reject the reply, so it has to be declared
    // here before it can be accepted.
    static constexpr bool additionalPropertiesDisabled = true;
    // Covers three of the six Stem values, each of them required. As the record is strict, a "dr"
    // entry would be rejected, not skipped.
    struct instrumentsPayload {
        static constexpr bool additionalPropertiesDisabled = true;
        InstrumentGroups bs;
        InstrumentGroups bc;
        InstrumentGroups me;
        bool operator==(const instrumentsPayload &) const = default;
        static auto fields()
        {
            return std::tuple{field("bs", &instrumentsPayload::bs), field("bc", &instrumentsPayload::bc),
                              field("me", &instrumentsPayload::me)};
        }
    };
    Genres genres;
    instrumentsPayload instruments;
    bool operator==(const GenresInstrumentsResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("genres", &GenresInstrumentsResponse::genres),
                          field("instruments", &GenresInstrumentsResponse::instruments)};
    }
};

// The bounds are read as sent and are not derived from bpms. Nothing in this record enforces that
// min_bpm is the smaller one or that the listed tempos lie between them.
struct GenreGroup {
    static constexpr bool additionalPropertiesDisabled = true;
    QString genre_group;
    QList<qint64> bpms;
    QStringList keys;
    qint64 min_bpm = 0;
    qint64 max_bpm = 0;
    bool operator==(const GenreGroup &) const = default;
    static auto fields()
    {
        return std::tuple{field("genre_group", &GenreGroup::genre_group), field("bpms", &GenreGroup::bpms),
                          field("keys", &GenreGroup::keys), field("min_bpm", &GenreGroup::min_bpm),
                          field("max_bpm", &GenreGroup::max_bpm)};
    }
};

// Strict at both levels: an undeclared key is rejected beside "genre_groups" and also inside a
// single group.
struct GenreGroupsBpmsKeysResponse {
    static constexpr bool additionalPropertiesDisabled = true;
    QList<GenreGroup> genre_groups;
    bool operator==(const GenreGroupsBpmsKeysResponse &) const = default;
    static auto fields() { return std::tuple{field("genre_groups", &GenreGroupsBpmsKeysResponse::genre_groups)}; }
};

// MARK: Sample search

struct SamplesRequest {
    // One element of the key_range list; both parts are required, so a key always comes with its
    // degrees.
    struct key_rangePayloadPayload {
        QString key;
        QList<qint64> key_degrees;
        bool operator==(const key_rangePayloadPayload &) const = default;
        static auto fields()
        {
            return std::tuple{field("key", &key_rangePayloadPayload::key),
                              field("key_degrees", &key_rangePayloadPayload::key_degrees)};
        }
    };
    // All or nothing: the filter as a whole can be absent, but once it is present its six members
    // are all required. StemSearchProgressionFilter is the looser form, with both its members
    // optional.
    struct progressionPayload {
        QString progression_key;
        QList<qint64> progression_key_degrees;
        QString progression;
        QList<qint64> progression_degrees;
        QList<qint64> chords_per_block;
        // Not computed from the lists above. The default of 0 stays in place unless the caller
        // sets the count along with them.
        qint64 chords_count = 0;
        bool operator==(const progressionPayload &) const = default;
        static auto fields()
        {
            return std::tuple{field("progression_key", &progressionPayload::progression_key),
                              field("progression_key_degrees", &progressionPayload::progression_key_degrees),
                              field("progression", &progressionPayload::progression),
                              field("progression_degrees", &progressionPayload::progression_degrees),
                              field("chords_per_block", &progressionPayload::chords_per_block),
                              field("chords_count", &progressionPayload::chords_count)};
        }
    };
    struct bpmPayload {
        // A list rather than a pair, so the type does not guarantee its length. A default request
        // holds an empty list here, which the caller has to fill.
        QList<qint64> bpm_range;
        std::optional<QList<qint64>> dr_bpms;
        bool operator==(const bpmPayload &) const = default;
        static auto fields()
        {
            return std::tuple{field("bpm_range", &bpmPayload::bpm_range), field("dr_bpms", &bpmPayload::dr_bpms)};
        }
    };

    // Uses the full Stem, with ff and fe included, unlike the narrower enum of
    // StemSearchQueryRequest.
    Stem stem = Stem::me;
    std::optional<QList<key_rangePayloadPayload>> key_range;
    std::optional<progressionPayload> progression;
    // Required, in contrast to the filters around it: only stem and bpm have to be given.
    bpmPayload bpm;
    std::optional<QStringList> genres;
    std::optional<QStringList> instruments;
    std::optional<QStringList> packs;
    bool operator==(const SamplesRequest &) const = default;
    static auto fields()
    {
        return std::tuple{field("stem", &SamplesRequest::stem),
                          field("key_range", &SamplesRequest::key_range),
                          field("progression", &SamplesRequest::progression),
                          field("bpm", &SamplesRequest::bpm),
                          field("genres", &SamplesRequest::genres),
                          field("instruments", &SamplesRequest::instruments),
                          field("packs", &SamplesRequest::packs)};
    }
};

// The plain lists are required and the two group lists optional, so read the groups only after
// checking that they are there.
struct SamplesFacets {
    QStringList genres;
    std::optional<QStringList> genre_groups;
    QStringList instruments;
    std::optional<QStringList> instrument_groups;
    bool operator==(const SamplesFacets &) const = default;
    static auto fields()
    {
        return std::tuple{field("genres", &SamplesFacets::genres), field("genre_groups", &SamplesFacets::genre_groups),
                          field("instruments", &SamplesFacets::instruments),
                          field("instrument_groups", &SamplesFacets::instrument_groups)};
    }
};

struct PaginatedSamplesResponse {
    QList<Sample> samples;
    Pagination pagination;
    SamplesFacets facets;
    bool operator==(const PaginatedSamplesResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("samples", &PaginatedSamplesResponse::samples),
                          field("pagination", &PaginatedSamplesResponse::pagination),
                          field("facets", &PaginatedSamplesResponse::facets)};
    }
};

// Each list can be given without the other. A filter with neither set is still a present, empty
// object and not the same value as no filter at all.
struct StemSearchProgressionFilter {
    static constexpr bool additionalPropertiesDisabled = true;
    std::optional<QList<qint64>> progression_degrees;
    std::optional<QList<qint64>> chords_per_block;
    bool operator==(const StemSearchProgressionFilter &) const = default;
    static auto fields()
    {
        return std::tuple{field("progression_degrees", &StemSearchProgressionFilter::progression_degrees),
                          field("chords_per_block", &StemSearchProgressionFilter::chords_per_block)};
    }
};

// Only query is required. A default-constructed request holds an empty query, so the caller has to
// set it.
struct StemSearchQueryRequest {
    static constexpr bool additionalPropertiesDisabled = true;
    // Narrower than Stem: the fill stems cannot be searched.
    enum class stemPayload { bs, me, dr, bc };
    QString query;
    std::optional<qint64> top_k;
    // A Stem cannot be assigned here, since the enums are unrelated types. Map it case by case and
    // decide what to do with ff and fe; a cast would go wrong, as Stem::me is 0 while 0 here is
    // bs.
    std::optional<stemPayload> stem;
    std::optional<qint64> bpm;
    std::optional<QList<qint64>> key_degrees;
    std::optional<StemSearchProgressionFilter> progression;
    bool operator==(const StemSearchQueryRequest &) const = default;
    static auto fields()
    {
        return std::tuple{field("query", &StemSearchQueryRequest::query),
                          field("top_k", &StemSearchQueryRequest::top_k),
                          field("stem", &StemSearchQueryRequest::stem),
                          field("bpm", &StemSearchQueryRequest::bpm),
                          field("key_degrees", &StemSearchQueryRequest::key_degrees),
                          field("progression", &StemSearchQueryRequest::progression)};
    }
};

// Strictness covers this level only: an undeclared key beside "count" is rejected, while one
// inside a sample is kept by that sample.
struct StemSearchQueryResponse {
    static constexpr bool additionalPropertiesDisabled = true;
    QList<Sample> samples;
    // Read from the reply, not taken from the list. Use samples.size() when looping or indexing.
    qint64 count = 0;
    bool operator==(const StemSearchQueryResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("samples", &StemSearchQueryResponse::samples),
                          field("count", &StemSearchQueryResponse::count)};
    }
};

// MARK: Account and downloads

enum class VorlPlanTier { free, artist_pro, artist_unlimited };
// Shares names with VorlPlanTier but not positions: artist_pro is 1 there and 3 here. Convert by
// name, never with a cast between the integer values.
enum class WebPlanTier { free, creator, artist_starter, artist_pro, artist_unlimited };
enum class BillingSource { none, app_store, stripe };

// Holds two plans and two sources side by side, each optional. An absent plan is not the same
// value as free, so code that treats them alike has to say so.
struct UserResponse {
    // Close to BillingSource but not interchangeable with it: this one has revenue_cat where the
    // other has app_store, and stripe is 1 here and 2 there.
    enum class subscription_sourcePayload { none, stripe, revenue_cat };
    qint64 id = 0;
    QString email;
    std::optional<VorlPlanTier> plan;
    std::optional<WebPlanTier> web_plan;
    std::optional<subscription_sourcePayload> subscription_source;
    std::optional<BillingSource> billing_source;
    bool operator==(const UserResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("id", &UserResponse::id),
                          field("email", &UserResponse::email),
                          field("plan", &UserResponse::plan),
                          field("web_plan", &UserResponse::web_plan),
                          field("subscription_source", &UserResponse::subscription_source),
                          field("billing_source", &UserResponse::billing_source)};
    }
};

// Only the used count is sure to be there. An absent downloads_remaining must not be read as 0,
// which would look like a used-up quota; test the optional first.
struct VorlDownloadUsageResponse {
    static constexpr bool additionalPropertiesDisabled = true;
    qint64 downloads_used = 0;
    std::optional<qint64> downloads_remaining;
    std::optional<qint64> downloads_limit;
    std::optional<QDateTime> period_started_at;
    std::optional<QDateTime> period_resets_at;
    std::optional<BillingSource> billing_source;
    bool operator==(const VorlDownloadUsageResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("downloads_used", &VorlDownloadUsageResponse::downloads_used),
                          field("downloads_remaining", &VorlDownloadUsageResponse::downloads_remaining),
                          field("downloads_limit", &VorlDownloadUsageResponse::downloads_limit),
                          field("period_started_at", &VorlDownloadUsageResponse::period_started_at),
                          field("period_resets_at", &VorlDownloadUsageResponse::period_resets_at),
                          field("billing_source", &VorlDownloadUsageResponse::billing_source)};
    }
};

// Both defaults are real values: a request that was never filled in reads as a full_mix for 0
// credits, and nothing here flags it. Set both members each time.
struct VorlDownloadCreateRequest {
    static constexpr bool additionalPropertiesDisabled = true;
    enum class kindPayload { full_mix, stems, sample_stems, single_track_wav };
    kindPayload kind = kindPayload::full_mix;
    qint64 credits = 0;
    bool operator==(const VorlDownloadCreateRequest &) const = default;
    static auto fields()
    {
        return std::tuple{field("kind", &VorlDownloadCreateRequest::kind),
                          field("credits", &VorlDownloadCreateRequest::credits)};
    }
};

// The enum with a single case works as a check on the body: another error_code has no matching
// case, so a different error does not pass for this one.
struct VorlDownloadQuotaExceededError {
    static constexpr bool additionalPropertiesDisabled = true;
    enum class error_codePayload { DOWNLOAD_QUOTA_EXCEEDED };
    error_codePayload error_code = error_codePayload::DOWNLOAD_QUOTA_EXCEEDED;
    // Both amounts are required, so a message can name the shortfall: with needed 5 and remaining
    // 2 it is 3.
    qint64 needed = 0;
    qint64 remaining = 0;
    std::optional<BillingSource> billing_source;
    bool operator==(const VorlDownloadQuotaExceededError &) const = default;
    static auto fields()
    {
        return std::tuple{field("error_code", &VorlDownloadQuotaExceededError::error_code),
                          field("needed", &VorlDownloadQuotaExceededError::needed),
                          field("remaining", &VorlDownloadQuotaExceededError::remaining),
                          field("billing_source", &VorlDownloadQuotaExceededError::billing_source)};
    }
};

// MARK: OAuth token

struct OAuthTokenRequest {
    // One case, set by default, so callers need not touch it. Another grant would need a case here
    // and a row in the RawValues table below.
    enum class grant_typePayload { authorization_code };
    grant_typePayload grant_type = grant_typePayload::authorization_code;
    QString code;
    QString client_id;
    // In the OAuth code flow this has to equal the redirect URI of the authorization request that
    // produced the code.
    QString redirect_uri;
    // The PKCE verifier has to be the one whose challenge went out with the authorization request,
    // so the caller must keep it until the exchange.
    QString code_verifier;
    std::optional<QString> scope;
    bool operator==(const OAuthTokenRequest &) const = default;
    static auto fields()
    {
        return std::tuple{field("grant_type", &OAuthTokenRequest::grant_type),
                          field("code", &OAuthTokenRequest::code),
                          field("client_id", &OAuthTokenRequest::client_id),
                          field("redirect_uri", &OAuthTokenRequest::redirect_uri),
                          field("code_verifier", &OAuthTokenRequest::code_verifier),
                          field("scope", &OAuthTokenRequest::scope)};
    }
};

// No member is required, so an empty object also decodes to this type. Check that access_token is
// present before treating the exchange as successful.
struct OAuthTokenResponse {
    std::optional<QString> access_token;
    std::optional<QString> token_type;
    // A lifetime in seconds, as OAuth defines it, and not a point in time; the expiry has to be
    // worked out by adding it to a start time.
    std::optional<qint64> expires_in;
    std::optional<QString> refresh_token;
    std::optional<QString> scope;
    // A plain integer here, whereas created_at of a project is a QDateTime, so the two cannot be
    // handled by the same code.
    std::optional<qint64> created_at;
    bool operator==(const OAuthTokenResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("access_token", &OAuthTokenResponse::access_token),
                          field("token_type", &OAuthTokenResponse::token_type),
                          field("expires_in", &OAuthTokenResponse::expires_in),
                          field("refresh_token", &OAuthTokenResponse::refresh_token),
                          field("scope", &OAuthTokenResponse::scope),
                          field("created_at", &OAuthTokenResponse::created_at)};
    }
};

// Either text can be missing, so a message built from this needs a fallback for when both are.
struct OAuthErrorResponse {
    std::optional<QString> error;
    std::optional<QString> error_description;
    bool operator==(const OAuthErrorResponse &) const = default;
    static auto fields()
    {
        return std::tuple{field("error", &OAuthErrorResponse::error),
                          field("error_description", &OAuthErrorResponse::error_description)};
    }
};

// The bodies {"error"?} that several operations define inline.
struct OptionalErrorText {
    // Lets a body without the key decode, where ErrorResponse would refuse it.
    std::optional<QString> error;
    bool operator==(const OptionalErrorText &) const = default;
    static auto fields() { return std::tuple{field("error", &OptionalErrorText::error)}; }
};

} // namespace V3APIContract::Components::Schemas

namespace OpenAPIRuntime {
// Needed because Sample has no fields() of its own. It must be declared before anything makes the
// compiler instantiate Coder<Sample>, for instance by coding a Track; keeping it in this header
// ensures that for code that includes the schemas.
template <> struct Coder<V3APIContract::Components::Schemas::Sample> {
    using Sample = V3APIContract::Components::Schemas::Sample;
    // Each decoded sample gets a record of its own, with a count of 1. Fills are samples too, so
    // decoding a list of them comes back through here for each one.
    static Sample decode(const Json::Value &v) { return Sample(Coder<Sample::Storage>::decode(v)); }
    // Reads through storage(), so encoding does not detach a shared record.
    static QJsonValue encode(const Sample &v) { return Coder<Sample::Storage>::encode(v.storage()); }
};
} // namespace OpenAPIRuntime

// Makes the enumerator's own name its JSON text: V3_CONTRACT_CASE(E, me) becomes std::pair{E::me,
// "me"}. Renaming an enumerator therefore changes what is sent and accepted. The pair stores the
// text as const char *, so names of different lengths still give one element type, which
// std::array needs to deduce its own.
#define V3_CONTRACT_CASE(E, c)                                                                                         \
    std::pair                                                                                                          \
    {                                                                                                                  \
        E::c, #c                                                                                                       \
    }
// A new enumerator needs a row here as well; the compiler does not notice a missing one, and the
// value would then have no text.
template <> struct RawValues<V3APIContract::Components::Schemas::Stem> {
    using E = V3APIContract::Components::Schemas::Stem;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, me), V3_CONTRACT_CASE(E, bc), V3_CONTRACT_CASE(E, bs),
                                      V3_CONTRACT_CASE(E, dr), V3_CONTRACT_CASE(E, ff), V3_CONTRACT_CASE(E, fe)};
};
// Separate from the table for Stem because RawValues is chosen by type, even though the four texts
// also occur there.
template <> struct RawValues<V3APIContract::Components::Schemas::StemSearchQueryRequest::stemPayload> {
    using E = V3APIContract::Components::Schemas::StemSearchQueryRequest::stemPayload;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, bs), V3_CONTRACT_CASE(E, me), V3_CONTRACT_CASE(E, dr),
                                      V3_CONTRACT_CASE(E, bc)};
};
template <> struct RawValues<V3APIContract::Components::Schemas::VorlPlanTier> {
    using E = V3APIContract::Components::Schemas::VorlPlanTier;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, free), V3_CONTRACT_CASE(E, artist_pro),
                                      V3_CONTRACT_CASE(E, artist_unlimited)};
};
// The texts shared with VorlPlanTier are written out again, so a renamed tier has to be changed in
// both enums.
template <> struct RawValues<V3APIContract::Components::Schemas::WebPlanTier> {
    using E = V3APIContract::Components::Schemas::WebPlanTier;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, free), V3_CONTRACT_CASE(E, creator),
                                      V3_CONTRACT_CASE(E, artist_starter), V3_CONTRACT_CASE(E, artist_pro),
                                      V3_CONTRACT_CASE(E, artist_unlimited)};
};
template <> struct RawValues<V3APIContract::Components::Schemas::BillingSource> {
    using E = V3APIContract::Components::Schemas::BillingSource;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, none), V3_CONTRACT_CASE(E, app_store),
                                      V3_CONTRACT_CASE(E, stripe)};
};
// Nested enums are specialized out here because a template specialization must stand in a
// namespace that encloses the template, not inside the record.
template <> struct RawValues<V3APIContract::Components::Schemas::UserResponse::subscription_sourcePayload> {
    using E = V3APIContract::Components::Schemas::UserResponse::subscription_sourcePayload;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, none), V3_CONTRACT_CASE(E, stripe),
                                      V3_CONTRACT_CASE(E, revenue_cat)};
};
template <> struct RawValues<V3APIContract::Components::Schemas::VorlDownloadCreateRequest::kindPayload> {
    using E = V3APIContract::Components::Schemas::VorlDownloadCreateRequest::kindPayload;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, full_mix), V3_CONTRACT_CASE(E, stems),
                                      V3_CONTRACT_CASE(E, sample_stems), V3_CONTRACT_CASE(E, single_track_wav)};
};
// The JSON text is in capitals because the macro copies the enumerator's spelling unchanged.
template <> struct RawValues<V3APIContract::Components::Schemas::VorlDownloadQuotaExceededError::error_codePayload> {
    using E = V3APIContract::Components::Schemas::VorlDownloadQuotaExceededError::error_codePayload;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, DOWNLOAD_QUOTA_EXCEEDED)};
};
// With a single row, std::array still deduces its size, here 1, so further grants can be added
// without changing the declaration.
template <> struct RawValues<V3APIContract::Components::Schemas::OAuthTokenRequest::grant_typePayload> {
    using E = V3APIContract::Components::Schemas::OAuthTokenRequest::grant_typePayload;
    static constexpr std::array cases{V3_CONTRACT_CASE(E, authorization_code)};
};
#undef V3_CONTRACT_CASE
