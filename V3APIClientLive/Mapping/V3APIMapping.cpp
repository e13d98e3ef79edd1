/*
 * Converts field by field between the service's structures and the domain's, in both directions,
 * with overloads of the same name told apart by their argument type. Containers go through
 * mapped(), which calls the overloads for nested elements, so a project reaches its tracks, their
 * samples and the samples' fills by recursion. JSON that has no typed place is carried in
 * untypedJson on tracks and samples and written back on the way out. The functions share no
 * mutable state and can be called in any order.
 */
#include "V3APIClientLive/Mapping/V3APIMapping.h"

#include "Core/Entity/RawValue.h"
#include "V3APIClient/V3APIError.h"

#include <type_traits>

namespace V3APIMapping {

namespace {
// The optional is dereferenced unchecked, so each raw code that can arrive must exist in the
// target enum; a case added to one side has to be added to the other.
template <typename To, typename From> To byCode(From value)
{
    // Both sides share the same raw codes.
    return *fromRawValue<To>(rawValue(value));
}

// Each item of `list` converted by `convert`.
template <typename T, typename F> auto mapped(const QList<T> &list, F convert)
{
    // The element type is whatever `convert` returns, stripped of reference and const, so callers
    // never spell it out.
    QList<std::decay_t<std::invoke_result_t<F &, const T &>>> out;
    out.reserve(list.size());
    for (const T &item : list)
        out.append(convert(item));
    return out;
}

// The overloaded conversions, in either direction, as values for mapped().
const auto toSample = [](const auto &s) { return sample(s); };
// Generic lambdas are needed because an overloaded function name cannot be passed as an argument;
// the overload is picked when the item type is known.
const auto toTrack = [](const auto &t) { return track(t); };

// E is filled by position, so it must begin with id, name and value in that order. The argument
// type selects the effectID overload: text is parsed here, and formatted in the function below.
template <typename E> QList<E> effects(const QList<S::Effect> &list)
{
    return mapped(list, [](const S::Effect &e) { return E{effectID(e.id), e.name, e.value}; });
}

template <typename E> QList<S::Effect> effects(const QList<E> &list)
{
    return mapped(list, [](const E &e) { return S::Effect{effectID(e.id), e.name, e.value}; });
}

// The either-or fields of a sample, which may hold a value of another form.
const QStringList eitherOrKeys{QStringLiteral("outro_path"), QStringLiteral("chord_progression"),
                               QStringLiteral("bpms"), QStringLiteral("fills")};

// The typed case; any other form but null is kept under its key in `untyped`.
template <typename T>
std::optional<T> valueCase(const OpenAPIRuntime::OneOfOrAny<T> &payload, const QString &key, QJsonObject &untyped)
{
    // A null pointer means that the payload holds the other case, which makes the dereference of
    // asCase2() below valid.
    if (const T *value = payload.asCase1())
        return *value;
    // Null leaves no entry behind; valueOrUntyped() produces null again for a missing key, so it
    // survives the round trip.
    if (!payload.asCase2()->isNull())
        untyped.insert(key, *payload.asCase2());
    return std::nullopt;
}

// A present value in the typed case; else what was kept under the key, else null.
template <typename T> OpenAPIRuntime::OneOfOrAny<T> valueOrUntyped(const std::optional<T> &value, const QString &key,
                                                                   const QJsonObject &untyped)
{
    // A typed value takes precedence, so setting the domain field replaces a form kept earlier
    // under the same key.
    if (value)
        return OpenAPIRuntime::OneOfOrAny<T>::case1(*value);
    return OpenAPIRuntime::OneOfOrAny<T>::case2(untyped.contains(key) ? untyped.value(key)
                                                                      : QJsonValue(QJsonValue::Null));
}

// Keeps "absent" apart from a real code: an empty optional stays empty and does not become empty
// text.
template <typename E> std::optional<QString> code(const std::optional<E> &value)
{
    if (!value)
        return std::nullopt;
    return rawValue(*value);
}
} // namespace

QString effectID(const QUuid &id)
{
    // QUuid prints lower-case digits, hence the explicit change of case.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QUuid effectID(const QString &text)
{
    // Exactly the 36-character form; braces or other spellings are not ids.
    const QUuid parsed = text.size() == 36 ? QUuid::fromString(text) : QUuid();
    // A failed parse and the all-zero UUID both give a null QUuid, so the text decides between
    // them: "abc" gets a fresh id, while the written-out zero id is kept. Converting the same
    // invalid text twice therefore yields two different ids.
    return parsed.isNull() && text != u"00000000-0000-0000-0000-000000000000" ? QUuid::createUuid() : parsed;
}

V3CompositionEntry::Strength strength(qint64 raw)
{
    // Unlike byCode(), this accepts an unknown number: 7 becomes low and the rest of the
    // composition is still converted.
    return fromRawValue<V3CompositionEntry::Strength>(raw).value_or(V3CompositionEntry::Strength::low);
}

// Optional compositions are converted only when present, so an absent one stays distinct from an
// empty one.
V3Project project(const S::Project &p)
{
    V3Project out;
    out.name = p.name;
    out.key = ScaleKey::fromName(p.key);
    out.bpm = p.bpm;
    out.trackData = trackData(p.track_data);
    if (p.composition)
        out.composition = composition(*p.composition);
    if (p.composition_for_extension)
        out.compositionForExtension = composition(*p.composition_for_extension);
    return out;
}

V3PersistedProjectResponse persistedProject(const S::Project &p, const std::optional<QString> &etag)
{
    // Checked before any conversion, so a project that cannot be addressed later is refused as a
    // whole.
    if (!p.id || p.id->isEmpty())
        throw V3APIError(V3APIError::Case::parsingError);
    // Filled by position; the order must follow the member order of the response type. The etag
    // comes from the caller, not from the project body.
    return V3PersistedProjectResponse{project(p), *p.id, p.created_at, p.updated_at, etag};
}

V3TrackData trackData(const S::TrackData &t)
{
    V3TrackData out;
    out.tracks = mapped(t.tracks, toTrack);
    return out;
}

V3Track track(const S::Track &t)
{
    V3Track out;
    out.id = t.id;
    out.stem = byCode<V3Stem>(t.stem);
    out.stemName = t.stem_name;
    out.samples = mapped(t.samples, toSample);
    // Widening to double is exact, so an unchanged volume returns to the same float in the reverse
    // conversion.
    out.volume = double(t.volume);
    if (t.effects)
        out.effects = effects<V3TrackEffect>(*t.effects);
    // The contract has no outro switch.
    out.outroEnabled = true;
    // Keeps fields that the contract does not name, so that sending the track back does not drop
    // them.
    out.untypedJson = t.additionalProperties;
    return out;
}

V3Sample sample(const S::Sample &in)
{
    const S::Sample::Storage &s = in.storage();
    V3Sample out;
    out.id = s.id;
    out.name = s.name;
    out.stemId = byCode<V3Stem>(s.stem_id);
    out.stemName = s.stem_name;
    out.packId = s.pack_id;
    out.packName = s.pack_name;
    out.chordId = s.chord_id;
    out.instrumentId = s.instrument_id;
    out.instrumentName = s.instrument_name;
    out.phraseId = s.phrase_id;
    out.paths = s.paths;
    out.genres = s.genres.additionalProperties;
    out.originalBpm = s.original_bpm;
    out.bpmRange = s.bpm_range;
    // Must come before the valueCase() calls, which add their entries to this object; a later
    // assignment would erase them.
    out.untypedJson = s.additionalProperties;
    // The index ties each field to its key, and the reverse conversion uses the same indexes.
    // Reordering eitherOrKeys means changing both functions.
    out.outroPath = valueCase(s.outro_path, eitherOrKeys[0], out.untypedJson);
    if (const auto progression = valueCase(s.chord_progression, eitherOrKeys[1], out.untypedJson))
        out.chordProgression = chordProgression(*progression);
    out.bpms = valueCase(s.bpms, eitherOrKeys[2], out.untypedJson);
    // Recursive: each fill is itself a full sample, with its own untyped fields and possibly fills
    // of its own.
    if (const auto fills = valueCase(s.fills, eitherOrKeys[3], out.untypedJson))
        out.fills = mapped(*fills, toSample);
    return out;
}

V3ChordProgression chordProgression(const S::ChordProgression &c)
{
    V3ChordProgression out;
    out.keyId = c.key_id;
    out.key = ScaleKey::fromName(c.key);
    out.progression = c.progression;
    out.keyDegrees = c.key_degrees;
    out.progressionDegrees = c.progression_degrees;
    return out;
}

V3Composition composition(const S::Composition &c)
{
    // Blocks carry a plain number for strength, so it goes through the tolerant strength() and not
    // through byCode().
    const auto entry = [](const S::Block &b) {
        V3CompositionEntry e;
        e.strength = strength(b.strength);
        e.sampleIndex = b.sample_index;
        e.effects = effects<V3CompositionEffect>(b.effects);
        return e;
    };
    V3Composition out;
    // The keys are taken over as they are; each one's list keeps its order, and an empty list
    // still produces an entry.
    for (auto it = c.additionalProperties.cbegin(); it != c.additionalProperties.cend(); ++it)
        out.insert(it.key(), mapped(it.value(), entry));
    return out;
}

V3TagsResponse tags(const S::GenresInstrumentsResponse &r)
{
    // The order bs, bc, me must match the members of V3InstrumentTags, because the lists are
    // assigned by position.
    return V3TagsResponse{r.genres.additionalProperties,
                          V3InstrumentTags{r.instruments.bs.additionalProperties, r.instruments.bc.additionalProperties,
                                           r.instruments.me.additionalProperties}};
}

V3Pagination pagination(const S::Pagination &p)
{
    // Missing counters become 0, so for the reader an absent total looks the same as a total of
    // zero.
    return V3Pagination{p.total.value_or(0), p.page.value_or(0), p.limit.value_or(0), p.pages.value_or(0)};
}

V3SamplesResponse samplePage(const S::PaginatedSamplesResponse &r)
{
    V3SamplesResponse out;
    out.samples = mapped(r.samples, toSample);
    out.pagination = pagination(r.pagination);
    out.facets.genres = r.facets.genres;
    out.facets.instruments = r.facets.instruments;
    // Absent group lists turn into empty ones, so callers need no presence check.
    out.facets.genreGroups = r.facets.genre_groups.value_or(QStringList());
    out.facets.instrumentGroups = r.facets.instrument_groups.value_or(QStringList());
    return out;
}

V3StemSearchQueryResponse stemSearchResult(const S::StemSearchQueryResponse &r)
{
    V3StemSearchQueryResponse out;
    out.samples = mapped(r.samples, toSample);
    out.count = r.count;
    return out;
}

V3ProjectListResponse projectList(const S::ProjectsListResponse &r)
{
    V3ProjectListResponse out;
    out.projects = mapped(r.projects, [](const S::ProjectSummary &p) {
        // Positional again: neighbours such as track_count and sample_count could be swapped
        // without a compile error if their types agree.
        return V3ProjectSummary{
            p.id,          p.name,         p.version,         ScaleKey::fromName(p.key), p.bpm,
            p.track_count, p.sample_count, p.has_composition, p.primary_genre,           p.created_at,
            p.updated_at};
    });
    out.pagination = pagination(r.pagination);
    return out;
}

V3UserResponse user(const S::UserResponse &r)
{
    // Both plans are passed on as optional raw text, not as contract enums, which keeps the
    // contract's types out of the domain.
    return V3UserResponse::fromAccount(r.id, r.email, code(r.plan), code(r.web_plan));
}

std::optional<QString> billingSource(const std::optional<S::BillingSource> &source)
{
    return code(source);
}

V3VorlDownloadUsageResponse usage(const S::VorlDownloadUsageResponse &r)
{
    return V3VorlDownloadUsageResponse{r.downloads_used,    r.downloads_remaining, r.downloads_limit,
                                       r.period_started_at, r.period_resets_at,    billingSource(r.billing_source)};
}

V3TokenResponse token(const S::OAuthTokenResponse &r)
{
    return V3TokenResponse{r.access_token, r.token_type, r.expires_in, r.refresh_token, r.scope, r.created_at};
}

QList<V3GenreGroupBpmRange> genreGroups(const S::GenreGroupsBpmsKeysResponse &r)
{
    // The result is the bare list: the response's wrapper is dropped, and the order of the groups
    // is kept.
    return mapped(r.genre_groups, [](const S::GenreGroup &g) {
        return V3GenreGroupBpmRange{g.genre_group, g.min_bpm, g.max_bpm};
    });
}

// Writes only the content. The id and timestamps that persistedProject() reads are not set here,
// so a caller that needs them must supply them separately.
S::Project project(const V3Project &p)
{
    S::Project out;
    out.name = p.name;
    out.key = p.key.name();
    out.bpm = p.bpm;
    out.track_data.tracks = mapped(p.trackData.tracks, toTrack);
    if (p.composition)
        out.composition = composition(*p.composition);
    if (p.compositionForExtension)
        out.composition_for_extension = composition(*p.compositionForExtension);
    return out;
}

S::Track track(const V3Track &t)
{
    S::Track out;
    out.id = t.id;
    out.stem = byCode<S::Stem>(t.stem);
    out.stem_name = t.stemName;
    out.samples = mapped(t.samples, toSample);
    // Narrows to the contract's float, so a volume set in the domain with more precision than a
    // float holds is rounded.
    out.volume = float(t.volume);
    if (t.effects)
        out.effects = effects(*t.effects);
    // outroEnabled has no counterpart here and is not sent; reading the track back sets it to true
    // again.
    out.additionalProperties = t.untypedJson;
    return out;
}

S::Sample sample(const V3Sample &in)
{
    // The fields are collected in a plain Storage first, and the sample is built from it in one
    // move at the end.
    S::Sample::Storage s;
    s.id = in.id;
    s.name = in.name;
    s.stem_id = byCode<S::Stem>(in.stemId);
    s.stem_name = in.stemName;
    s.pack_id = in.packId;
    s.pack_name = in.packName;
    s.chord_id = in.chordId;
    s.instrument_id = in.instrumentId;
    s.instrument_name = in.instrumentName;
    s.phrase_id = in.phraseId;
    s.paths = in.paths;
    s.genres.additionalProperties = in.genres;
    s.original_bpm = in.originalBpm;
    s.bpm_range = in.bpmRange;
    // A reference suffices: the kept values are only read here, and the keys are later removed
    // from the outgoing copy.
    const QJsonObject &untyped = in.untypedJson;
    s.outro_path = valueOrUntyped(in.outroPath, eitherOrKeys[0], untyped);
    // The optional is converted first because valueOrUntyped() expects the contract's type; an
    // empty one falls through to the kept JSON, then to null.
    s.chord_progression =
        valueOrUntyped(in.chordProgression ? std::optional(chordProgression(*in.chordProgression)) : std::nullopt,
                       eitherOrKeys[1], untyped);
    s.bpms = valueOrUntyped(in.bpms, eitherOrKeys[2], untyped);
    s.fills =
        valueOrUntyped(in.fills ? std::optional(mapped(*in.fills, toSample)) : std::nullopt, eitherOrKeys[3], untyped);
    // The either-or keys are taken out because their values already sit in the fields above. For
    // example, a `fills` of false was kept under "fills" on reading; it goes back through s.fills,
    // and leaving it here too would give the object that key twice.
    s.additionalProperties = untyped;
    for (const QString &key : eitherOrKeys)
        s.additionalProperties.remove(key);
    return S::Sample(std::move(s));
}

S::ChordProgression chordProgression(const V3ChordProgression &c)
{
    // The contract takes a plain string for the key id, so a missing one is sent as empty text and
    // reads back as present but empty.
    return S::ChordProgression{c.keyId.value_or(QString()), c.key.name(), c.progression, c.keyDegrees,
                               c.progressionDegrees};
}

S::Composition composition(const V3Composition &c)
{
    // The mirror image of the entry conversion: the strength returns to its raw number and the
    // effect ids to text.
    const auto block = [](const V3CompositionEntry &e) {
        return S::Block{rawValue(e.strength), e.sampleIndex, effects(e.effects)};
    };
    S::Composition out;
    for (auto it = c.cbegin(); it != c.cend(); ++it)
        out.additionalProperties.insert(it.key(), mapped(it.value(), block));
    return out;
}

S::ProjectCreateRequest createRequest(const V3ProjectCreateRequest &r)
{
    return S::ProjectCreateRequest{r.genres, r.packPoolSize, r.excludedPacks};
}

S::SamplesRequest samplesRequest(const V3SamplesRequest &r)
{
    S::SamplesRequest out;
    out.stem = byCode<S::Stem>(r.stem);
    if (r.keyRange) {
        // Created before the loop, so a range list that is present but empty stays present and is
        // not taken for an absent one.
        out.key_range.emplace();
        for (const V3KeyRange &k : *r.keyRange)
            out.key_range->append({k.key, k.keyDegrees});
    }
    if (r.progression) {
        // The payload below is filled by position from these six fields, so their order has to
        // follow the contract's struct.
        const V3Progression &p = *r.progression;
        out.progression =
            S::SamplesRequest::progressionPayload{p.progressionKey,     p.progressionKeyDegrees, p.progression,
                                                  p.progressionDegrees, p.chordsPerBlock,        p.chordsCount};
    }
    // The service requires a tempo window; without one, the whole usual range.
    if (r.bpm)
        out.bpm = {r.bpm->bpmRange, r.bpm->drBpms};
    else
        out.bpm = {{60, 200}, std::nullopt};
    out.genres = r.genres;
    out.instruments = r.instruments;
    out.packs = r.packs;
    return out;
}

S::StemSearchQueryRequest stemSearchRequest(const V3StemSearchQueryRequest &r)
{
    using Stem = S::StemSearchQueryRequest::stemPayload;
    S::StemSearchQueryRequest out;
    out.query = r.query;
    out.top_k = r.topK;
    out.bpm = r.bpm;
    out.key_degrees = r.keyDegrees;
    // Only the degrees and the chords per block are used for searching; the filter has no place
    // for the rest.
    if (r.progression)
        out.progression =
            S::StemSearchProgressionFilter{r.progression->progressionDegrees, r.progression->chordsPerBlock};
    if (r.stem) {
        // The names differ between the two enums, so the pairs are written out. Both fill stems
        // leave out.stem unset, which sends the request without a stem. There is no default label,
        // so a compiler can warn about a stem added later.
        switch (*r.stem) {
        case V3Stem::melody: out.stem = Stem::me; break;
        case V3Stem::chords: out.stem = Stem::bc; break;
        case V3Stem::bass: out.stem = Stem::bs; break;
        case V3Stem::drums: out.stem = Stem::dr; break;
        case V3Stem::fillStart:
        case V3Stem::fillEnd: break; // the search has no fill stems
        }
    }
    return out;
}

S::OAuthTokenRequest tokenRequest(const V3TokenRequest &r)
{
    S::OAuthTokenRequest out;
    out.code = r.code;
    out.client_id = r.clientID;
    out.redirect_uri = r.redirectURI;
    out.code_verifier = r.codeVerifier;
    out.scope = r.scope; // always sent, also when empty
    return out;
}

S::VorlDownloadCreateRequest downloadRecord(V3VorlDownloadKind kind, qint64 credits)
{
    // Relies on byCode(), so each download kind of the domain needs an equal raw code in the
    // contract's payload enum.
    return S::VorlDownloadCreateRequest{byCode<S::VorlDownloadCreateRequest::kindPayload>(kind), credits};
}

} // namespace V3APIMapping
