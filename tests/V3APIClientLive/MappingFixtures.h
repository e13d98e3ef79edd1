/*
 * Builds nested JSON for projects and samples whose values lie at the edges of what the schema
 * accepts, so that mapping code meets its odd cases in one document. fillJSON is embedded in
 * sampleJSON(), which is embedded in projectJSON(), and schemaProject() decodes the result into
 * the contract's type. A change to an inner text therefore shows in the outer ones.
 */
#pragma once

// JSON of the service's samples and projects for the mapping tests.

#include "V3APIClientLive/Contract/Components/Schemas.h"

#include <QByteArray>

namespace mapping_fixtures {

// The innermost sample: its `fills` is null, which ends the nesting.
inline const QByteArray fillJSON =
    R"({"id":"f1","name":"Fill","stem_id":"ff","stem_name":"Fill","pack_id":"p","pack_name":"P",
"chord_id":"","instrument_id":"","instrument_name":"","phrase_id":"","paths":["f.wav"],"outro_path":null,"genres":{},
"chord_progression":null,"original_bpm":120,"bpms":null,"bpm_range":[100,140],"fills":null})";

// Three levels deep: s1 holds f0, which holds f1. In f0 the outro_path is a number, the
// chord_progression a string and the bpms a fraction, so they miss their typed forms. In s1 the
// extra `key_degrees` does the same to the chord progression.
inline QByteArray sampleJSON()
{
    return R"({"id":"s1","name":"Keys","stem_id":"me","stem_name":"Melody","pack_id":"p1","pack_name":"Pack",
"chord_id":"c1","instrument_id":"i1","instrument_name":"Piano","phrase_id":"ph1","paths":["a.wav","b.wav"],
"outro_path":"o.wav","genres":{"pop":"Pop"},"chord_progression":{"key_id":"","key":"A#m","progression":"Am-F+C",
"key_degrees":[1,6]},"original_bpm":110,"bpms":[100,110],"bpm_range":[90,130],"fills":[{"id":"f0","name":"Outer",
"stem_id":"fe","stem_name":"Fill","pack_id":"p","pack_name":"P","chord_id":"","instrument_id":"","instrument_name":"",
"phrase_id":"","paths":[],"outro_path":5,"genres":{},"chord_progression":"none","original_bpm":1,"bpms":[1.5],
"bpm_range":[],"fills":[)"
           + fillJSON + "]}]}";
}

inline QByteArray projectJSON(const QByteArray &id)
{
    // `id` is pasted in as raw JSON, so a string has to bring its own quotes. The composition
    // points at sample 9 of a track that has one sample, and repeats an effect's id in capitals
    // under another name.
    return R"({"id":)" + id + R"(,"name":"Song","key":"Xyz","bpm":128,"created_at":"2026-01-02T03:04:05Z",
"track_data":{"tracks":[{"id":"t1","stem":"me","stem_name":"Melody","volume":0.7,"samples":[)"
           + sampleJSON() +
           R"(],"effects":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"reverb","value":0.5},
{"id":"not-a-uuid","name":"delay","value":0.25}]}]},
"composition":{"t1":[{"strength":-1,"sample_index":0,"effects":[]},{"strength":5,"sample_index":9,"effects":[]},
{"strength":2,"sample_index":0,"effects":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"wah","value":1}]}]}})";
}

inline V3APIContract::Components::Schemas::Project schemaProject(const QByteArray &id = "\"p-1\"")
{
    // The line breaks of the raw literals fall between JSON tokens, so taking them out changes no
    // value.
    return OpenAPIRuntime::decodeDocument<V3APIContract::Components::Schemas::Project>(
        QByteArray(projectJSON(id)).replace('\n', ""));
}

// The version's value contains quotation marks of its own: after decoding it is "v3" with the
// quotes included.
inline const QByteArray listJSON =
    R"({"projects":[{"id":"p9","name":"N","version":"\"v3\"","key":"Am","bpm":90,"track_count":4,"sample_count":9,"has_composition":true,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"}],"pagination":{"total":1}})";

} // namespace mapping_fixtures
