/*
 * Builds a fixed list of music samples in memory and answers questions about it: lookups by id,
 * names and search words in English and Japanese, and the JSON that describes a sample. Tables of
 * genres and instruments are expanded once, in the constructor, into samples and an index by id,
 * and the methods here only read them afterwards. The link to the audio runs both ways:
 * sampleJson() puts names from audioFileName() into its URLs, and renderRequestFor() takes such a
 * name apart, checks it against the sample and returns what is needed to render it.
 */
#include "devservice/Catalogue.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace devservice {
namespace {

// Folds each byte in by XOR and then multiplies, wrapping at 64 bits. The result depends on the
// text alone, so a sample keeps its seed from run to run, which std::hash does not promise.
// Reading the bytes as unsigned char keeps values above 127 from being sign-extended into the
// upper bits.
std::uint64_t fnv1a(const std::string &text)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The columns are id, stem, English and Japanese name, English and Japanese group, and extra
// search words. Genre rows refer to these ids as plain text, so a renamed id must change there
// too: for an id with no row, sampleName() falls back to the stem's name and sampleJson() to the
// drum kit's. Drum samples take that path, as "drum-kit" has no row.
std::vector<Instrument> instrumentTable()
{
    return {
        {"sub-bass", "bs", "Sub Bass", "サブベース", "Synth", "シンセ", "deep low sub round"},
        {"synth-bass", "bs", "Synth Bass", "シンセベース", "Synth", "シンセ", "analog gritty saw electronic"},
        {"electric-bass", "bs", "Electric Bass", "エレキベース", "Bass Guitar", "ベースギター",
         "fingered groove warm live"},
        {"808", "bs", "808 Bass", "808ベース", "Synth", "シンセ", "boomy booming sliding heavy"},
        {"piano", "bc", "Piano", "ピアノ", "Keys", "鍵盤", "grand acoustic keys warm"},
        {"electric-piano", "bc", "Electric Piano", "エレクトリックピアノ", "Keys", "鍵盤",
         "rhodes mellow soulful keys"},
        {"organ", "bc", "Organ", "オルガン", "Keys", "鍵盤", "drawbar gospel church keys"},
        {"pad", "bc", "Synth Pad", "シンセパッド", "Synth", "シンセ", "lush airy wide atmospheric"},
        {"strings", "bc", "Strings", "ストリングス", "Orchestral", "オーケストラ", "cinematic ensemble violin"},
        {"guitar", "bc", "Guitar", "ギター", "Guitar", "ギター", "strummed acoustic plucked"},
        {"lead-synth", "me", "Lead Synth", "リードシンセ", "Synth", "シンセ", "bright catchy square lead"},
        {"flute", "me", "Flute", "フルート", "Woodwind", "木管楽器", "breathy airy woodwind soft"},
        {"bell", "me", "Bell", "ベル", "Mallets", "マレット", "shimmering chime glassy"},
        {"pluck", "me", "Pluck", "プラック", "Synth", "シンセ", "short plucky staccato"},
    };
}

// Rows are filled by position, so the order of these fields must match the order of the values in
// genreTable(). Neighbours of the same type, such as bass, chords and melody, can be swapped
// without a compile error.
struct GenreRow {
    const char *key, *en, *ja;
    int minBpm, maxBpm;
    std::vector<int> bpms;
    std::vector<std::string> keys;
    // Each inner list holds four scale degrees, not chord names, so the same progression can be
    // set in each of the genre's keys.
    std::vector<std::vector<int>> progressions;
    DrumStyle style;
    double swing;
    std::vector<std::string> bass, chords, melody;
    const char *words;
};

// A genre's key starts the ids and file names of its samples, and renderRequestFor() accepts
// lower-case letters, digits and hyphens there; a key with an underscore or a capital would give
// URLs that it refuses. Progressions times keys sets the number of packs, so a third key would
// make six packs instead of four and shift the numbers in the second progression's ids.
std::vector<Genre> genreTable()
{
    const std::vector<GenreRow> rows{
        {"hip-hop",
         "Hip-Hop",
         "ヒップホップ",
         80,
         100,
         {86, 90, 94},
         {"Cm", "Fm"},
         {{1, 6, 3, 7}, {1, 4, 6, 5}},
         DrumStyle::boomBap,
         0.22,
         {"sub-bass", "electric-bass"},
         {"piano", "electric-piano"},
         {"flute", "bell"},
         "boom bap dusty head nod rap"},
        {"trap",
         "Trap",
         "トラップ",
         130,
         160,
         {140, 145, 150},
         {"F#m", "Cm"},
         {{1, 6, 7, 1}, {1, 4, 5, 1}},
         DrumStyle::trap,
         0.0,
         {"808", "synth-bass"},
         {"pad", "piano"},
         {"bell", "lead-synth"},
         "dark hard rolling hats 808"},
        {"r-b",
         "R&B",
         "R&B",
         65,
         85,
         {70, 75, 80},
         {"Eb", "Bbm"},
         {{2, 5, 1, 6}, {1, 4, 2, 5}},
         DrumStyle::backbeat,
         0.15,
         {"electric-bass", "sub-bass"},
         {"electric-piano", "pad"},
         {"flute", "bell"},
         "smooth soulful sensual slow jam"},
        {"lo-fi",
         "Lo-fi",
         "ローファイ",
         68,
         88,
         {72, 80, 85},
         {"Am", "Dm"},
         {{2, 5, 1, 6}, {1, 6, 4, 5}},
         DrumStyle::boomBap,
         0.3,
         {"electric-bass", "sub-bass"},
         {"electric-piano", "guitar"},
         {"bell", "flute"},
         "chill study relaxed vinyl mellow"},
        {"afro",
         "Afro",
         "アフロ",
         98,
         112,
         {100, 105, 110},
         {"Am", "G"},
         {{1, 4, 5, 1}, {1, 6, 4, 5}},
         DrumStyle::afro,
         0.1,
         {"electric-bass", "synth-bass"},
         {"guitar", "organ"},
         {"pluck", "flute"},
         "afrobeats dance sunny percussive"},
        {"ambient",
         "Ambient",
         "アンビエント",
         60,
         82,
         {60, 70, 80},
         {"D", "Em"},
         {{1, 4, 6, 5}, {1, 6, 4, 1}},
         DrumStyle::sparse,
         0.0,
         {"sub-bass", "synth-bass"},
         {"pad", "strings"},
         {"bell", "flute"},
         "calm spacious dreamy meditative"},
        {"citypop",
         "City Pop",
         "シティポップ",
         98,
         118,
         {100, 108, 115},
         {"E", "Bb"},
         {{4, 3, 6, 1}, {2, 5, 1, 6}},
         DrumStyle::backbeat,
         0.05,
         {"electric-bass", "synth-bass"},
         {"electric-piano", "guitar"},
         {"lead-synth", "bell"},
         "retro eighties night drive nostalgic"},
        {"jazz",
         "Jazz",
         "ジャズ",
         88,
         112,
         {90, 100, 110},
         {"F", "Dm"},
         {{2, 5, 1, 1}, {1, 6, 2, 5}},
         DrumStyle::boomBap,
         0.33,
         {"electric-bass", "sub-bass"},
         {"piano", "organ"},
         {"flute", "bell"},
         "swing smoky club improvised"},
        {"rock",
         "Rock",
         "ロック",
         108,
         132,
         {110, 120, 130},
         {"E", "A"},
         {{1, 5, 6, 4}, {1, 4, 5, 4}},
         DrumStyle::backbeat,
         0.0,
         {"electric-bass", "synth-bass"},
         {"guitar", "organ"},
         {"lead-synth", "pluck"},
         "driving energetic band loud"},
        {"pop",
         "Pop",
         "ポップ",
         98,
         122,
         {100, 110, 120},
         {"C", "G"},
         {{1, 5, 6, 4}, {6, 4, 1, 5}},
         DrumStyle::backbeat,
         0.0,
         {"synth-bass", "electric-bass"},
         {"piano", "pad"},
         {"pluck", "lead-synth"},
         "catchy upbeat radio happy"},
        {"acoustic",
         "Acoustic",
         "アコースティック",
         78,
         102,
         {80, 90, 100},
         {"G", "D"},
         {{1, 5, 6, 4}, {1, 4, 1, 5}},
         DrumStyle::sparse,
         0.05,
         {"electric-bass", "sub-bass"},
         {"guitar", "piano"},
         {"flute", "pluck"},
         "organic unplugged folk gentle"},
        {"orchestra",
         "Orchestra",
         "オーケストラ",
         68,
         92,
         {70, 80, 90},
         {"Dm", "Eb"},
         {{1, 6, 3, 7}, {1, 4, 5, 1}},
         DrumStyle::sparse,
         0.0,
         {"sub-bass", "electric-bass"},
         {"strings", "piano"},
         {"flute", "bell"},
         "cinematic epic film score"},
        {"funk",
         "Funk",
         "ファンク",
         98,
         114,
         {100, 105, 112},
         {"Em", "Am"},
         {{1, 4, 1, 4}, {1, 7, 6, 7}},
         DrumStyle::backbeat,
         0.12,
         {"synth-bass", "electric-bass"},
         {"electric-piano", "organ"},
         {"lead-synth", "pluck"},
         "groovy tight slap syncopated"},
        {"drum-bass",
         "Drum & Bass",
         "ドラムンベース",
         165,
         178,
         {170, 172, 174},
         {"Fm", "Gm"},
         {{1, 6, 3, 7}, {1, 4, 6, 5}},
         DrumStyle::breakbeat,
         0.0,
         {"sub-bass", "synth-bass"},
         {"pad", "strings"},
         {"pluck", "bell"},
         "fast breakbeat jungle rolling"},
        {"techno",
         "Techno",
         "テクノ",
         124,
         134,
         {125, 128, 132},
         {"Am", "Fm"},
         {{1, 1, 6, 7}, {1, 4, 1, 6}},
         DrumStyle::fourFloor,
         0.0,
         {"synth-bass", "sub-bass"},
         {"pad", "organ"},
         {"pluck", "lead-synth"},
         "hypnotic warehouse driving minimal"},
        {"house",
         "House",
         "ハウス",
         118,
         126,
         {120, 122, 124},
         {"Gm", "C"},
         {{1, 6, 4, 5}, {2, 5, 1, 6}},
         DrumStyle::fourFloor,
         0.05,
         {"synth-bass", "electric-bass"},
         {"organ", "piano"},
         {"pluck", "bell"},
         "dance club four on the floor deep"},
    };
    std::vector<Genre> genres;
    for (const GenreRow &row : rows) {
        Genre genre;
        genre.key = row.key;
        genre.nameEn = QString::fromUtf8(row.en);
        genre.nameJa = QString::fromUtf8(row.ja);
        genre.minBpm = row.minBpm;
        genre.maxBpm = row.maxBpm;
        genre.bpms = row.bpms;
        genre.keys = row.keys;
        genre.progressions = row.progressions;
        genre.style = row.style;
        genre.swing = row.swing;
        // The constructor looks up these three stems with at(), so a genre lacking one would throw
        // while the catalogue is being built.
        genre.instruments = {{"bs", row.bass}, {"bc", row.chords}, {"me", row.melody}};
        genre.words = QString::fromUtf8(row.words);
        genres.push_back(std::move(genre));
    }
    return genres;
}

// Pads to two digits but does not cut longer numbers: 7 gives "07" and 112 gives "112".
QString twoDigits(int n)
{
    return QString::asprintf("%02d", n);
}

} // namespace

