// The generated catalogue over real HTTP: tags, genre groups, sample search, prompt search and
// the rendered audio, decoded and measured.

#include "DevServiceProcess.h"

#include <sndfile.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Result of decodeWav. The zero defaults are also what a failed decode returns, so a test that
// compares the rate, channels or length fails there instead of measuring garbage.
struct Decoded {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> frames; // interleaved
    // A frame is one value per channel: 8 floats in stereo are 4 frames. With no channels, as
    // after a failed decode, the answer is 0 and the division is skipped.
    long long frameCount() const { return channels ? (long long)frames.size() / channels : 0; }
};

// Read cursor over bytes owned by the caller. The string is borrowed, not copied, so it has to
// stay alive and unchanged while libsndfile reads through it.
struct MemoryFile {
    const std::string *data;
    sf_count_t position = 0;
};

// Decodes a whole WAV from memory through libsndfile's virtual I/O, so no temporary file is
// needed. Samples come back as floats, with integer PCM scaled to the range -1 to 1, which is what
// the peak and RMS limits in the tests rely on.
Decoded decodeWav(const std::string &bytes)
{
    MemoryFile memory{&bytes};
    // The callbacks are plain C function pointers, so the lambdas capture nothing; their only
    // state is the MemoryFile that sf_open_virtual hands back as `user`.
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *user) -> sf_count_t { return sf_count_t(static_cast<MemoryFile *>(user)->data->size()); };
    io.seek = [](sf_count_t offset, int whence, void *user) -> sf_count_t {
        auto *m = static_cast<MemoryFile *>(user);
        const sf_count_t size = sf_count_t(m->data->size());
        // SEEK_SET takes the offset as it is, SEEK_CUR adds it to the cursor, and the remaining
        // case counts from the end: offset -4 in 1000 bytes gives 996.
        m->position = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? m->position + offset : size + offset);
        return m->position;
    };
    io.read = [](void *out, sf_count_t count, void *user) -> sf_count_t {
        auto *m = static_cast<MemoryFile *>(user);
        // A cursor beyond the end leaves 0 bytes available, not a negative count. Near the end the
        // read is short: asked for 400 with 100 left, it returns 100, which tells the library the
        // data is over.
        const sf_count_t available = std::max<sf_count_t>(0, sf_count_t(m->data->size()) - m->position);
        const sf_count_t n = std::min(count, available);
        std::memcpy(out, m->data->data() + m->position, size_t(n));
        m->position += n;
        return n;
    };
    // The file is opened with SFM_READ, so this only fills the slot and reports that nothing was
    // written.
    io.write = [](const void *, sf_count_t, void *) -> sf_count_t { return 0; };
    io.tell = [](void *user) -> sf_count_t { return static_cast<MemoryFile *>(user)->position; };
    // libsndfile wants the format field zero when it opens a self-describing file for reading; it
    // then fills in the rate, channels and frame count used below.
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    Decoded decoded;
    if (!file)
        return decoded;
    decoded.sampleRate = info.samplerate;
    decoded.channels = info.channels;
    // sf_readf_float counts in frames but writes frames times channels floats, so the buffer must
    // have that full size before the call.
    decoded.frames.resize(size_t(info.frames * info.channels));
    sf_readf_float(file, decoded.frames.data(), info.frames);
    sf_close(file);
    return decoded;
}

