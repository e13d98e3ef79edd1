#pragma once
// Without a Secret Service the sign-in token cannot be kept, and every start
// asks to sign in again. This tells the user so, once per run, with a toast.
#include <QObject>
#include <QString>

class TokenStorageNotice : public QObject {
    Q_OBJECT
public:
    explicit TokenStorageNotice(QObject *parent = nullptr);

    // The notice in the app language.
    static QString text();

private:
    bool m_shown = false;
};
