#pragma once

// The generated sample catalogue: genres, instruments and samples, built from fixed tables so
// that every start (and every machine) has the same catalogue and the same audio.

#include "devservice/Music.h"
#include "devservice/Synth.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

enum class Language { en, ja };

struct Instrument {
    std::string id;
    std::string stem;
    QString nameEn, nameJa;
    QString groupEn, groupJa;
    QString words;
};

struct Genre {
    std::string key;
    QString nameEn, nameJa;
    int minBpm = 0, maxBpm = 0;
    std::vector<int> bpms;
    std::vector<std::string> keys;
    std::vector<std::vector<int>> progressions; // chord degrees, one per bar
    DrumStyle style = DrumStyle::backbeat;
    double swing = 0.0;
    std::map<std::string, std::vector<std::string>> instruments; // stem code to instrument ids
    QString words;
};

struct CatalogueSample {
    std::string id;
    std::string stem;
    std::string genre;
    std::string instrumentId;
    std::string packId;
    int packNumber = 0;
    std::string chordId;
    std::string phraseId;
    std::optional<MusicalKey> key; // tonal samples only
    std::vector<int> degrees;      // chord degree per bar
    int originalBpm = 0;
    std::vector<int> bpms;          // tempos at which the audio is offered
    std::vector<std::string> fills; // ids of the fill samples of a drum sample
    int variant = 0;
    std::uint64_t seed = 0;

    bool isFill() const { return stem == "ff" || stem == "fe"; }
    bool isTonal() const { return stem == "me" || stem == "bc" || stem == "bs"; }
    int pathCount() const { return isFill() ? 3 : 2; }
};

class Catalogue {
public:
    static const Catalogue &instance();

    const std::vector<Genre> &genres() const { return m_genres; }
    const std::vector<Instrument> &instruments() const { return m_instruments; }
    const std::vector<CatalogueSample> &samples() const { return m_samples; }

    const Genre *genre(const std::string &key) const;
    const Instrument *instrument(const std::string &id) const;
    const CatalogueSample *sample(const std::string &id) const;

    QString sampleName(const CatalogueSample &sample, Language language) const;
    QString progressionText(const CatalogueSample &sample) const;
    // Words that the prompt search matches: name, instrument, genre and descriptive words.
    QString searchText(const CatalogueSample &sample) const;

    // The sample as the contract's JSON object; audio paths point at baseUrl.
    QJsonObject sampleJson(const CatalogueSample &sample, Language language, const QString &baseUrl) const;
    QString audioFileName(const CatalogueSample &sample, int bpm, int strengthIndex, bool outro) const;

    // The render of one audio file name as served under /audio/, or nothing for a name that is
    // not in the catalogue (unknown sample, stem, tempo or strength).
    std::optional<RenderRequest> renderRequestFor(const std::string &fileName) const;

private:
    Catalogue();
    std::vector<Genre> m_genres;
    std::vector<Instrument> m_instruments;
    std::vector<CatalogueSample> m_samples;
    std::map<std::string, size_t> m_sampleIndex;
};

QString stemName(const std::string &stem, Language language);
QString localized(Language language, const QString &en, const QString &ja);

} // namespace devservice
