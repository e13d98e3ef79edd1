#pragma once

// Conversions between the service's schemas and the domain model. Local
// identities (of projects, track data, chord progressions and blocks) never
// travel: each conversion from the service makes fresh ones. Effect ids travel
// as upper-case UUID text. Only the persisted-project conversion can fail.

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3ProjectList.h"
#include "Core/API/Entity/V3ProjectRequests.h"
#include "Core/API/Entity/V3Samples.h"
#include "Core/API/Entity/V3StemSearch.h"
#include "Core/API/Entity/V3Tags.h"
#include "Core/API/Entity/V3TokenRequest.h"
#include "Core/API/Entity/V3TokenResponse.h"
#include "Core/API/Entity/V3UserResponse.h"
#include "Core/API/Entity/V3VorlDownload.h"
#include "V3APIClientLive/Contract/Components/Schemas.h"

namespace V3APIMapping {

namespace S = V3APIContract::Components::Schemas;

// Service to domain.
V3Project project(const S::Project &project);
// Fails with V3APIError::parsingError when the project has no id or an empty one.
V3PersistedProjectResponse persistedProject(const S::Project &project, const std::optional<QString> &etag);
V3TrackData trackData(const S::TrackData &trackData);
V3Track track(const S::Track &track);
V3Sample sample(const S::Sample &sample);
V3ChordProgression chordProgression(const S::ChordProgression &progression);
V3Composition composition(const S::Composition &composition);
V3CompositionEntry::Strength strength(qint64 raw); // outside -1...2: low
V3TagsResponse tags(const S::GenresInstrumentsResponse &response);
V3Pagination pagination(const S::Pagination &pagination);
V3SamplesResponse samplePage(const S::PaginatedSamplesResponse &response);
V3StemSearchQueryResponse stemSearchResult(const S::StemSearchQueryResponse &response);
V3ProjectListResponse projectList(const S::ProjectsListResponse &response);
V3UserResponse user(const S::UserResponse &response);
V3VorlDownloadUsageResponse usage(const S::VorlDownloadUsageResponse &response);
V3TokenResponse token(const S::OAuthTokenResponse &response);
QList<V3GenreGroupBpmRange> genreGroups(const S::GenreGroupsBpmsKeysResponse &response);
std::optional<QString> billingSource(const std::optional<S::BillingSource> &source);

// Domain to service.
S::Project project(const V3Project &project);
S::Track track(const V3Track &track);
S::Sample sample(const V3Sample &sample);
S::ChordProgression chordProgression(const V3ChordProgression &progression);
S::Composition composition(const V3Composition &composition);
S::ProjectCreateRequest createRequest(const V3ProjectCreateRequest &request);
S::SamplesRequest samplesRequest(const V3SamplesRequest &request);
S::StemSearchQueryRequest stemSearchRequest(const V3StemSearchQueryRequest &request);
S::OAuthTokenRequest tokenRequest(const V3TokenRequest &request);
S::VorlDownloadCreateRequest downloadRecord(V3VorlDownloadKind kind, qint64 credits);

// Effect ids: upper-case 8-4-4-4-12 text out; parsed in either case, else a fresh UUID.
QString effectID(const QUuid &id);
QUuid effectID(const QString &text);

} // namespace V3APIMapping
