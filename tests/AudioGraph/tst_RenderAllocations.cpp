// Counts heap calls made on the render thread while the graph plays and changes. This executable
// replaces the C allocator's entry points (operator new goes through malloc), so every allocation
// made by the graph, Rubber Band or the Faust stages is seen; only calls made while the current
// thread is marked as rendering are counted.
#include "AudioTestSupport.h"

#include "AudioGraph/CompletionDispatcher.h"
#include "AudioGraph/EffectStage.h"
#include "AudioGraph/Mixer.h"
#include "AudioGraph/PlayerNode.h"
#include "AudioGraph/TimePitchUnit.h"

#include <QtTest>

#include <atomic>
#include <functional>

// AddressSanitizer brings its own allocator and refuses a replaced one: there nothing is counted
// and the test says it is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define MELVARON_COUNTS_ALLOCATIONS 0
#else
// Defined as 0 or 1, not merely defined or absent, so that both #if and the ordinary if in
// initTestCase() can read it.
#define MELVARON_COUNTS_ALLOCATIONS 1
#endif

namespace {
// Each thread has its own flag, so heap use by other threads during a render is not counted. The
// constant initialiser lets malloc read it without any set-up on first use.
thread_local bool t_rendering = false;
std::atomic<long> g_renderAllocations{0};
} // namespace

