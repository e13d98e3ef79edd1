/*
 * Groups undo handlers registered in one event-loop pass into a single step and keeps the steps on
 * an undo and a redo stack. Running a step collects the handlers registered meanwhile into a step
 * for the opposite stack, so an action must register its own inverse to be redoable. An observable
 * wrapper listens for the manager's notifications and mirrors its state in two change-signalled
 * flags.
 */
#include "ProjectEditFeature/ObservableUndoManager.h"

#include "Core/Notification/NotificationCenter.h"
#include "Core/Task/MainThread.h"

#include <QPointer>
#include <QTimer>

const QString UndoManager::didCloseUndoGroup = QStringLiteral("UndoManagerDidCloseUndoGroup");
const QString UndoManager::didUndoChange = QStringLiteral("UndoManagerDidUndoChange");
const QString UndoManager::didRedoChange = QStringLiteral("UndoManagerDidRedoChange");

UndoManager::UndoManager(QObject *parent)
    : QObject(parent)
{
}

UndoManager::~UndoManager()
{
    *m_alive = false;
}

void UndoManager::registerUndo(Handler handler)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // During an undo or redo, registrations are inverses, so they must not join a new edit or
    // clear the redo stack as below.
    if (m_running != Running::none) {
        m_collecting.append(std::move(handler));
        return;
    }
    m_openGroup.append(std::move(handler));
    m_redoStack.clear();
    if (m_closeQueued)
        return;
    m_closeQueued = true;
    // Queued behind everything this pass has posted: the group closes when the pass ends.
    QTimer::singleShot(0, this, [this] { closeOpenGroup(); });
}

void UndoManager::closeOpenGroup()
{
    // undo and redo also call this directly; the timer then finds an empty group and posts
    // nothing.
    m_closeQueued = false;
    if (m_openGroup.isEmpty())
        return;
    m_undoStack.append(std::exchange(m_openGroup, {}));
    NotificationCenter::defaultCenter().post(didCloseUndoGroup, this);
}

void UndoManager::undo()
{
    // Closes early so that an edit from the current pass can be undone before its timer fires.
    closeOpenGroup();
    run(m_undoStack, m_redoStack, Running::undo, didUndoChange);
}

void UndoManager::redo()
{
    closeOpenGroup();
    run(m_redoStack, m_undoStack, Running::redo, didRedoChange);
}

void UndoManager::run(QList<Group> &from, QList<Group> &to, Running running, const QString &notification)
{
    MELVARON_ASSERT_MAIN_THREAD();
    // Also refuses an undo or redo called from inside a handler.
    if (from.isEmpty() || m_running != Running::none)
        return;
    const Group step = from.takeLast();
    m_running = running;
    // A local copy of the shared flag outlives the manager, so it can still be read after a
    // handler destroys it.
    const std::shared_ptr<bool> alive = m_alive;
    // Newest first: handlers registered as A, B run as B, A.
    for (auto it = step.crbegin(); it != step.crend(); ++it) {
        (*it)();
        if (!*alive)
            return; // a handler destroyed the manager
    }
    m_running = Running::none;
    // A step that registered nothing adds no empty group to the other stack.
    if (!m_collecting.isEmpty())
        to.append(std::exchange(m_collecting, {}));
    NotificationCenter::defaultCenter().post(notification, this);
}

bool UndoManager::canUndo() const
{
    // The open group counts, since undo would close it first.
    return !m_undoStack.isEmpty() || !m_openGroup.isEmpty();
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.isEmpty();
}

void UndoManager::removeAllActions()
{
    MELVARON_ASSERT_MAIN_THREAD();
    m_undoStack.clear();
    m_redoStack.clear();
    m_openGroup.clear();
    m_collecting.clear();
}

ObservableUndoManager::ObservableUndoManager(QObject *parent)
    : QObject(parent)
{
    observe(UndoManager::didCloseUndoGroup);
    observe(UndoManager::didUndoChange);
    observe(UndoManager::didRedoChange);
}

void ObservableUndoManager::observe(const QString &notification)
{
    const UndoManager *manager = &m_manager;
    NotificationCenter::defaultCenter().observe(notification, this, [this, manager](const Notification &posted) {
        // Notifications from other managers arrive here too and are skipped.
        if (posted.object != manager)
            return;
        setCanUndo(m_manager.canUndo());
        setCanRedo(m_manager.canRedo());
    });
}

void ObservableUndoManager::registerUndo(std::function<void()> action)
{
    m_manager.registerUndo([action = std::move(action)] {
        if (!onMainThread())
            qFatal("ObservableUndoManager: an undo step ran off the main thread");
        action();
    });
}

void ObservableUndoManager::removeAllActions()
{
    m_manager.removeAllActions();
    // Clearing posts no notification, so the flags are reset by hand.
    setCanUndo(false);
    setCanRedo(false);
}

void ObservableUndoManager::setCanUndo(bool value)
{
    if (m_canUndo == value)
        return;
    m_canUndo = value;
    emit canUndoChanged();
}

void ObservableUndoManager::setCanRedo(bool value)
{
    if (m_canRedo == value)
        return;
    m_canRedo = value;
    emit canRedoChanged();
}
