#pragma once

#include "FakeLibraryService.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::standin {

struct FakeSelectsStore;

// The library service's selects lists: a store per workspace with real state
// (lists with statuses and change stamps, moments with their own stamps and
// order), served as the six "app." selects methods on a FakeLibraryService.
// In memory, or kept in a file from keepIn() on. Also the hand of another client on the same store, and
// switches that make a change land in the middle of a call. Thread-safe; the
// handlers keep the store alive, so the service may outlive this object.
class FakeSelectsMethods {
public:
    // Whether this store also answers "app.get_active_workspace". A test that
    // combines it with other fake methods which answer it installs none.
    enum class ActiveWorkspace { Install, LeaveToOthers };

    static constexpr const char* kListsMethod = "app.list_selects_lists";
    static constexpr const char* kDetailMethod = "app.get_selects_list";
    static constexpr const char* kCreateMethod = "app.create_selects_list";
    static constexpr const char* kAddMethod = "app.add_items_to_selects_list";
    static constexpr const char* kReorderMethod = "app.reorder_selects_items";
    static constexpr const char* kRemoveMethod = "app.remove_selects_item";
    static constexpr const char* kActiveWorkspaceMethod = "app.get_active_workspace";

    // Installs the methods; the active workspace starts as "workspace-1".
    explicit FakeSelectsMethods(FakeLibraryService& service,
                                ActiveWorkspace activeWorkspace = ActiveWorkspace::Install);
    ~FakeSelectsMethods();
    FakeSelectsMethods(const FakeSelectsMethods&) = delete;
    FakeSelectsMethods& operator=(const FakeSelectsMethods&) = delete;

    // The six selects methods, for the health capabilities.
    static const std::vector<std::string>& capabilities();
    // The core capabilities plus the selects ones.
    static std::vector<std::string> allCapabilities();

    // What keepIn() found.
    struct Kept {
        bool read = false;  // the store now holds the file's lists
        // Where a file that was no store of lists went; the store is as it was.
        std::optional<std::filesystem::path> setAside;
    };
    // From now on the store writes its lists to `file` after every change,
    // as a whole new file renamed over the old one. A change that cannot be
    // written, or whose lists would not read back at the next start (a
    // moment nested too deep for the reader once it sits in the file), is
    // undone, so that the store holds what the file holds: a method answers
    // it as a failure of the service, the other client's hand below throws
    // std::filesystem::filesystem_error or std::runtime_error. When `file`
    // exists its lists replace those of the store; a file that cannot be
    // read as them (no regular file, not JSON, nested deeper than the
    // service's replies may be, of another shape, holding an id twice, or
    // counting with numbers that are no whole ones from 0) is renamed aside (to
    // "<file>.unreadable", or "-2", "-3"… after it where that is taken) and
    // the store's own lists are written instead, or, where they cannot be,
    // served and written with the first change that can. Counts that lag
    // behind the ids and stamps the file holds go on past them, as this
    // store would have written them. A FIFO in its place is never waited
    // on. Throws std::filesystem::filesystem_error when a file cannot be
    // set aside.
    Kept keepIn(const std::filesystem::path& file);

    void setActiveWorkspace(std::string id);
    std::string activeWorkspace() const;
    // The message of the reorder refusal when the expected state differs.
    void setOrderRefusal(std::string message);
    // Where the fake says a video's original lies; "/media/<id>.mov" unless set.
    void setVideoPath(const std::string& videoID, std::string path);

    // ---- Another client's hand on the store (also how tests seed it) ----
    // Each change renews the list's stamp, and is whole or not at all, as
    // are the methods' changes: one that throws leaves the lists as they
    // were. Unknown ids throw std::out_of_range; a change that cannot be kept
    // (see keepIn()), std::filesystem::filesystem_error or std::runtime_error.
    std::string createList(const std::string& workspace, const std::string& name, const std::string& status = "draft");
    // `input` as the add-items request carries it; returns the moment's id.
    std::string addItem(const std::string& workspace, const std::string& listID, const nlohmann::json& input);
    void removeItem(const std::string& workspace, const std::string& itemID);
    // `ids` must be the list's moments in another order.
    void reorder(const std::string& workspace, const std::string& listID, const std::vector<std::string>& ids);
    // Renews the stamp of one moment (and so of its list), as an edit of its
    // name elsewhere would.
    void touchItem(const std::string& workspace, const std::string& itemID);
    // The list as the service answers it ({"list":…, "items":[…]}).
    nlohmann::json detail(const std::string& workspace, const std::string& listID) const;
    std::vector<std::string> itemIDs(const std::string& workspace, const std::string& listID) const;
    size_t listCount(const std::string& workspace) const;

    // ---- Switches, each for the next call of `method` only ----
    // Runs `change` when the call arrives, before the service applies it:
    // another client got there first.
    void beforeNext(const std::string& method, std::function<void()> change);
    // Runs `change` after the service applied the call, before it answers.
    void afterNext(const std::string& method, std::function<void()> change);
    // The active workspace that this store answers becomes `workspace` once
    // the call has been applied. (With ActiveWorkspace::LeaveToOthers, switch
    // the other fake's workspace from afterNext instead.)
    void switchWorkspaceDuringNext(const std::string& method, std::string workspace);
    // Replaces the answer's data by `edit(data)`.
    void editNextReply(const std::string& method, std::function<nlohmann::json(nlohmann::json)> edit);

    // The params of every call of `method`, in order of arrival; none on a
    // service that records nothing.
    std::vector<nlohmann::json> received(const std::string& method) const;

private:
    static std::filesystem::path setAside(const std::filesystem::path& file);

    std::shared_ptr<FakeSelectsStore> m_store;
};

} // namespace lumra::standin
