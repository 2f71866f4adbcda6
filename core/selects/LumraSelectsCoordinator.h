#pragma once

#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsRange.h"
#include "selects/LumraSelectsSummary.h"
#include "tasks/Task.h"
#include "tasks/TaskHandle.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class LumraDaemonClient;
class SettingsStore;
class TaskRuntime;

// The model of the current selects list of one search window: the lists of
// the bound workspace, the full content of the current one (remembered per
// workspace in the settings store), one reload and one change at a time, and
// the sentence the panel shows. Lives on the main thread. Operations return
// at once and never throw; one that the present state does not allow does
// nothing. Results arrive through onChange. A task whose binding (`epoch`)
// or, for a reload, whose refresh token is no longer current changes nothing,
// and a cancelled task never shows as a failure.
class LumraSelectsCoordinator {
public:
    using Client = std::shared_ptr<const LumraDaemonClient>;

    // Whether a reload replaces the notice or keeps it (after a failed change,
    // whose sentence must stay visible).
    enum class RefreshMessage { Replace, Preserve };

    // `runtime` and `defaults` must outlive the coordinator.
    LumraSelectsCoordinator(TaskRuntime& runtime, SettingsStore& defaults);
    // Cancels nothing: running tasks find the coordinator gone and end
    // without effect.
    ~LumraSelectsCoordinator();
    LumraSelectsCoordinator(const LumraSelectsCoordinator&) = delete;
    LumraSelectsCoordinator& operator=(const LumraSelectsCoordinator&) = delete;

    // Acts only when the client is another object or the workspace another
    // id: resets everything, restores the workspace's remembered list and
    // reloads when both are given.
    void configure(Client client, std::optional<std::string> workspace);
    // Ignored while unbound, while a reload runs and during a change.
    void refresh(RefreshMessage message = RefreshMessage::Replace);
    // Makes `id` current (none: the list named "Final Cut selects" when there
    // is one) and reloads. Ignored during a change.
    void choose(std::optional<std::string> id);
    // Saves the range into the current list, or without one into the list
    // named "Final Cut selects".
    void keep(LumraSelectsRange range);
    // Trims white space and line breaks from both ends, ignores an empty
    // name, and sends at most the first 160 user-perceived characters.
    void create(const std::string& name);
    void remove(LumraSelectsItem item);
    // Moves a moment of the current list to `position`, clamped to the
    // list; no call when the order would not change or no moment has the id.
    void move(const std::string& itemID, int64_t position);

    // The sentence to show for a failure: the selects codes as sentences,
    // anything else as its own description looked up as a selects text.
    static std::string message(const std::exception_ptr& error);
    static std::string message(const std::exception& error);

    const std::optional<std::string>& workspace() const { return m_workspace; }
    const std::vector<LumraSelectsSummary>& lists() const { return m_lists; }
    const std::optional<LumraSelectsDetail>& detail() const { return m_detail; }
    const std::optional<std::string>& selectedID() const { return m_selectedID; }
    // Already localised; none when there is nothing to say.
    const std::optional<std::string>& message() const { return m_message; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool isMutating() const { return m_isMutating; }
    bool canSave() const { return m_canSave; }
    bool canReorder() const { return m_canReorder; }
    bool isAvailable() const { return m_client && m_workspace && m_canSave; }
    // The current list's name, or "Final Cut selects".
    std::string destination() const;
    // Moments of the current list; 0 without one.
    size_t count() const { return m_detail ? m_detail->items.size() : 0; }

    // Called after each group of state changes, on the main thread.
    std::function<void()> onChange;

private:
    using Operation = std::function<Task<LumraSelectsDetail>(const Client&, const std::string& workspace)>;
    struct Listing;

    Task<void> reload(std::weak_ptr<void> life, Client client, std::string workspace, RefreshMessage message,
                      uint64_t epoch, uint64_t token);
    Task<void> change(std::weak_ptr<void> life, Operation operation, Client client, std::string workspace,
                      uint64_t epoch);
    void mutate(Operation operation);
    void cancelRefresh();
    std::optional<std::string> remembered() const;
    void remember(const std::optional<std::string>& listID);
    void notify();

    TaskRuntime& m_runtime;
    SettingsStore& m_defaults;
    // Tasks hold it weakly: an expired pointer means the coordinator is gone.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    Client m_client;
    std::optional<std::string> m_workspace;
    uint64_t m_epoch;
    uint64_t m_refreshToken;
    std::optional<TaskHandle> m_refreshWork;
    std::optional<TaskHandle> m_mutationWork;
    std::vector<LumraSelectsSummary> m_lists;
    std::optional<LumraSelectsDetail> m_detail;
    std::optional<std::string> m_selectedID;
    std::optional<std::string> m_message;
    bool m_isRefreshing = false;
    bool m_isMutating = false;
    bool m_canSave = false;
    bool m_canReorder = false;
};

} // namespace lumra
