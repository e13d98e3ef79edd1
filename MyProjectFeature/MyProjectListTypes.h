#pragma once
// The values the project list model hands to its screen and to the shell.

#include "Core/API/Entity/V3PersistedProjectResponse.h"
#include "Core/API/Entity/V3Project.h"
#include "Core/API/Entity/V3ProjectList.h"
#include "Core/API/Entity/V3Tags.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>

// A row carried into an alert; `id` is the row's remote id when the alert was raised.
struct PresentedProject {
    QString id;
    V3ProjectSummary summary;
    bool operator==(const PresentedProject &) const = default;
    static PresentedProject of(const V3ProjectSummary &summary) { return {summary.remoteId, summary}; }
};

// The one alert of the list screen.
struct MyProjectAlertState {
    struct Duplicate {
        PresentedProject project;
        bool operator==(const Duplicate &) const = default;
    };
    struct Delete {
        PresentedProject project;
        bool operator==(const Delete &) const = default;
    };
    struct DeleteConflict {
        PresentedProject project;
        V3PersistedProjectResponse serverResponse;
        bool operator==(const DeleteConflict &) const = default;
    };
    struct DeleteAlreadyDeleted {
        QString projectName;
        bool operator==(const DeleteAlreadyDeleted &) const = default;
    };
    using Case = std::variant<Duplicate, Delete, DeleteConflict, DeleteAlreadyDeleted>;
    Case value;
    bool operator==(const MyProjectAlertState &) const = default;

    // "duplicate", "delete", "deleteConflict" or "deleteAlreadyDeleted": the case's name, which starts its id.
    QString kind() const;
    QString id() const;
    // In the app language.
    QString title() const;
    // The project the alert is about; none for an already deleted one.
    const PresentedProject *project() const;
};

// The shell's cue to open sample selection; equal exactly when the ids are.
struct SampleSelectionPresentation {
    QUuid id = QUuid::createUuid();
    V3Project project;
    QString remoteId;
    std::optional<QString> etag;
    QMap<QString, QString> genreTags;
    V3InstrumentTags instrumentTags;
    std::optional<QStringList> selectedGenreKeys;
    bool operator==(const SampleSelectionPresentation &other) const { return id == other.id; }
};

namespace MyProjectSummary {
// The list row of a saved project; none without an entity tag (a delete could not name its version).
std::optional<V3ProjectSummary> makeSummary(const V3PersistedProjectResponse &response);
// The genre key found in most samples; ties go to the key that sorts first.
std::optional<QString> primaryGenre(const V3Project &project);
// The canonical genre keys of each track's first sample, first occurrence kept; none when empty.
std::optional<QStringList> selectedGenreKeys(const V3Project &project);
// The proposed name of a copy: " - copy", then " - copy 2", 3, ... until one is free among
// `taken`; the name is cut so that the whole never exceeds 255 characters.
QString makeDuplicateName(const QString &name, const QSet<QString> &taken);
} // namespace MyProjectSummary