QString localized(Language language, const QString &en, const QString &ja)
{
    return language == Language::ja ? ja : en;
}

// An unknown stem code comes back as it is, so a name is still shown instead of a blank.
QString stemName(const std::string &stem, Language language)
{
    if (stem == "me")
        return localized(language, "Melody", "メロディ");
    if (stem == "bc")
        return localized(language, "Chords", "コード");
    if (stem == "bs")
        return localized(language, "Bass", "ベース");
    if (stem == "dr")
        return localized(language, "Drums", "ドラム");
    if (stem == "ff")
        return localized(language, "Fill In", "フィルイン");
    if (stem == "fe")
        return localized(language, "Fill Out", "フィルアウト");
    return QString::fromStdString(stem);
}

// Built on the first call; the language makes concurrent first calls wait for a single
// construction. Later callers share the same const object, so the pointers that genre(),
// instrument() and sample() return stay valid until the program exits.
const Catalogue &Catalogue::instance()
{
    static const Catalogue catalogue;
    return catalogue;
}

Catalogue::Catalogue()
    : m_genres(genreTable())
    , m_instruments(instrumentTable())
{
    // Per genre: four packs (two progressions in two keys), each with two samples per tonal
    // stem, so that every pack offers swaps that fit its harmony; six drum loops, each with a
    // fill that opens and one that closes a block.
    for (const Genre &genre : m_genres) {
        // Counts per stem across all packs of the genre, not within one pack, which keeps the ids
        // unique: the chords of hip-hop take 01 and 02 in pack 1, and 05 and 06 in pack 3.
        int tonalNumber[3] = {0, 0, 0};
        const std::string stems[3] = {"bc", "bs", "me"};
        for (size_t progression = 0; progression < genre.progressions.size(); ++progression) {
            for (size_t keyIndex = 0; keyIndex < genre.keys.size(); ++keyIndex) {
                // Keys vary fastest. In hip-hop, progression index 1 with key index 0 gives 1 * 2
                // + 0 + 1, pack 3: the degrees 1, 4, 6, 5 in Cm.
                const int pack = int(progression * genre.keys.size() + keyIndex) + 1;
                for (int s = 0; s < 3; ++s) {
                    const std::vector<std::string> &instruments = genre.instruments.at(stems[s]);
                    for (size_t i = 0; i < instruments.size(); ++i) {
                        CatalogueSample sample;
                        sample.stem = stems[s];
                        sample.genre = genre.key;
                        sample.id = genre.key + "-" + sample.stem + "-" + twoDigits(++tonalNumber[s]).toStdString();
                        sample.instrumentId = instruments[i];
                        sample.packNumber = pack;
                        sample.packId = genre.key + "-pack-" + std::to_string(pack);
                        // Numbers the progressions within a genre, so packs 1 and 2 share c01 in
                        // different keys, and c01 of another genre can be other chords.
                        sample.chordId = "c" + twoDigits(int(progression) + 1).toStdString();
                        sample.phraseId = genre.key + "-phrase-" + std::to_string(pack);
                        sample.key = parseKeyName(genre.keys[keyIndex]);
                        sample.degrees = genre.progressions[progression];
                        // Packs cycle through the genre's tempos: with 86, 90 and 94, pack 3 gets
                        // 94 and pack 4 starts again at 86.
                        sample.originalBpm = genre.bpms[size_t(pack - 1) % genre.bpms.size()];
                        // A tonal sample is offered at its original tempo alone, while a drum loop
                        // below lists all tempos of its genre. renderRequestFor() refuses a tempo
                        // that is not in this list.
                        sample.bpms = {sample.originalBpm};
                        sample.variant = int(i) + 1;
                        // The seed comes from the id, so renaming or renumbering a sample also
                        // changes the seed that its render request carries.
                        sample.seed = fnv1a(sample.id);
                        m_samples.push_back(sample);
                    }
                }
            }
        }
        for (int d = 1; d <= 6; ++d) {
            CatalogueSample drums;
            drums.stem = "dr";
            drums.genre = genre.key;
            drums.id = genre.key + "-dr-" + twoDigits(d).toStdString();
            drums.instrumentId = "drum-kit";
            // Loops 1 to 4 go to packs 1 to 4, and loops 5 and 6 to packs 1 and 2. The 4 is
            // written out, so it has to be kept in step with the number of packs made above.
            drums.packNumber = (d - 1) % 4 + 1;
            drums.packId = genre.key + "-pack-" + std::to_string(drums.packNumber);
            // Drums get no key and no degrees, and c00 cannot clash with a progression, as those
            // are numbered from c01.
            drums.chordId = "c00";
            drums.phraseId = genre.key + "-beat-" + std::to_string(d);
            drums.originalBpm = genre.bpms[size_t(d - 1) % genre.bpms.size()];
            drums.bpms = genre.bpms;
            drums.variant = d;
            drums.seed = fnv1a(drums.id);
            for (const char *fillStem : {"ff", "fe"}) {
                // The copy gives a fill its loop's pack, phrase, tempos and variant; stem, id and
                // seed are then its own. Loop 5 of hip-hop gets hip-hop-dr-05-ff and
                // hip-hop-dr-05-fe.
                CatalogueSample fill = drums;
                fill.stem = fillStem;
                fill.id = drums.id + "-" + fillStem;
                fill.instrumentId = "drum-kit";
                fill.seed = fnv1a(fill.id);
                drums.fills.push_back(fill.id);
                m_samples.push_back(fill);
            }
            // Stored after the fills are made, because push_back() copies the loop and an earlier
            // copy would lack their ids.
            m_samples.push_back(drums);
        }
    }
    // Maps an id to its position in m_samples. Each genre makes 24 tonal samples, 6 loops and 12
    // fills, so the 16 genres give 672 entries. If two samples had the same id, the later one
    // would win.
    for (size_t i = 0; i < m_samples.size(); ++i)
        m_sampleIndex[m_samples[i].id] = i;
}

