#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// A two-stack undo history grouped by event-loop pass. Every handler
// registered during one pass of the main event loop forms one step, closed at
// the end of that pass. A registration outside undo and redo goes to the undo
// stack and empties the redo stack; what the handlers of an undone step
// register forms one redo step, and the other way round. No depth limit, no
// action names. Each change is posted on the default notification centre with
// this manager as the object. Main thread only.
class UndoManager : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void()>;

    // The notification names.
    static const QString didCloseUndoGroup;
    static const QString didUndoChange;
    static const QString didRedoChange;

    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    void registerUndo(Handler handler);
    // Each closes the group still open first, then runs the top step's handlers, last registered first.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    void removeAllActions();
    bool isUndoing() const { return m_running == Running::undo; }
    bool isRedoing() const { return m_running == Running::redo; }

private:
    using Group = QList<Handler>;
    enum class Running { none, undo, redo };

    void closeOpenGroup();
    void run(QList<Group> &from, QList<Group> &to, Running running, const QString &notification);

    QList<Group> m_undoStack;
    QList<Group> m_redoStack;
    Group m_openGroup;
    bool m_closeQueued = false;
    Running m_running = Running::none;
    Group m_collecting; // registrations made while a step runs
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The editor's undo history with its can-undo and can-redo states mirrored
// for the views. The mirror follows the manager's notifications (so a
// registration shows once its group has closed); removeAllActions() clears it
// at once. Main thread only; a flag written with its own value emits nothing.
class ObservableUndoManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)

public:
    explicit ObservableUndoManager(QObject *parent = nullptr);

    UndoManager &manager() { return m_manager; }
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }

    // `action` runs on the main thread when its step is undone or redone.
    void registerUndo(std::function<void()> action);
    void removeAllActions();

signals:
    void canUndoChanged();
    void canRedoChanged();

private:
    void observe(const QString &notification);
    void setCanUndo(bool value);
    void setCanRedo(bool value);

    UndoManager m_manager;
    bool m_canUndo = false;
    bool m_canRedo = false;
};
