/*
 * Holds the panel state for one workspace binding and runs the selects calls as tasks on the
 * runtime. configure sets a binding with a fresh epoch; refresh spawns reload, which checks
 * capabilities, reads the lists, picks the chosen or default list with its detail, and applies
 * them only while epoch and refresh token are current. keep, create, remove and move go through
 * mutate, which stops any reload and spawns change. A successful change puts the returned list
 * first and makes it current; a failed one shows its sentence and starts a reload that keeps it.
 */
#include "selects/LumraSelectsCoordinator.h"

#include "selects/LumraSelectsCalls.h"
#include "selects/SelectsListName.h"
#include "selects/SelectsText.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "settings/SettingsStore.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace lumra {

namespace {

// A workspace's remembered list is stored under this prefix plus the 64-hex-digit SHA-256 of the
// workspace id, not under the id itself.
const char* const kPreferencePrefix = "LumraFinalCut.Selects.";
// Untranslated: it names the list in the service, where the add-items
// request finds or makes it by this very name.
const char* const kDefaultListName = "Final Cut selects";

// Matched exactly against checkConnection's capability list: the first two are needed for any
// reload, the last two enable saving and reordering.
const char* const kListCapability = "app.list_selects_lists";
const char* const kDetailCapability = "app.get_selects_list";
const char* const kAddCapability = "app.add_items_to_selects_list";
const char* const kReorderCapability = "app.reorder_selects_items";

const char* const kConnectText = "Connect to Lumra to load your saved moments.";
const char* const kUpdateText = "Update Lumra to use saved selections in this extension.";
const char* const kUpdateReorderText = "Update Lumra to reorder saved moments.";
const char* const kOrderChangedText = "This selection changed in Lumra. Refresh before reordering it.";
const char* const kWorkspaceChangedText = "The Lumra library changed. Reopen Selects in the current library.";

// Never repeats within the process, which is all the identity of a binding or
// a reload needs.
uint64_t freshToken() {
    // One counter for every coordinator in the process; tokens are only ever compared for
    // equality.
    static std::atomic<uint64_t> next{1};
    return next++;
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Throws unless the digest succeeds with exactly 32 bytes; each byte then becomes two
    // lowercase hex digits, pair's third char holding snprintf's terminator.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        throw std::runtime_error("SHA-256 is unavailable.");
    }
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

bool offers(const std::vector<std::string>& capabilities, const char* name) {
    return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}

} // namespace

// One reload's results, gathered whole before any member changes, so a stale or failed reload
// leaves the state as it was.
struct LumraSelectsCoordinator::Listing {
    std::vector<std::string> capabilities;
    std::vector<LumraSelectsSummary> lists;
    std::optional<std::string> chosen;
    std::optional<LumraSelectsDetail> detail;
};

LumraSelectsCoordinator::LumraSelectsCoordinator(TaskRuntime& runtime, SettingsStore& defaults)
    : m_runtime(runtime), m_defaults(defaults), m_epoch(freshToken()), m_refreshToken(freshToken()) {}

LumraSelectsCoordinator::~LumraSelectsCoordinator() = default;

std::string LumraSelectsCoordinator::destination() const {
    // The raw default name is what the service matches; here it goes through selectsText for
    // display.
    return m_detail ? m_detail->list.name : selectsText(kDefaultListName);
}

void LumraSelectsCoordinator::notify() {
    if (onChange) {
        onChange();
    }
}

void LumraSelectsCoordinator::cancelRefresh() {
    // Dropping the handle too is what lets refresh() start again, since it refuses while a handle
    // is held.
    if (m_refreshWork) {
        m_refreshWork->cancel();
    }
    m_refreshWork.reset();
}

std::optional<std::string> LumraSelectsCoordinator::remembered() const {
    if (!m_workspace) {
        return std::nullopt;
    }
    // The stored id may name a list that no longer exists; reload drops it then.
    return m_defaults.string(kPreferencePrefix + sha256Hex(*m_workspace));
}

void LumraSelectsCoordinator::remember(const std::optional<std::string>& listID) {
    if (!m_workspace) {
        return;
    }
    const std::string key = kPreferencePrefix + sha256Hex(*m_workspace);
    if (listID) {
        m_defaults.setString(key, *listID);
    } else {
        m_defaults.remove(key);
    }
}

void LumraSelectsCoordinator::configure(Client client, std::optional<std::string> workspace) {
    // Compares pointer identity and workspace id; the same binding given again keeps all state and
    // running work.
    if (client == m_client && workspace == m_workspace) {
        return;
    }
    // A new epoch makes every reload and change of the old binding end without effect, even one
    // whose cancellation comes too late.
    m_epoch = freshToken();
    cancelRefresh();
    if (m_mutationWork) {
        m_mutationWork->cancel();
    }
    m_mutationWork.reset();
    m_isRefreshing = false;
    m_isMutating = false;
    m_client = std::move(client);
    m_workspace = std::move(workspace);
    m_lists.clear();
    m_detail.reset();
    m_message = m_client ? std::nullopt : std::optional(selectsText(kConnectText));
    m_canSave = false;
    m_canReorder = false;
    // Read after the new workspace is set, so it is that workspace's remembered list; refresh
    // below does nothing when client or workspace is missing.
    m_selectedID = remembered();
    notify();
    refresh();
}

