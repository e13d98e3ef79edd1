/*
 * Lets a caller drive any Faust program through one interface: init() sets it up for a sample
 * rate, buildUserInterface() reports its controls to a UI, and compute() processes a block. The UI
 * receives the address of each control's value, so a parameter is changed by writing through that
 * pointer before compute() reads it. Buttons, sliders and number entries all funnel into
 * addParameter(), the one method an implementation has to supply.
 */
#pragma once

// The base class of the C++ that the faust command generates from the .dsp programs here
// (compiled with -scn FaustDsp). Only what generated code and EffectStage use.

#ifndef FAUSTFLOAT
#define FAUSTFLOAT float
#endif

namespace AudioGraph::Faust {

struct Meta {
    virtual ~Meta() = default;
    virtual void declare(const char *, const char *) {}
};

struct UI {
    virtual ~UI() = default;
    virtual void openTabBox(const char *) {}
    virtual void openHorizontalBox(const char *) {}
    virtual void openVerticalBox(const char *) {}
    virtual void closeBox() {}
    // A button becomes a parameter that starts at 0 and ranges from 0 to 1.
    virtual void addButton(const char *label, FAUSTFLOAT *zone) { addParameter(label, zone, 0, 0, 1); }
    virtual void addCheckButton(const char *label, FAUSTFLOAT *zone) { addParameter(label, zone, 0, 0, 1); }
    // The unnamed last argument is the slider's step, which is dropped.
    virtual void addVerticalSlider(const char *label, FAUSTFLOAT *zone, FAUSTFLOAT init, FAUSTFLOAT min, FAUSTFLOAT max,
                                   FAUSTFLOAT)
    {
        addParameter(label, zone, init, min, max);
    }
    virtual void addHorizontalSlider(const char *label, FAUSTFLOAT *zone, FAUSTFLOAT init, FAUSTFLOAT min,
                                     FAUSTFLOAT max, FAUSTFLOAT)
    {
        addParameter(label, zone, init, min, max);
    }
    virtual void addNumEntry(const char *label, FAUSTFLOAT *zone, FAUSTFLOAT init, FAUSTFLOAT min, FAUSTFLOAT max,
                             FAUSTFLOAT)
    {
        addParameter(label, zone, init, min, max);
    }
    // Bargraphs show values the program writes, not settings, so they do not become parameters.
    virtual void addHorizontalBargraph(const char *, FAUSTFLOAT *, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addVerticalBargraph(const char *, FAUSTFLOAT *, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addSoundfile(const char *, const char *, void **) {}
    virtual void declare(FAUSTFLOAT *, const char *, const char *) {}

    virtual void addParameter(const char *label, FAUSTFLOAT *zone, FAUSTFLOAT init, FAUSTFLOAT min, FAUSTFLOAT max) = 0;
};

class FaustDsp {
public:
    virtual ~FaustDsp() = default;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface(UI *ui) = 0;
    virtual int getSampleRate() = 0;
    virtual void init(int sampleRate) = 0;
    virtual void instanceInit(int sampleRate) = 0;
    virtual void instanceConstants(int sampleRate) = 0;
    virtual void instanceResetUserInterface() = 0;
    // Clears the signal state, such as delay lines, and leaves the parameter values alone.
    virtual void instanceClear() = 0;
    virtual FaustDsp *clone() = 0;
    virtual void metadata(Meta *m) = 0;
    // inputs and outputs hold one array of count samples per channel.
    virtual void compute(int count, FAUSTFLOAT **inputs, FAUSTFLOAT **outputs) = 0;
};

} // namespace AudioGraph::Faust