// Scans the genres in order. An unknown key gives null, and the methods here that call it each
// have a fallback for that.
const Genre *Catalogue::genre(const std::string &key) const
{
    for (const Genre &genre : m_genres) {
        if (genre.key == key)
            return &genre;
    }
    return nullptr;
}

const Instrument *Catalogue::instrument(const std::string &id) const
{
    for (const Instrument &instrument : m_instruments) {
        if (instrument.id == id)
            return &instrument;
    }
    return nullptr;
}

// The pointer leads into m_samples, so it would dangle if the vector were ever changed after
// construction.
const CatalogueSample *Catalogue::sample(const std::string &id) const
{
    const auto found = m_sampleIndex.find(id);
    return found == m_sampleIndex.end() ? nullptr : &m_samples[found->second];
}

// The middle word is settled in steps, later ones overriding earlier ones: the instrument's name,
// or the stem's if the instrument has no row, then the stem's name for a fill, then "Beat" for a
// drum loop.
QString Catalogue::sampleName(const CatalogueSample &sample, Language language) const
{
    const Genre *g = genre(sample.genre);
    const QString genreName = g ? localized(language, g->nameEn, g->nameJa) : QString::fromStdString(sample.genre);
    QString what;
    if (const Instrument *i = instrument(sample.instrumentId))
        what = localized(language, i->nameEn, i->nameJa);
    else
        what = stemName(sample.stem, language);
    if (sample.isFill())
        what = stemName(sample.stem, language);
    if (sample.stem == "dr")
        what = localized(language, "Beat", "ビート");
    // Pack and variant share one number: variant 2 in pack 3 of the hip-hop chords becomes
    // "Hip-Hop Electric Piano 32". Variants must stay below 10, or variant 11 of pack 1 would read
    // 21, the same as variant 1 of pack 2.
    const int number = sample.isTonal() ? sample.packNumber * 10 + sample.variant : sample.variant;
    return genreName + " " + what + " " + twoDigits(number);
}