void LumraSelectsCoordinator::refresh(RefreshMessage message) {
    if (!m_client || !m_workspace || m_refreshWork || m_isMutating) {
        return;
    }
    const uint64_t epoch = m_epoch;
    // A new token marks this reload as the only one whose result may be applied.
    m_refreshToken = freshToken();
    m_isRefreshing = true;
    // Started before onChange, so that a binding change made from inside the
    // callback finds the task and cancels it.
    m_refreshWork = m_runtime.spawn(reload(m_life, m_client, *m_workspace, message, epoch, m_refreshToken));
    notify();
}

Task<void> LumraSelectsCoordinator::reload(std::weak_ptr<void> life, Client client, std::string workspace,
                                           RefreshMessage message, uint64_t epoch, uint64_t token) {
    const CancellationToken cancellation = (co_await currentContext()).token;
    // Every check of `life` comes before members are touched, since an expired pointer means they
    // belong to a destroyed coordinator.
    if (life.expired()) {
        co_return;
    }
    std::optional<Listing> listing;
    std::exception_ptr failure;
    try {
        Listing loaded;
        loaded.capabilities = co_await client->checkConnection();
        // Without both the list and detail capabilities, the update sentence becomes the failure.
        if (!offers(loaded.capabilities, kListCapability) || !offers(loaded.capabilities, kDetailCapability)) {
            throw LumraError::message(kUpdateText);
        }
        loaded.lists = co_await LumraSelectsCalls::lists(client, workspace);
        co_await checkCancellation();
        if (life.expired()) {
            co_return;
        }
        // The choice as it stands now: a choose() during the listing cancels
        // this reload anyway.
        loaded.chosen = m_selectedID;
        const auto named = [&](const std::string& id) {
            return std::any_of(loaded.lists.begin(), loaded.lists.end(),
                               [&](const LumraSelectsSummary& list) { return list.id == id; });
        };
        // An id absent from the lists is dropped, then the list named exactly "Final Cut selects"
        // is used if present: remembered "x" missing and that list present as "y" makes "y"
        // current and remembered.
        if (loaded.chosen && !named(*loaded.chosen)) {
            loaded.chosen.reset();
        }
        if (!loaded.chosen) {
            const auto fallback = std::find_if(loaded.lists.begin(), loaded.lists.end(), [](const auto& list) {
                return list.name == kDefaultListName;
            });
            if (fallback != loaded.lists.end()) {
                loaded.chosen = fallback->id;
            }
        }
        if (loaded.chosen) {
            loaded.detail = co_await LumraSelectsCalls::detail(client, *loaded.chosen, workspace);
        }
        listing = std::move(loaded);
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // Results apply only while both tokens match and the task was not cancelled; a stale reload
    // leaves m_refreshWork and the flags alone, as they then belong to a newer task.
    const bool current = m_epoch == epoch && m_refreshToken == token;
    if (current && !cancellation.isCancelled()) {
        if (listing) {
            m_lists = std::move(listing->lists);
            m_detail = std::move(listing->detail);
            m_selectedID = listing->chosen;
            // Stores the effective choice, so a fallback is remembered and a dropped choice with
            // no fallback erases the key.
            remember(m_selectedID);
            m_canSave = offers(listing->capabilities, kAddCapability);
            m_canReorder = offers(listing->capabilities, kReorderCapability);
            // Replace clears an old notice or asks for an update to reorder; Preserve keeps the
            // failed change's sentence.
            if (message == RefreshMessage::Replace) {
                m_message = m_canReorder ? std::nullopt : std::optional(selectsText(kUpdateReorderText));
            }
        } else if (failure) {
            // With canSave false, mutate refuses every change until a reload succeeds; the lists
            // already shown stay.
            m_canSave = false;
            m_message = LumraSelectsCoordinator::message(failure);
        }
    }
    if (current) {
        m_refreshWork.reset();
        m_isRefreshing = false;
        notify();
    }
}

void LumraSelectsCoordinator::choose(std::optional<std::string> id) {
    if (m_isMutating) {
        return;
    }
    // The new token makes a cancelled reload that finishes anyway stale, and the cleared handle
    // lets the refresh below start.
    cancelRefresh();
    m_refreshToken = freshToken();
    m_selectedID = std::move(id);
    m_detail.reset();
    m_message.reset();
    remember(m_selectedID);
    notify();
    refresh();
}

void LumraSelectsCoordinator::mutate(Operation operation) {
    // Remove and reorder need the add capability too, as seen by the last good reload.
    if (!m_client || !m_workspace || m_isMutating || !m_canSave) {
        return;
    }
    const uint64_t epoch = m_epoch;
    // A running reload is made stale and cancelled; isRefreshing is cleared here because that
    // stale reload will not clear it.
    m_refreshToken = freshToken();
    cancelRefresh();
    m_isRefreshing = false;
    m_isMutating = true;
    m_message.reset();
    m_mutationWork = m_runtime.spawn(change(m_life, std::move(operation), m_client, *m_workspace, epoch));
    notify();
}

Task<void> LumraSelectsCoordinator::change(std::weak_ptr<void> life, Operation operation, Client client,
                                           std::string workspace, uint64_t epoch) {
    const CancellationToken cancellation = (co_await currentContext()).token;
    if (life.expired()) {
        co_return;
    }
    std::optional<LumraSelectsDetail> changed;
    std::exception_ptr failure;
    try {
        changed = co_await operation(client, workspace);
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the epoch is checked, since refresh and choose do nothing while a change runs; after a
    // rebinding the handle and flags belong to the new binding.
    if (life.expired() || m_epoch != epoch) {
        co_return;
    }
    bool failed = false;
    if (!cancellation.isCancelled()) {
        if (changed) {
            const std::string id = changed->list.id;
            // The returned list moves to the front, replacing its old summary: lists a, b, c with
            // a change to b become b, a, c, and b becomes current, so a created list is selected
            // at once.
            std::erase_if(m_lists, [&](const LumraSelectsSummary& list) { return list.id == id; });
            m_lists.insert(m_lists.begin(), changed->list);
            m_detail = std::move(changed);
            m_selectedID = id;
            remember(m_selectedID);
        } else if (failure) {
            m_message = message(failure);
            failed = true;
        }
    }
    // Cleared first because refresh below refuses to start while a change runs.
    m_mutationWork.reset();
    m_isMutating = false;
    notify();
    // The change may have been carried out although its answer failed a
    // check; the list is read again, keeping the failure's sentence.
    if (failed && !life.expired()) {
        refresh(RefreshMessage::Preserve);
    }
}

void LumraSelectsCoordinator::keep(LumraSelectsRange range) {
    // The target is the list current when keep is called, not when the request runs.
    const std::optional<std::string> list = m_selectedID;
    mutate([range = std::move(range), list](const Client& client, const std::string& workspace) {
        return LumraSelectsCalls::keepRange(client, range, list, workspace);
    });
}

void LumraSelectsCoordinator::create(const std::string& name) {
    std::optional<std::string> cut = selectsListName(name);
    if (!cut) {
        return;
    }
    mutate([name = std::move(*cut)](const Client& client, const std::string& workspace) {
        return LumraSelectsCalls::create(client, name, workspace);
    });
}

void LumraSelectsCoordinator::remove(LumraSelectsItem item) {
    mutate([item = std::move(item)](const Client& client, const std::string& workspace) {
        // The moment is sent as given; it need not belong to the current list.
        return LumraSelectsCalls::remove(client, item, workspace);
    });
}

void LumraSelectsCoordinator::move(const std::string& itemID, int64_t position) {
    if (!m_canReorder || !m_detail) {
        return;
    }
    std::vector<std::string> present;
    present.reserve(m_detail->items.size());
    for (const LumraSelectsItem& item : m_detail->items) {
        present.push_back(item.id);
    }
    const auto found = std::find(present.begin(), present.end(), itemID);
    if (found == present.end()) {
        return;
    }
    std::vector<std::string> order = present;
    order.erase(order.begin() + (found - present.begin()));
    const int64_t remaining = static_cast<int64_t>(order.size());
    // Present a, b, c with a moved to 2: erasing leaves b, c, 2 stays within 0..2, giving b, c, a;
    // position -5 becomes 0 and 10 becomes 2.
    const int64_t target = std::min(std::max<int64_t>(0, position), remaining);
    order.insert(order.begin() + target, itemID);
    // Moving b to 1 in a, b, c rebuilds the same order, so no request is made.
    if (order == present) {
        return;
    }
    // A copy of the current detail carries the ids and timestamp as seen when move was called.
    mutate([detail = *m_detail, order = std::move(order)](const Client& client, const std::string& workspace) {
        return LumraSelectsCalls::reorder(client, detail, order, workspace);
    });
}

std::string LumraSelectsCoordinator::message(const std::exception& error) {
    const LumraError* lumra = dynamic_cast<const LumraError*>(&error);
    // A code anywhere in the description maps to its sentence, even inside longer service text;
    // any other description becomes the selectsText key.
    const std::string description = lumra ? lumra->errorDescription() : std::string(error.what());
    if (description.find("selects.order_changed") != std::string::npos) {
        return selectsText(kOrderChangedText);
    }
    if (description.find("selects.workspace_changed") != std::string::npos) {
        return selectsText(kWorkspaceChangedText);
    }
    return selectsText(description);
}

std::string LumraSelectsCoordinator::message(const std::exception_ptr& error) {
    try {
        // Rethrown only to inspect its type; a non-standard exception gets a general sentence.
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return message(failure);
    } catch (...) {
        return selectsText("Lumra could not complete the request.");
    }
}

} // namespace lumra