#if MELVARON_COUNTS_ALLOCATIONS
extern "C" {
// glibc's own entry points. The replacements below must forward to these, because calling malloc
// from within malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
// Runs inside every replaced allocation call, so it must not touch the heap itself. Relaxed order
// is enough, as only the total matters.
void noteAllocation()
{
    if (t_rendering)
        g_renderAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
// Counted even when the block could be resized in place, since any realloc may have to move it.
void *realloc(void *pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void *memalign(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
// Reports failure through its return value, not a null pointer, and leaves *out untouched in that
// case.
int posix_memalign(void **out, size_t alignment, size_t size)
{
    noteAllocation();
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return 12; // ENOMEM
    *out = pointer;
    return 0;
}
// Replaced together with the others so that the whole family goes to the same allocator. It is not
// counted: the total covers allocations only.
void free(void *pointer)
{
    __libc_free(pointer);
}
}
#endif

using namespace AudioGraph;
using namespace AudioTest;

namespace {

// A player looping a tone through a time-pitch unit and an effect stage into a mixer: the shape of
// one track chain.
struct Chain {
    std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
    std::shared_ptr<TimePitchUnit> timePitch;
    std::shared_ptr<EffectStage> effect;
    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>();
    // One buffer is 0.1 s, 4410 frames or under nine blocks of 512 at normal rate, so completions
    // come early in a run.
    PCMBufferPtr loop = sine(330, 0.1);
    // Atomic because the callback need not run on the test's thread. It also makes Chain
    // non-copyable, which matters because the callbacks keep its address.
    std::atomic<int> completions{0};

    // Each stage takes its source when constructed, so the chain is built from the player
    // outwards. Playback starts last, with four buffers already queued.
    Chain()
    {
        timePitch = std::make_shared<TimePitchUnit>(player);
        effect = std::make_shared<EffectStage>(EffectKind::LowPassFilter, timePitch);
        effect->setParameter("cutoffFrequency", 4000.0f);
        mixer->addInput(effect);
        for (int i = 0; i < 4; ++i)
            queue();
        player->play();
    }
    void queue()
    {
        // The callback captures this, so the Chain must stay alive and in place for as long as a
        // callback can still fire.
        player->schedule(loop, std::nullopt, [this](CompletionReason) { completions.fetch_add(1); });
    }
};

using Change = std::function<void(Chain &)>;

} // namespace

// Lets QTest store the type in a data column. The macro has to stand at global scope, hence
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class TestRenderAllocations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase() skips all the tests of the class.
        if (!MELVARON_COUNTS_ALLOCATIONS)
            QSKIP("Skipped in the sanitized build: AddressSanitizer replaces the allocator this test counts with");
    }

    void renderThreadNeverAllocates_data()
    {
        QTest::addColumn<Change>("before"); // made before the first pull
        QTest::addColumn<Change>("change"); // made between pulls, while playing

        // A callable that does nothing, not an empty std::function, which would throw when the
        // test calls it.
        const Change nothing = [](Chain &) {};
        QTest::newRow("steady play") << nothing << nothing;
        // The explicit Change gives the value the column's type; a bare lambda has a type of its
        // own and would not match.
        QTest::newRow("completions and new buffers") << nothing << Change([](Chain &c) {
            c.queue();
            c.queue();
        });
        QTest::newRow("bypass and restart stages") << nothing << Change([](Chain &c) {
            c.effect->bypass();
            c.timePitch->bypass();
        });
        QTest::newRow("stages back on") << Change([](Chain &c) { c.effect->bypass(); }) << Change([](Chain &c) {
            c.effect->start();
            c.timePitch->start();
        });
        QTest::newRow("first pitch shift") << nothing << Change([](Chain &c) { c.timePitch->setPitch(500.0f); });
        QTest::newRow("pitch change") << Change([](Chain &c) { c.timePitch->setPitch(-700.0f); })
                                      << Change([](Chain &c) { c.timePitch->setPitch(1100.0f); });
        QTest::newRow("pitch back to none") << Change([](Chain &c) { c.timePitch->setPitch(300.0f); })
                                            << Change([](Chain &c) { c.timePitch->setPitch(0.0f); });
        QTest::newRow("slower: time ratio above 1") << nothing << Change([](Chain &c) { c.timePitch->setRate(0.8f); });
        // The time ratio is the inverse of the rate, so this goes from 2 to 20 while playing.
        QTest::newRow("slower: time ratio past 16") << Change([](Chain &c) { c.timePitch->setRate(0.5f); })
                                                    << Change([](Chain &c) { c.timePitch->setRate(1.0f / 20.0f); });
        QTest::newRow("slowest with pitch down") << Change([](Chain &c) { c.timePitch->setPitch(-2400.0f); })
                                                 << Change([](Chain &c) { c.timePitch->setRate(1.0f / 32.0f); });
        QTest::newRow("faster") << Change([](Chain &c) { c.timePitch->setRate(1.5f); })
                                << Change([](Chain &c) { c.timePitch->setRate(6.0f); });
        QTest::newRow("fastest with pitch up")
            << Change([](Chain &c) { c.timePitch->setRate(2.0f); }) << Change([](Chain &c) {
                   // Both setters run between the same two pulls, so the next render meets the new
                   // rate and the new pitch at once.
                   c.timePitch->setRate(32.0f);
                   c.timePitch->setPitch(2400.0f);
               });
        QTest::newRow("rate and pitch together")
            << Change([](Chain &c) { c.timePitch->setPitch(200.0f); }) << Change([](Chain &c) {
                   c.timePitch->setRate(1.25f);
                   c.timePitch->setPitch(-500.0f);
               });
        QTest::newRow("silence rests the stretcher, then it wakes")
            << Change([](Chain &c) { c.timePitch->setPitch(400.0f); }) << Change([](Chain &c) {
                   c.player->stop();
                   // Two seconds of silence are about 172 blocks and the tone ends near block 258,
                   // so the 400 pulls after the change cover both the rest and the waking.
                   c.player->schedule(silenceThenTone());
                   c.player->play();
               });
        QTest::newRow("player stopped and restarted")
            << Change([](Chain &c) { c.timePitch->setPitch(-300.0f); }) << Change([](Chain &c) {
                   c.player->stop();
                   c.queue();
                   c.player->play();
               });
        // How a block change is heard: volumes switched at a player frame, and the next loop queued.
        QTest::newRow("volumes switched at a frame, a new loop queued") << nothing << Change([](Chain &c) {
            // The first 40 pulls cover 20480 frames, so both switches still lie ahead: the first
            // falls about 19 blocks after the change, the second about 78.
            c.player->setVolumeAt(0.0f, AudioTime::sampleTime(30000));
            c.player->setVolumeAt(1.0f, AudioTime::sampleTime(60000));
            c.queue();
        });
        QTest::newRow("inputs added and removed") << nothing << Change([](Chain &c) {
            // No pull comes between removal and adding, so the render thread meets both edits in
            // one step.
            c.mixer->removeInput(c.effect);
            c.mixer->addInput(c.effect);
        });
    }

    void renderThreadNeverAllocates()
    {
        QFETCH(Change, before);
        QFETCH(Change, change);
        Chain chain;
        // Runs before the engine exists, so the first render already starts with these settings.
        before(chain);

        Engine engine;
        engine.setOutput(chain.mixer);
        engine.enableManualRenderingMode(kMaxFrames);
        engine.start();
        // Allocated once, ahead of the counted pulls, and reused for every block.
        PCMBuffer chunk(2, kMaxFrames);
        // The counter is global and outlives a row, so each row has to begin from zero.
        g_renderAllocations.store(0);
        auto pull = [&](int blocks) {
            for (int i = 0; i < blocks; ++i) {
                // The flag is up only around the engine call. The status check and the flush may
                // use the heap, so they come after it is lowered.
                t_rendering = true;
                const RenderStatus status = engine.renderOffline(512, chunk);
                t_rendering = false;
                QCOMPARE(status, RenderStatus::Success);
                CompletionDispatcher::shared().flush();
            }
        };
        pull(40);
        // Called with the flag down: a change may allocate freely in its setters, but the renders
        // that follow it may not.
        change(chain);
        pull(400); // 4.6 s: several completions, and past the stretcher's rest after silence
        QCOMPARE(g_renderAllocations.load(), 0L);
        // Shows that buffers really were consumed, so a count of zero cannot come from an idle
        // graph. Even at rate 0.5 the first 40 pulls use about 10240 source frames, more than two
        // buffers.
        QVERIFY(chain.completions.load() > 0);
    }

private:
    // Clears the first two of three seconds in both channels, leaving one second of tone to wake
    // the stretcher.
    static PCMBufferPtr silenceThenTone()
    {
        auto tone = sine(440, 3.0);
        for (int c = 0; c < 2; ++c)
            std::fill(tone->channel(c), tone->channel(c) + static_cast<int64_t>(2.0 * kSampleRate), 0.0f);
        return tone;
    }
};

// The test needs no GUI, so main() is built around a core application.
QTEST_GUILESS_MAIN(TestRenderAllocations)
#include "tst_RenderAllocations.moc"
