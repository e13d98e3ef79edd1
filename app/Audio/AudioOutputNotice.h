#pragma once
// Tells the user with a toast when no audio output can be opened (at a play, or after the output
// went away while playing). The audio layer asks once per loss, until an output opens again.
#include <QObject>
#include <QString>

class AudioOutputNotice : public QObject {
public:
    explicit AudioOutputNotice(QObject *parent = nullptr);

    // The notice in the app language.
    static QString text();
};