QString Catalogue::progressionText(const CatalogueSample &sample) const
{
    // Drums have no key, and without one a degree names no chord.
    if (!sample.key)
        return {};
    QStringList bars;
    for (int degree : sample.degrees)
        bars << QString::fromStdString(chordName(*sample.key, degree));
    return bars.join('+');
}

// Gathers both languages whatever the client's own, so that a search in either can match. The key
// adds mood words: a minor one brings "sad" and "moody", a major one "bright" and "uplifting".
QString Catalogue::searchText(const CatalogueSample &sample) const
{
    QStringList words;
    words << sampleName(sample, Language::en) << sampleName(sample, Language::ja);
    words << stemName(sample.stem, Language::en) << stemName(sample.stem, Language::ja);
    if (const Instrument *i = instrument(sample.instrumentId))
        words << i->nameEn << i->nameJa << i->groupEn << i->groupJa << i->words;
    else
        words << "drums percussion beat groove kit";
    if (const Genre *g = genre(sample.genre))
        words << g->nameEn << g->nameJa << QString::fromStdString(g->key) << g->words;
    if (sample.key)
        words << QString::fromStdString(keyName(*sample.key))
              << (sample.key->minor ? "minor sad moody" : "major bright uplifting");
    return words.join(' ');
}

// renderRequestFor() parses this format, so the two must change together. Sample hip-hop-bc-06 at
// 94 bpm and strength index 0 gives hip-hop-bc-06_94_bc_h1_002.wav, and its outro
// hip-hop-bc-06_94_bc_ol_h1_001.wav. Strengths are written from 1, and the last number is the
// variant, or 1 for an outro.
QString Catalogue::audioFileName(const CatalogueSample &sample, int bpm, int strengthIndex, bool outro) const
{
    // The tempo sits between the last "_" and "_<stem>_", where the client rewrites it for drums.
    QString name = QString::fromStdString(sample.id) + "_" + QString::number(bpm) + "_"
                   + QString::fromStdString(sample.stem) + "_";
    if (outro)
        name += "ol_";
    name +=
        "h" + QString::number(strengthIndex + 1) + "_" + QString::asprintf("%03d", outro ? 1 : sample.variant) + ".wav";
    return name;
}

