/*
 * Each begin() keeps its completion in a shared Open record whose answered flag lets finish()
 * deliver at most one answer per panel. begin() may answer at once, as the behaviour says, while
 * answer() and the panel's cancel() reach the same record later. Answers are posted to the
 * application object, so they run on a later event-loop turn.
 */
#include "ScriptedFileSaveChooser.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lumra::testing {

struct ScriptedFileSaveChooser::Open {
    Completion completion;
    bool answered = false;
};

namespace {

class ScriptedPanel : public FileSaveChooser::Panel {
public:
    explicit ScriptedPanel(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    void cancel() override { m_cancel(); }

private:
    std::function<void()> m_cancel;
};

} // namespace

void ScriptedFileSaveChooser::setBehaviour(Behaviour behaviour, std::filesystem::path file) {
    m_behaviour = behaviour;
    m_file = std::move(file);
}

bool ScriptedFileSaveChooser::isOpen() const {
    return m_open && !m_open->answered;
}

void ScriptedFileSaveChooser::finish(const std::shared_ptr<Open>& open, std::optional<std::filesystem::path> file) {
    if (open->answered) {
        return;
    }
    // Set before posting, so a second finish() in the same turn is dropped.
    open->answered = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [open, file] { open->completion(file); }, Qt::QueuedConnection);
}

std::shared_ptr<FileSaveChooser::Panel> ScriptedFileSaveChooser::begin(const Request& request, Completion completion) {
    m_requests.push_back(request);
    auto open = std::make_shared<Open>();
    open->completion = std::move(completion);
    m_open = open;
    if (m_behaviour == Behaviour::Save) {
        finish(open, m_file);
    } else if (m_behaviour == Behaviour::Cancel) {
        finish(open, std::nullopt);
    }
    // The panel holds its own record, so cancelling an older panel never answers the newest one;
    // it counts only when it closes an unanswered panel.
    return std::make_shared<ScriptedPanel>([this, open] {
        if (!open->answered) {
            ++m_cancelled;
            finish(open, std::nullopt);
        }
    });
}

void ScriptedFileSaveChooser::answer(std::optional<std::filesystem::path> file) {
    if (m_open) {
        finish(m_open, std::move(file));
    }
}

} // namespace lumra::testing
