#pragma once

#include "dialogs/FileSaveChooser.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace lumra::testing {

// A save panel that answers as the test says: with a file, with Cancel, or
// not until the test answers or the panel is cancelled. Answers arrive on a
// later turn of Qt's event loop, never inside begin().
class ScriptedFileSaveChooser : public FileSaveChooser {
public:
    enum class Behaviour { Save, Cancel, Wait };

    // How the panels opened from now on answer; Save answers with `file`.
    void setBehaviour(Behaviour behaviour, std::filesystem::path file = {});

    std::shared_ptr<Panel> begin(const Request& request, Completion completion) override;

    const std::vector<Request>& requests() const { return m_requests; }
    // A panel has been opened and has not answered yet.
    bool isOpen() const;
    // Answers the waiting panel (as if the user chose `file`, or cancelled).
    void answer(std::optional<std::filesystem::path> file);
    // How many open panels were closed through Panel::cancel().
    int cancelled() const { return m_cancelled; }

private:
    struct Open;
    void finish(const std::shared_ptr<Open>& open, std::optional<std::filesystem::path> file);

    Behaviour m_behaviour = Behaviour::Wait;
    std::filesystem::path m_file;
    std::vector<Request> m_requests;
    std::shared_ptr<Open> m_open;
    int m_cancelled = 0;
};

} // namespace lumra::testing