QJsonObject Catalogue::sampleJson(const CatalogueSample &sample, Language language, const QString &baseUrl) const
{
    const QString audioBase = baseUrl + "/audio/";
    // One URL per strength, at the original tempo. pathCount() must not exceed 3, as
    // renderRequestFor() knows h1 to h3.
    QJsonArray paths;
    for (int strength = 0; strength < sample.pathCount(); ++strength)
        paths.append(audioBase + audioFileName(sample, sample.originalBpm, strength, false));

    // A genre that is not found does not fail the call: genres stays empty, the pack name lacks
    // its first word and bpm_range shrinks to the original tempo.
    const Genre *g = genre(sample.genre);
    QJsonObject genres;
    if (g)
        genres.insert(QString::fromStdString(g->key), localized(language, g->nameEn, g->nameJa));

    QJsonObject object;
    object.insert("id", QString::fromStdString(sample.id));
    object.insert("name", sampleName(sample, language));
    object.insert("stem_id", QString::fromStdString(sample.stem));
    object.insert("stem_name", stemName(sample.stem, language));
    object.insert("pack_id", QString::fromStdString(sample.packId));
    object.insert("pack_name", (g ? localized(language, g->nameEn, g->nameJa) : QString()) + " "
                                   + localized(language, "Pack", "パック") + " " + QString::number(sample.packNumber));
    object.insert("chord_id", QString::fromStdString(sample.chordId));
    object.insert("instrument_id", QString::fromStdString(sample.instrumentId));
    const Instrument *i = instrument(sample.instrumentId);
    object.insert("instrument_name",
                  i ? localized(language, i->nameEn, i->nameJa) : localized(language, "Drum Kit", "ドラムキット"));
    object.insert("phrase_id", QString::fromStdString(sample.phraseId));
    object.insert("paths", paths);
    // Fills get null here because renderRequestFor() refuses an outro for them.
    if (sample.isFill())
        object.insert("outro_path", QJsonValue::Null);
    else
        object.insert("outro_path", audioBase + audioFileName(sample, sample.originalBpm, 0, true));
    object.insert("genres", genres);
    if (sample.key) {
        QJsonArray keyDegrees, progressionDegrees;
        for (int v : triadVector(*sample.key))
            keyDegrees.append(v);
        for (int d : sample.degrees)
            progressionDegrees.append(d);
        object.insert("chord_progression", QJsonObject{
                                               {"key_id", QString::fromStdString(keyName(*sample.key)).toLower()},
                                               {"key", QString::fromStdString(keyName(*sample.key))},
                                               {"progression", progressionText(sample)},
                                               {"key_degrees", keyDegrees},
                                               {"progression_degrees", progressionDegrees},
                                           });
    } else {
        // Written as null instead of being left out, so the field is present for drums too.
        object.insert("chord_progression", QJsonValue::Null);
    }
    object.insert("original_bpm", sample.originalBpm);
    QJsonArray bpms;
    for (int bpm : sample.bpms)
        bpms.append(bpm);
    object.insert("bpms", bpms);
    // The range is the genre's and can be wider than the tempos in bpms: hip-hop reports 80 to 100
    // while its drum loops list 86, 90 and 94.
    object.insert("bpm_range", QJsonArray{g ? g->minBpm : sample.originalBpm, g ? g->maxBpm : sample.originalBpm});
    QJsonArray fills;
    // Each fill found is embedded as a full object in the same language, so the reader needs no
    // second lookup. An id without a sample is skipped.
    for (const std::string &fillId : sample.fills) {
        if (const CatalogueSample *fill = this->sample(fillId))
            fills.append(sampleJson(*fill, language, baseUrl));
    }
    object.insert("fills", fills);
    return object;
}