// Energy of one frequency in the left channel (Goertzel).
double energyAt(const Decoded &audio, double hz)
{
    // Phase advance per sample in radians. For 440 Hz at 44100 Hz it is about 0.0627.
    const double w = 2.0 * M_PI * hz / audio.sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (long long i = 0; i < audio.frameCount(); ++i) {
        // Index i * channels is the first value of each interleaved frame, hence the left channel.
        // The recurrence keeps just the last two states, so one frequency costs a single pass and
        // no buffer.
        const double s = audio.frames[size_t(i * audio.channels)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude at that frequency, independent of phase. It is not divided by the length,
    // so values can be compared within one recording but not between recordings of different
    // lengths.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Energy per pitch class over four octaves from C2.
std::vector<double> chroma(const Decoded &audio)
{
    std::vector<double> classes(12, 0.0);
    // Note 69 is A at 440 Hz and twelve notes double the frequency. Note 36 is the first C, and 36
    // % 12 is 0, so index 0 collects C, 1 collects C sharp, and so on up to 11 for B. The loop
    // ends at 83, which gives each class exactly four notes.
    for (int midi = 36; midi < 84; ++midi)
        classes[size_t(midi % 12)] += energyAt(audio, 440.0 * std::pow(2.0, (midi - 69) / 12.0));
    return classes;
}

// Length of a block of 16 beats at 44100 Hz. At 90 bpm it is 42336000 / 90 = 470400 frames. Most
// tempos do not divide evenly: 172 bpm gives 246139.53, rounded to 246140, and the tests compare
// the length exactly.
long long expectedFrames(int bpm)
{
    return std::llround(16.0 * 60.0 * 44100.0 / bpm);
}

// What a client reads back while it is still sending a chunked body.
struct ChunkedAnswer {
    // Stays -1 when no complete HTTP/1.1 header came back, whether the connection failed, broke
    // off or ran out of time.
    int status = -1;
    QByteArray body;
    // Counts everything the socket accepted, including the request header and the chunk framing,
    // so it is somewhat larger than the payload.
    qint64 bytesSent = 0;
};

// Posts `body` with chunked transfer encoding, followed by up to `fillerBytes` more bytes of
// filler, reading the answer while it sends: a service that answers before the body ends
// is heard, and what was sent by then is counted.
ChunkedAnswer postChunked(int port, const std::string &path, const std::string &extraHeaders, const QByteArray &body,
                          qint64 fillerBytes = 0)
{
    ChunkedAnswer answer;
    // Non-blocking, so that one poll loop can both send and listen. A blocking send could get
    // stuck on a service that has stopped reading, and its early answer would go unseen.
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (sock < 0)
        return answer;
    // Closes the socket on every return below, including the early ones.
    const auto closeSocket = qScopeGuard([sock] { ::close(sock); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS. The poll loop then sees the socket
    // become writable once the connection stands, or sees an error.
    if (::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)
        return answer;

    // `pending` holds the bytes the socket has not yet taken, starting with the request header.
    // The final blank line follows `extraHeaders` directly, so each extra header must bring its
    // own line end.
    QByteArray pending = QByteArray::fromStdString("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                   + "Content-Type: application/json\r\n"
                                                   + "Transfer-Encoding: chunked\r\n" + extraHeaders + "\r\n");
    constexpr qint64 kChunk = 64 * 1024;
    const QByteArray filler(kChunk, 'a');
    qint64 bodyOffset = 0;
    qint64 fillerLeft = fillerBytes;
    bool sending = true;
    bool ended = false;
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // Two minutes bound the whole exchange. When they run out, whatever has been received is still
    // parsed below.
    while (clock.elapsed() < 120000) {
        // The next chunk is built only after the previous one has gone out completely, so a
        // gigabyte of filler never takes more than about 64 KiB here. The body goes first, then
        // the filler, then the terminator.
        if (sending && pending.isEmpty()) {
            QByteArray data;
            if (bodyOffset < body.size()) {
                data = body.mid(bodyOffset, kChunk);
                bodyOffset += data.size();
            } else if (fillerLeft > 0) {
                data = filler.left(std::min(kChunk, fillerLeft));
                fillerLeft -= data.size();
            }
            // Each chunk is its size in hexadecimal, a line end, the data and another line end: a
            // full 65536-byte chunk starts with "10000". Size 0 ends the body, which is why empty
            // data becomes the terminator and not an ordinary chunk.
            pending =
                data.isEmpty() ? QByteArray("0\r\n\r\n") : QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
            // The terminator is only queued at this point. `sending` stays true until its last
            // byte has left.
            if (data.isEmpty())
                ended = true;
        }
        // Once everything is sent, writability is no longer asked for; an idle socket is nearly
        // always writable and poll would return at once, spinning the loop. The one-second timeout
        // lets the loop look at the clock again.
        pollfd events{sock, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&events, 1, 1000) < 0)
            return answer;
        if (events.revents & POLLIN) {
            char buffer[65536];
            const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
            if (n > 0)
                received.append(buffer, n);
            // Either the service closed the connection or reading failed. Leaving the loop keeps
            // what arrived so far, which may be a full answer.
            if (n == 0 || (n < 0 && errno != EAGAIN))
                break;
            // The connection may stay open after the answer, so its end has to be found from
            // Content-Length. Otherwise each call would wait for a close or the time limit.
            const qsizetype headerEnd = received.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                // Header names are case-insensitive, so the search runs on a lower-case copy;
                // `received` itself keeps its case for the body.
                const QByteArray head = received.left(headerEnd).toLower();
                const qsizetype lengthAt = head.indexOf("content-length:");
                // The 15 skipped characters are "content-length:", leaving " 27" to be trimmed and
                // read as 27. Without the header the length is -1 and reading goes on until the
                // connection closes.
                const qsizetype length =
                    lengthAt < 0
                        ? -1
                        : head.mid(lengthAt + 15, head.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toLongLong();
                // The 4 is the blank line between header and body. With a header end at 100 and a
                // length of 27, the answer is complete at 131 bytes.
                if (length >= 0 && received.size() >= headerEnd + 4 + length)
                    break;
            }
        }
        // Errors and hang-ups also lead into send, where the failure shows up in errno and ends
        // the sending. The loop itself carries on, because an answer may still be waiting to be
        // read.
        if (sending && (events.revents & (POLLOUT | POLLERR | POLLHUP))) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it
            // SIGPIPE would end the test program.
            const ssize_t n = ::send(sock, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
            if (n > 0) {
                answer.bytesSent += n;
                // The socket may take only part of a chunk. The rest stays at the front and goes
                // out on the next turn.
                pending.remove(0, n);
                if (pending.isEmpty() && ended)
                    sending = false;
            } else if (n < 0 && errno != EAGAIN) {
                sending = false; // the service closed its side
            }
        }
    }
    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.1 ") || headerEnd < 0)
        return answer;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    answer.status = received.mid(9, 3).toInt();
    answer.body = received.mid(headerEnd + 4);
    return answer;
}

// The service's peak resident memory since the last reset, in MiB.
qint64 peakMemoryMiB(qint64 pid)
{
    // Reads the VmHWM line of Linux's process status, which is in kB: "VmHWM:  204800 kB" gives
    // 200. Returns -1 if the file cannot be read or has no such line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// Writing "5" to clear_refs makes Linux set the peak back to the current resident size. Without
// it, an earlier and larger peak would hide the growth a test wants to measure.
bool resetPeakMemory(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// All tests share one running service and one signed-in session, so what an earlier test leaves
// behind, such as cached searches or the chosen language, is still there for the next. Slots
// ending in _data supply the rows for the test of the same name, which runs once per row.
class tst_Catalogue : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServiceProcess> service;
    std::unique_ptr<Api> api;

    // `query` is appended to the path unchanged, so it has to bring its own question mark.
    QJsonObject search(const QJsonObject &body, const std::string &query = "")
    {
        return Api::json(api->post("/api/internal/v3/mobile/samples" + query, body));
    }

    // The first sample of `stem` in `genre` at any tempo the catalogue offers.
    QJsonObject firstSample(const QString &stem, const QString &genre)
    {
        // If nothing matches, the chain ends in an empty object instead of failing here; the
        // caller's own checks then fail on the missing fields.
        return search({{"stem", stem},
                       {"genres", QJsonArray{genre}},
                       {"bpm", QJsonObject{{"bpm_range", QJsonArray{60, 200}}}}},
                      "?limit=1")
            .value("samples")
            .toArray()
            .first()
            .toObject();
    }

    // Only the path of the URL is used, since the client already points at the shared service; a
    // test that cares about the host must check it itself. Without any answer the status is -1 and
    // the result empty. A refusal still returns its body, so `status` is what tells audio from an
    // error.
    std::string fetchAudio(const QString &url, int *status = nullptr)
    {
        const QUrl parsed(url);
        auto result = service->client()->Get(parsed.path().toStdString());
        if (status)
            *status = result ? result->status : -1;
        return result ? result->body : std::string();
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<DevServiceProcess>();
        api = std::make_unique<Api>(Api{*service, service->signIn()});
    }
    void cleanupTestCase()
    {
        // The session was built from the service, so it goes first.
        api.reset();
        service.reset();
    }

    void tagsInBothLanguages()
    {
        const QJsonObject en = Api::json(api->get("/api/internal/v3/mobile/genres_instruments"));
        api->language = "ja";
        const QJsonObject ja = Api::json(api->get("/api/internal/v3/mobile/genres_instruments"));
        // Set back before the first check: a failing QVERIFY leaves the function at once, and
        // later tests would otherwise run in Japanese.
        api->language = "en";
        const QStringList known{"hip-hop", "trap", "r-b",      "lo-fi",     "afro", "ambient",   "citypop", "jazz",
                                "rock",    "pop",  "acoustic", "orchestra", "funk", "drum-bass", "techno",  "house"};
        const QJsonObject genres = en.value("genres").toObject();
        // The list above is the full set of allowed genres. The catalogue may offer fewer, but at
        // least eight and none from outside the list.
        QVERIFY(genres.size() >= 8);
        for (const QString &key : genres.keys())
            QVERIFY2(known.contains(key), qPrintable(key));
        QCOMPARE(genres.value("r-b").toString(), QStringLiteral("R&B"));
        QCOMPARE(ja.value("genres").toObject().value("hip-hop").toString(), QStringLiteral("ヒップホップ"));
        // QJsonObject returns its keys sorted, so these comparisons do not depend on the order in
        // the response, yet they fail on any added or missing key.
        QCOMPARE(QStringList(en.keys()), (QStringList{"genres", "instruments"}));
        const QJsonObject instruments = en.value("instruments").toObject();
        QCOMPARE(instruments.keys(), (QStringList{"bc", "bs", "me"}));
        for (const QString &stem : instruments.keys())
            QVERIFY(instruments.value(stem).toObject().size() >= 2);
    }

    void genreGroupsCarryTempoRanges()
    {
        const QJsonArray groups =
            Api::json(api->get("/api/internal/v3/mobile/genre_groups_bpms_keys")).value("genre_groups").toArray();
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        QVERIFY(groups.size() >= 8);
        for (const QJsonValue &value : groups) {
            const QJsonObject group = value.toObject();
            // Exact set of fields, in sorted order. A new field in the response needs to be added
            // here.
            QCOMPARE(group.keys(), (QStringList{"bpms", "genre_group", "keys", "max_bpm", "min_bpm"}));
            QVERIFY(group.value("min_bpm").toInteger() <= group.value("max_bpm").toInteger());
            for (const QJsonValue &bpm : group.value("bpms").toArray()) {
                QVERIFY(bpm.toInteger() >= group.value("min_bpm").toInteger());
                QVERIFY(bpm.toInteger() <= group.value("max_bpm").toInteger());
            }
        }
    }

    void everyStemHasSamplesInEveryGenre_data()
    {
        QTest::addColumn<QString>("stem");
        for (const char *stem : {"me", "bc", "bs", "dr", "ff", "fe"})
            QTest::newRow(stem) << stem;
    }

    void everyStemHasSamplesInEveryGenre()
    {
        QFETCH(QString, stem);
        // No genre filter, so one page of up to 100 samples has to represent the whole genre range
        // for this stem.
        const QJsonObject page =
            search({{"stem", stem}, {"bpm", QJsonObject{{"bpm_range", QJsonArray{60, 200}}}}}, "?page=0&limit=100");
        QVERIFY(page.value("pagination").toObject().value("total").toInteger() >= 64);
        QMap<QString, int> perGenre;
        for (const QJsonValue &value : page.value("samples").toArray()) {
            const QJsonObject sample = value.toObject();
            QCOMPARE(sample.value("stem_id").toString(), stem);
            // Pins the number of fields in a sample, so adding or dropping one in the response
            // fails here.
            QCOMPARE(sample.keys().size(), 18);
            // Genres are the keys of an object, and a sample that lists two genres counts towards
            // both.
            for (const QString &genre : sample.value("genres").toObject().keys())
                perGenre[genre] += 1;
        }
        // A genre without samples never enters the map, so the number of genres is checked before
        // the count in each.
        QVERIFY(perGenre.size() >= 8);
        for (int count : perGenre)
            QVERIFY(count >= 4);
    }

    void pagingAndFacets()
    {
        const QJsonObject body{{"stem", "bc"},
                               {"genres", QJsonArray{"jazz", "house"}},
                               {"bpm", QJsonObject{{"bpm_range", QJsonArray{60, 200}}}}};
        // Pages count from 0, as the client asks for them; no page is the first.
        const QJsonObject first = search(body, "?page=0&limit=3");
        QCOMPARE(search(body, "?limit=3").value("samples"), first.value("samples"));
        const QJsonObject second = search(body, "?page=1&limit=3");
        QCOMPARE(second.value("pagination").toObject().value("page").toInteger(), 1);
        // Comparing the first entries shows that the page number moves the window and is not just
        // echoed back.
        QVERIFY(second.value("samples").toArray().first() != first.value("samples").toArray().first());
        const QJsonObject pagination = first.value("pagination").toObject();
        const qint64 total = pagination.value("total").toInteger();
        QCOMPARE(pagination.value("limit").toInteger(), 3);
        // Division rounded up: a total of 10 gives (10 + 2) / 3 = 4 pages, a total of 9 gives 3.
        QCOMPARE(pagination.value("pages").toInteger(), (total + 2) / 3);
        QCOMPARE(first.value("samples").toArray().size(), 3);
        QCOMPARE(first.value("facets").toObject().value("genres").toArray(), (QJsonArray{"jazz", "house"}));
        // With pages counted from 0, the last is pages - 1. For a total of 10 that is page 3,
        // which must hold 10 - 3 * 3 = 1 sample; for a total of 9 it is page 2, with a full 3.
        const QJsonObject last =
            search(body, "?page=" + std::to_string(pagination.value("pages").toInteger() - 1) + "&limit=3");
        QCOMPARE(last.value("samples").toArray().size(),
                 qsizetype(total - 3 * (pagination.value("pages").toInteger() - 1)));
        QVERIFY(first.value("samples").toArray().first() != last.value("samples").toArray().first());
    }

    void repeatedSearchIsAHit()
    {
        // No other test here sends the range 61 to 199. That matters because the service is
        // shared: with the usual 60 to 200 an earlier search could already have filled the cache
        // and the first answer would not be a MISS.
        const QJsonObject body{{"stem", "me"}, {"bpm", QJsonObject{{"bpm_range", QJsonArray{61, 199}}}}};
        auto first = api->post("/api/internal/v3/mobile/samples?limit=5", body);
        auto second = api->post("/api/internal/v3/mobile/samples?limit=5", body);
        QVERIFY(first && second);
        QCOMPARE(first->get_header_value("X-Cache-Status"), std::string("MISS"));
        QCOMPARE(second->get_header_value("X-Cache-Status"), std::string("HIT"));
        QCOMPARE(first->body, second->body);
    }

    // Sends all search filters together and checks each returned sample against them. The twelve
    // key flags count semitones from C: 1s at 0, 4 and 9 are C, E and A, the chord of Am, and 3, 6
    // and 10 are that of D#m. Those two keys are the ends of the range a sample may lie in.
    void filtersSelectFittingSamples()
    {
        // What the client sends for a C minor project whose bass plays degrees 1-6-3-7.
        const QJsonObject body{
            {"stem", "bc"},
            {"key_range",
             QJsonArray{QJsonObject{{"key", "Am"}, {"key_degrees", QJsonArray{1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}}},
                        QJsonObject{{"key", "D#m"}, {"key_degrees", QJsonArray{0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}}}}},
            {"progression", QJsonObject{{"progression_key", "Cm"},
                                        {"progression_key_degrees", QJsonArray{1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
                                        {"progression", "Cm+Ab+Eb+Bb"},
                                        {"progression_degrees", QJsonArray{1, 6, 3, 7}},
                                        {"chords_per_block", QJsonArray{1, 1, 1, 1}},
                                        {"chords_count", 4}}},
            {"bpm", QJsonObject{{"bpm_range", QJsonArray{50, 100}}}}};
        const QJsonArray samples = search(body, "?limit=100").value("samples").toArray();
        QVERIFY(samples.size() >= 2);
        // The keys from Am to D#m, three semitones either side of Cm. The upper end is spelled Ebm
        // here although the request says D#m, so the comparison depends on the spelling used in
        // the samples.
        const QStringList window{"Am", "Bbm", "Bm", "Cm", "C#m", "Dm", "Ebm"};
        for (const QJsonValue &value : samples) {
            const QJsonObject progression = value.toObject().value("chord_progression").toObject();
            QVERIFY2(window.contains(progression.value("key").toString()),
                     qPrintable(progression.value("key").toString()));
            QCOMPARE(progression.value("progression_degrees").toArray(), (QJsonArray{1, 6, 3, 7}));
            QVERIFY(value.toObject().value("original_bpm").toInteger() <= 100);
        }
        // A drum loop is matched by the tempos it is offered at, not only by its original one, so
        // 172 has to appear in `bpms`.
        const QJsonObject drums{{"stem", "dr"},
                                {"bpm", QJsonObject{{"bpm_range", QJsonArray{60, 200}}, {"dr_bpms", QJsonArray{172}}}}};
        const QJsonArray drumSamples = search(drums, "?limit=100").value("samples").toArray();
        QVERIFY(!drumSamples.isEmpty());
        for (const QJsonValue &value : drumSamples)
            QVERIFY(value.toObject().value("bpms").toArray().contains(172));
    }

    void badSearchBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each row breaks one rule in an otherwise acceptable request, so a 400 can be traced to
        // that rule. The stem is case-sensitive and the tempo bounds must be whole numbers.
        QTest::newRow("not json") << QByteArray("stem=dr");
        QTest::newRow("no stem") << QByteArray(R"({"bpm":{"bpm_range":[60,200]}})");
        QTest::newRow("upper-case stem") << QByteArray(R"({"stem":"DR","bpm":{"bpm_range":[60,200]}})");
        QTest::newRow("no bpm") << QByteArray(R"({"stem":"dr"})");
        QTest::newRow("fractional range") << QByteArray(R"({"stem":"dr","bpm":{"bpm_range":[60.5,200]}})");
    }

    void badSearchBodies()
    {
        QFETCH(QByteArray, body);
        // Posted as raw bytes because a row such as "stem=dr" cannot be expressed as a JSON
        // object. The session's headers are sent along, so the refusal is about the body and not
        // about signing in.
        auto result = service->client()->Post("/api/internal/v3/mobile/samples", api->headers(), body.toStdString(),
                                              "application/json");
        QVERIFY(result);
        QCOMPARE(result->status, 400);
    }

    void promptSearchFindsByWords()
    {
        const QJsonObject piano =
            Api::json(api->post("/api/internal/v3/mobile/stem_search/query", {{"query", "piano"}, {"top_k", 5}}));
        QCOMPARE(piano.keys(), (QStringList{"count", "samples"}));
        // `count` may be larger than the list: `top_k` limits the samples returned, so the list
        // has exactly 5 entries while the count only needs to reach 5.
        QVERIFY(piano.value("count").toInteger() >= 5);
        QCOMPARE(piano.value("samples").toArray().size(), 5);
        for (const QJsonValue &value : piano.value("samples").toArray())
            QCOMPARE(value.toObject().value("instrument_id").toString(), QStringLiteral("piano"));

        const QJsonObject drums = Api::json(api->post("/api/internal/v3/mobile/stem_search/query",
                                                      {{"query", "dusty boom bap"}, {"stem", "dr"}, {"bpm", 90}}));
        QVERIFY(drums.value("count").toInteger() >= 1);
        for (const QJsonValue &value : drums.value("samples").toArray())
            QCOMPARE(value.toObject().value("stem_id").toString(), QStringLiteral("dr"));

        // The Japanese word has to lead to the same instrument id as the English one.
        const QJsonObject japanese =
            Api::json(api->post("/api/internal/v3/mobile/stem_search/query", {{"query", "ピアノ"}, {"top_k", 3}}));
        QVERIFY(japanese.value("count").toInteger() >= 3);
        for (const QJsonValue &value : japanese.value("samples").toArray())
            QCOMPARE(value.toObject().value("instrument_id").toString(), QStringLiteral("piano"));

        // Query syntax of the text index is taken as plain words.
        for (const char *text : {"\"unbalanced", "piano OR (", "NEAR(a b)", "*", ""}) {
            // Unbalanced quotes, operators, a lone star and an empty query must all be answered
            // normally. Only the status matters, as such words may well match nothing.
            auto result = api->post("/api/internal/v3/mobile/stem_search/query", {{"query", text}});
            QVERIFY(result);
            QCOMPARE(result->status, 200);
        }
    }

    void promptSearchIsStrict_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Unknown keys are refused both at the top level and inside `progression`. The stem "ff"
        // is refused here although the sample search accepts it.
        QTest::newRow("extra key") << QByteArray(R"({"query":"piano","mood":"sad"})");
        QTest::newRow("fill stem") << QByteArray(R"({"query":"piano","stem":"ff"})");
        QTest::newRow("no query") << QByteArray(R"({"top_k":3})");
        QTest::newRow("extra progression key") << QByteArray(R"({"query":"x","progression":{"chords":[1]}})");
    }

    void promptSearchIsStrict()
    {
        QFETCH(QByteArray, body);
        auto result = service->client()->Post("/api/internal/v3/mobile/stem_search/query", api->headers(),
                                              body.toStdString(), "application/json");
        QVERIFY(result);
        QCOMPARE(result->status, 400);
    }

    // Refused at once with the usual error body, so a long paste holds nobody else up.
    // A chunked body is refused as soon as it passes the limit, signed in or not: the service
    // neither reads the rest nor holds more than the limit.
    void oversizedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("filler");
        QTest::addColumn<int>("status");
        const QString search = QStringLiteral("/api/internal/v3/mobile/stem_search/query");
        const QString save = QStringLiteral("/api/internal/v3/mobile/projects/save");
        // 83 times the six characters of "piano " is 498, and "pi" makes 500, the longest prompt
        // accepted. The row with 501 letters is the first length refused.
        const QByteArray atLimit =
            QByteArray("{\"query\":\"") + QByteArray("piano ").repeated(83) + QByteArray("pi\"}");
        // The prompt is short and the padding alone passes 32 MiB. Since "pad" is also an unknown
        // key, the expected 413 instead of 400 shows that the size is judged before the content.
        const QByteArray over =
            QByteArray("{\"query\":\"piano\",\"pad\":\"") + QByteArray(33 << 20, ' ') + QByteArray("\"}");
        // 170000 repetitions are 1020000 bytes, far below the body limit, so it is the prompt
        // length that is refused, with 400.
        QTest::newRow("a megabyte prompt")
            << QByteArray(QByteArray("{\"query\":\"") + QByteArray("piano ").repeated(170000) + QByteArray("\"}"))
            << false << search << true << qint64(0) << 400;
        QTest::newRow("prompt one over the limit")
            << QByteArray(QByteArray("{\"query\":\"") + QByteArray(501, 'a') + QByteArray("\"}")) << false << search
            << true << qint64(0) << 400;
        QTest::newRow("prompt at the limit") << atLimit << false << search << true << qint64(0) << 200;
        QTest::newRow("a body over 32 MiB") << over << false << search << true << qint64(0) << 413;
        QTest::newRow("chunked, prompt at the limit") << atLimit << true << search << true << qint64(0) << 200;
        QTest::newRow("chunked, a megabyte prompt")
            << QByteArray(QByteArray("{\"query\":\"") + QByteArray("piano ").repeated(170000) + QByteArray("\"}"))
            << true << search << true << qint64(0) << 400;
        QTest::newRow("chunked, 33 MiB") << over << true << search << true << qint64(0) << 413;
        // No token is sent, yet the expected status is 413 and not 401: the size limit applies
        // before the sign-in check.
        QTest::newRow("chunked, 33 MiB save without a token") << over << true << save << false << qint64(0) << 413;
        QTest::newRow("chunked, 33 MiB token request")
            << over << true << QStringLiteral("/oauth/token") << false << qint64(0) << 413;
        // The body opens a JSON string and never closes it; the filler continues it for up to 1
        // GiB. Only a service that answers in the middle of the body can pass the limit on bytes
        // sent.
        QTest::newRow("chunked, a body that goes on for a gigabyte")
            << QByteArray("{\"grant_type\":\"") << true << QStringLiteral("/oauth/token") << false << (qint64(1) << 30)
            << 413;
    }

    void oversizedRequestsAreRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(qint64, filler);
        QFETCH(int, status);
        const qint64 pid = service->process.processId();
        // The reset has to come before the baseline reading, so that the growth covers this
        // request and not the rows before it.
        QVERIFY(resetPeakMemory(pid));
        const qint64 peakBefore = peakMemoryMiB(pid);
        int answeredStatus = -1;
        QByteArray answeredBody;
        if (chunked) {
            // Ends with a line end, as postChunked requires of its extra headers; empty when the
            // row is not signed in.
            const std::string headers = signedIn ? "Authorization: Bearer " + api->token.toStdString() + "\r\n" : "";
            // The limit on sent bytes below adds 40 MiB to the body, which leaves room for the 32
            // MiB the service reads plus data in socket buffers. For the gigabyte row that is
            // about 40 MiB out of 1024.
            const ChunkedAnswer answer = postChunked(service->port, path.toStdString(), headers, body, filler);
            answeredStatus = answer.status;
            answeredBody = answer.body;
            // Refused once the limit is passed, not at the end of the body.
            QVERIFY2(answer.bytesSent < body.size() + (40 << 20), qPrintable(QString::number(answer.bytesSent)));
        } else {
            // The plain route lets the HTTP client announce the size in Content-Length, so the
            // service knows it before the body arrives.
            auto result = service->client()->Post(path.toStdString(), signedIn ? api->headers() : httplib::Headers{},
                                                  body.toStdString(), "application/json");
            QVERIFY(result);
            answeredStatus = result->status;
            answeredBody = QByteArray::fromStdString(result->body);
        }
        // Refusals of either kind must carry a JSON object whose "error" is a string.
        QCOMPARE(answeredStatus, status);
        if (status != 200)
            QVERIFY(QJsonDocument::fromJson(answeredBody).object().value("error").isString());
        // At most the limit read, with the copies a growing buffer makes on the way (more under
        // the address sanitizer, which holds freed blocks a while): far below a gigabyte.
        const qint64 growth = peakMemoryMiB(pid) - peakBefore;
        QVERIFY2(growth < 160, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth)));
        // The service is still there for the next caller.
        QCOMPARE(api->get("/api/internal/v3/mobile/me")->status, 200);
    }

    // Uploads near the limit in parallel are taken a few at a time, so memory stays bounded.
    void parallelLargeBodiesKeepMemoryBounded()
    {
        const qint64 pid = service->process.processId();
        QVERIFY(resetPeakMemory(pid));
        const qint64 peakBefore = peakMemoryMiB(pid);
        // 31 MiB stays just below the body limit, so each upload is accepted in full. Twelve of
        // them are 372 MiB before any copies made while buffering and parsing.
        const QByteArray body =
            QByteArray("{\"query\":\"piano\",\"pad\":\"") + QByteArray(31 << 20, ' ') + QByteArray("\"}");
        const std::string headers = "Authorization: Bearer " + api->token.toStdString() + "\r\n";
        // Sized before the threads start and never resized while they run. Each thread writes only
        // its own element, so no lock is needed.
        std::vector<int> statuses(12, -1);
        std::vector<std::thread> uploads;
        // The index is captured by value because the loop moves on while the threads run;
        // everything else is shared by reference and outlives them.
        for (size_t i = 0; i < statuses.size(); ++i)
            uploads.emplace_back([&, i] {
                statuses[i] =
                    postChunked(service->port, "/api/internal/v3/mobile/stem_search/query", headers, body).status;
            });
        // All threads are joined before the first check. A failing check returns from the
        // function, and destroying a thread that is still joinable would terminate the program.
        for (std::thread &upload : uploads)
            upload.join();
        for (int status : statuses)
            QCOMPARE(status, 400); // read whole and judged: an unknown key
        const qint64 growth = peakMemoryMiB(pid) - peakBefore;
        QVERIFY2(growth < 400, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth)));
    }

    // Clients that keep connections open and idle do not lock others out.
    void idleKeptAliveConnectionsHoldNobodyUp()
    {
        // Owns the clients for the whole test: destroying one would close its connection and it
        // would no longer count as idle.
        std::vector<std::unique_ptr<httplib::Client>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(service->client());
            idle.back()->set_keep_alive(true);
            // Sent without a token, so 401 is expected. Any answer will do: it proves the service
            // took up this connection before it goes idle.
            auto result = idle.back()->Get("/api/internal/v3/mobile/me");
            QVERIFY(result);
            QCOMPARE(result->status, 401);
        }
        // The service keeps idle connections for a minute: a new caller that had to wait for
        // one of them would not be answered within this limit.
        auto fresh = std::make_unique<httplib::Client>("127.0.0.1", service->port);
        fresh->set_connection_timeout(10, 0);
        fresh->set_read_timeout(10, 0);
        // Signed in this time, so a 200 shows a full answer and not only an accepted connection.
        auto answer = fresh->Get("/api/internal/v3/mobile/me", api->headers());
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
    }

    void audioIsOneBlockAtTheSampleTempo_data()
    {
        QTest::addColumn<QString>("stem");
        for (const char *stem : {"me", "bc", "bs", "dr"})
            QTest::newRow(stem) << stem;
    }

    // Every file a sample refers to, its variants, its outro and its fills, must have the exact
    // length of one block, so that they can replace each other without a gap.
    void audioIsOneBlockAtTheSampleTempo()
    {
        QFETCH(QString, stem);
        const QJsonObject sample = firstSample(stem, "lo-fi");
        const int bpm = int(sample.value("original_bpm").toInteger());
        QStringList urls;
        for (const QJsonValue &path : sample.value("paths").toArray())
            urls << path.toString();
        urls << sample.value("outro_path").toString();
        for (const QJsonValue &fill : sample.value("fills").toArray()) {
            for (const QJsonValue &path : fill.toObject().value("paths").toArray())
                urls << path.toString();
        }
        for (const QString &url : urls) {
            // fetchAudio drops the host, so a URL pointing somewhere else would go unnoticed
            // without this check.
            QVERIFY2(url.startsWith(service->baseUrl() + "/audio/"), qPrintable(url));
            int status = 0;
            const Decoded audio = decodeWav(fetchAudio(url, &status));
            QCOMPARE(status, 200);
            QCOMPARE(audio.sampleRate, 44100);
            QCOMPARE(audio.channels, 2);
            // Also protects the RMS below: an undecodable file has no frames and stops at these
            // comparisons before the division.
            QCOMPARE(audio.frameCount(), expectedFrames(bpm));
            float peak = 0.0f;
            double sum = 0.0;
            for (float v : audio.frames) {
                peak = std::max(peak, std::fabs(v));
                sum += double(v) * v;
            }
            // The lower limit rejects near silence, the upper one a signal that reaches full scale
            // and may be clipped.
            QVERIFY2(peak > 0.05f && peak < 0.999f, qPrintable(url));
            // The RMS catches files with a peak but hardly any sound. A single click of 0.5 among
            // 940800 values has an RMS of about 0.0005 and fails.
            QVERIFY(std::sqrt(sum / double(audio.frames.size())) > 0.002);
        }
    }

    // The tempo is part of the file name, so other tempos are requested by rewriting it: "_90_dr_"
    // becomes "_140_dr_" for 140 bpm. Each result must have the length that belongs to its new
    // tempo, which shows that the loop was really rendered for it.
    void drumsAreServedAtEveryOfferedTempo()
    {
        const QJsonObject drums = firstSample("dr", "trap");
        const QString path = drums.value("paths").toArray().first().toString();
        const int original = int(drums.value("original_bpm").toInteger());
        for (const QJsonValue &bpm : drums.value("bpms").toArray()) {
            QString rewritten = path;
            rewritten.replace("_" + QString::number(original) + "_dr_",
                              "_" + QString::number(bpm.toInteger()) + "_dr_");
            int status = 0;
            const Decoded audio = decodeWav(fetchAudio(rewritten, &status));
            QCOMPARE(status, 200);
            QCOMPARE(audio.frameCount(), expectedFrames(int(bpm.toInteger())));
        }
        QString unoffered = path;
        // 61 bpm stands for a tempo the loop does not offer; it must be refused, not rendered on
        // request.
        unoffered.replace("_" + QString::number(original) + "_dr_", "_61_dr_");
        int status = 0;
        fetchAudio(unoffered, &status);
        QCOMPARE(status, 404);
        // An unknown loop, a name whose encoded slash would lead to the folder above, and a name
        // without the usual parts all get the same 404.
        for (const char *name : {"/audio/nothing_90_dr_h1_001.wav", "/audio/..%2Fdevservice.sqlite", "/audio/x.wav"}) {
            auto result = service->client()->Get(name);
            QVERIFY(result);
            QCOMPARE(result->status, 404);
        }
    }

    void tonalLoopsSoundInTheirKey_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("genre");
        QTest::newRow("pop chords") << "bc"
                                    << "pop";
        QTest::newRow("hip-hop bass") << "bs"
                                      << "hip-hop";
        QTest::newRow("jazz melody") << "me"
                                     << "jazz";
        QTest::newRow("techno chords") << "bc"
                                       << "techno";
    }

    void tonalLoopsSoundInTheirKey()
    {
        QFETCH(QString, stem);
        QFETCH(QString, genre);
        const QJsonObject sample = firstSample(stem, genre);
        const QString key = sample.value("chord_progression").toObject().value("key").toString();
        // Maps the spelling of a root to semitones above C. "C#" and "Db" share 1. A spelling not
        // listed gives -1 and fails the check below instead of being measured against a wrong
        // scale.
        const QMap<QString, int> roots{{"C", 0},  {"Db", 1}, {"C#", 1}, {"D", 2}, {"Eb", 3},  {"E", 4}, {"F", 5},
                                       {"F#", 6}, {"G", 7},  {"Ab", 8}, {"A", 9}, {"Bb", 10}, {"B", 11}};
        // A trailing "m" marks minor and is cut off before the lookup: "Am" becomes "A", which is
        // 9.
        const bool minor = key.endsWith('m');
        const int root = roots.value(minor ? key.chopped(1) : key, -1);
        QVERIFY2(root >= 0, qPrintable(key));
        const QList<int> steps = minor ? QList<int>{0, 2, 3, 5, 7, 8, 10} : QList<int>{0, 2, 4, 5, 7, 9, 11};
        QSet<int> scale;
        // Wraps around the octave: in Am the step 5 gives 9 + 5 = 14, which is 2, a D.
        for (int step : steps)
            scale << (root + step) % 12;
        // A loop that could not be fetched or decoded has no frames, and the comparisons below
        // then fail.
        const std::vector<double> classes =
            chroma(decodeWav(fetchAudio(sample.value("paths").toArray().at(1).toString())));
        // The scale's seven tones must carry far more energy than the five others.
        double inScale = 0.0, outside = 0.0;
        // Every class goes into exactly one of the two sums.
        for (int pc = 0; pc < 12; ++pc)
            (scale.contains(pc) ? inScale : outside) += classes[size_t(pc)];
        QVERIFY2(inScale > 8.0 * outside, qPrintable(key + ": " + QString::number(inScale / outside)));
        // And the tonic is heard more than the semitone above it.
        QVERIFY(classes[size_t(root)] > classes[size_t((root + 1) % 12)]);
    }

    void drumsHitOnTheBeat()
    {
        const QJsonObject sample = firstSample("dr", "house");
        const int bpm = int(sample.value("original_bpm").toInteger());
        const Decoded audio = decodeWav(fetchAudio(sample.value("paths").toArray().at(1).toString()));
        // Low band (the kick) just after each beat against just after each off-beat.
        std::vector<double> low(size_t(audio.frameCount()));
        double state = 0.0;
        for (long long i = 0; i < audio.frameCount(); ++i) {
            // One-pole low-pass over the left channel; the index i * 2 relies on stereo audio. At
            // 44100 Hz a factor of 0.02 puts the cutoff near 140 Hz, which keeps a kick and
            // weakens the higher drums.
            state += 0.02 * (audio.frames[size_t(i * 2)] - state);
            low[size_t(i)] = state;
        }
        // Left unrounded so that no error builds up over the beats; each window start is rounded
        // on its own. At 120 bpm a beat is 22050 frames.
        const double beatFrames = 60.0 * 44100.0 / bpm;
        const auto energy = [&](double start) {
            double sum = 0.0;
            // The window is 2205 frames, which is 50 ms, and stops at the end of the audio.
            for (long long i = llround(start); i < llround(start) + 2205 && i < (long long)low.size(); ++i)
                sum += low[size_t(i)] * low[size_t(i)];
            return sum;
        };
        // All 16 beats of the block are checked. The factor of 4 requires a clear hit on the beat,
        // and silence fails because 0 is not greater than 0.
        for (int beat = 0; beat < 16; ++beat)
            QVERIFY2(energy(beat * beatFrames) > 4.0 * energy((beat + 0.5) * beatFrames),
                     qPrintable(QString::number(beat)));
    }

    void audioIsDeterministic()
    {
        const QJsonObject sample = firstSample("me", "jazz");
        const QString url = sample.value("paths").toArray().at(1).toString();
        const std::string first = fetchAudio(url);
        // A second service process must deliver the same bytes for the same path. Only the path is
        // reused, since this service is reached through its own client.
        DevServiceProcess other;
        auto again = other.client()->Get(QUrl(url).path().toStdString());
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QVERIFY(first == again->body);
        // A plain WAV header is 44 bytes, so this rules out two equal but empty answers.
        QVERIFY(first.size() > 44);
    }

    // Services given one store render a loop once between them and keep it out of their data
    // folders; the next one serves what is stored (bytes planted there come back as they are);
    // another build of the service renders its own and clears the earlier build's.
    void servicesShareTheirRendersThroughAStore()
    {
        const QString url = firstSample("bs", "pop").value("paths").toArray().first().toString();
        const std::string path = QUrl(url).path().toStdString();
        const QString name = QUrl(url).fileName();
        // The shared service supplies the reference bytes, which the services started below have
        // to match.
        const std::string expected = fetchAudio(url);
        QVERIFY(expected.size() > 44);
        // Failures become texts that no audio equals, and they differ from the text used for a
        // missing file, so two failures can never compare as a match.
        const auto served = [&](const DevServiceProcess &service) {
            auto result = service.client()->Get(path);
            return result && result->status == 200 ? result->body : std::string("no answer");
        };
        const auto stored = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("not stored");
        };
        // Lists the store's subfolders. The checks below expect one for the build that is in use.
        const auto folders = [](const QString &store) {
            return QDir(store).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        };
        QTemporaryDir store;
        QString ours;
        {
            // The block ends this service before its stored file is changed, so the next one
            // starts with nothing but the store.
            DevServiceProcess first({"--test-control", "--audio-store", store.path()});
            QVERIFY(served(first) == expected);
            QCOMPARE(folders(store.path()).size(), 1);
            // Kept for the end of the test, where this folder has to be gone.
            ours = store.filePath(folders(store.path()).first());
            QVERIFY(stored(ours + "/" + name) == expected);
            QVERIFY(QDir(first.dataPath + "/audio").entryList(QDir::Files).isEmpty());
        }
        std::string planted = expected;
        // Changes the last byte and nothing else, so the length stays the same. A service that
        // rendered again would return the original; only one that reads the store returns this
        // version.
        planted.back() = char(planted.back() ^ 0x5a);
        {
            // The block closes the file, so the bytes are on disk before the next service starts.
            QFile file(ours + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(planted.data(), qint64(planted.size()));
        }
        {
            DevServiceProcess second({"--test-control", "--audio-store", store.path()});
            QVERIFY(served(second) == planted);
        }

        // Another build: the same program with a byte more at its end.
        QTemporaryDir builds;
        const QString program = builds.filePath("devservice");
        QVERIFY(QFile::copy(QStringLiteral(DEVSERVICE_COMMAND), program));
        {
            // The block also matters for starting the program: Linux refuses to run a file that is
            // still open for writing.
            QFile file(program);
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n");
        }
        DevServiceProcess rebuilt({"--test-control", "--audio-store", store.path()}, {}, program);
        // The original bytes, not the planted ones, show that this build did not use the other
        // build's file.
        QVERIFY(served(rebuilt) == expected);
        // One folder again, under a different name: the new build has made its own and removed the
        // old one. The size check comes first because the next line takes the first entry.
        QCOMPARE(folders(store.path()).size(), 1);
        QVERIFY(store.filePath(folders(store.path()).first()) != ours);
        QVERIFY(!QFileInfo::exists(ours));
    }
};

// Creates a main function with a QCoreApplication, so the tests run without a display. The include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_Catalogue.moc"