// Matching the pattern is not enough: id, stem, tempo, strength and number must also agree with
// the sample, and the first mismatch gives an empty result.
std::optional<RenderRequest> Catalogue::renderRequestFor(const std::string &fileName) const
{
    // Compiled once, on first use. The id part cannot contain an underscore, so the first
    // underscore in the name ends it, however many hyphens come before.
    static const QRegularExpression pattern(
        QStringLiteral("^([a-z0-9-]+)_([0-9]{1,3})_(me|bc|bs|dr|ff|fe)_(ol_)?h([1-3])_([0-9]{3})\\.wav$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(fileName));
    if (!match.hasMatch())
        return std::nullopt;
    // The stem must be the sample's own: hip-hop-dr-05 with ff is refused, because that fill has
    // its own id, hip-hop-dr-05-ff.
    const CatalogueSample *found = sample(match.captured(1).toStdString());
    if (!found || found->stem != match.captured(3).toStdString())
        return std::nullopt;
    const int bpm = match.captured(2).toInt();
    const bool outro = !match.captured(4).isEmpty();
    const int strength = match.captured(5).toInt() - 1;
    // At 90 bpm hip-hop-bc-06 is refused, as its list holds 94 alone, while a hip-hop drum loop
    // passes at 86, 90 or 94.
    if (std::find(found->bpms.begin(), found->bpms.end(), bpm) == found->bpms.end())
        return std::nullopt;
    // An outro is accepted in one strength, h1, and not for a fill, which matches the single
    // outro_path in sampleJson(). Other names may use any strength below pathCount().
    if (outro ? (strength != 0 || found->isFill()) : strength >= found->pathCount())
        return std::nullopt;
    // This number offers no choice: it must repeat the variant, or be 1 for an outro, as
    // audioFileName() writes it.
    if (match.captured(6).toInt() != (outro ? 1 : found->variant))
        return std::nullopt;

    RenderRequest request;
    request.stem = found->stem;
    request.instrument = found->instrumentId;
    const Genre *g = genre(found->genre);
    // Style and swing belong to the genre, not the sample; the backbeat without swing is used if
    // the genre is not found.
    request.style = g ? g->style : DrumStyle::backbeat;
    request.swing = g ? g->swing : 0.0;
    // A drum sample has no key, so its request carries a default one together with an empty list
    // of degrees.
    request.key = found->key.value_or(MusicalKey{});
    request.degrees = found->degrees;
    request.bpm = bpm;
    request.strength = strength;
    request.outro = outro;
    // The same seed goes with each tempo, strength and outro of a sample, since it is made from
    // the id alone.
    request.seed = found->seed;
    return request;
}

} // namespace devservice
