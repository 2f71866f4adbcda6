#include "FakeSelectsMethods.h"

#include "reveal/AtomicFile.h"
#include "service/JsonReply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace lumra::standin {

namespace {

using nlohmann::json;

namespace fs = std::filesystem;

const char* const kWorkspaceStart = "workspace-1";
// Ids are a kind, a dash and a count; stamps a time whose fraction counts.
const char* const kListKind = "selects";
const char* const kItemKind = "item";
constexpr std::string_view kStampPrefix = "2025-01-01T00:00:00.";
// The layout of the kept file; another one is not read.
constexpr int kStoreVersion = 1;

struct List {
    std::string id;
    std::string name;
    std::string status;
    std::string updatedAt;
    uint64_t changeOrder = 0;
    std::vector<json> items;
};

const json& member(const json& object, const char* key, json::value_t type) {
    if (!object.is_object() || !object.contains(key)) {
        throw FakeMethodFailure{std::string("Missing parameter ") + key + "."};
    }
    const json& value = object[key];
    const bool matches = type == json::value_t::number_integer ? value.is_number_integer()
                         : type == json::value_t::number_float ? value.is_number()
                                                               : value.type() == type;
    if (!matches) {
        throw FakeMethodFailure{std::string("Invalid parameter ") + key + "."};
    }
    return value;
}

std::string text(const json& object, const char* key) {
    return member(object, key, json::value_t::string).get<std::string>();
}

std::vector<std::string> texts(const json& object, const char* key) {
    const json& values = member(object, key, json::value_t::array);
    std::vector<std::string> read;
    read.reserve(values.size());
    for (const json& value : values) {
        if (!value.is_string()) {
            throw FakeMethodFailure{std::string("Invalid parameter ") + key + "."};
        }
        read.push_back(value.get<std::string>());
    }
    return read;
}

// The count in `text` when it is `prefix`, digits, then `suffix`.
std::optional<uint64_t> countIn(std::string_view text, std::string_view prefix, std::string_view suffix) {
    if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return count;
}

// A change that leaves lists the next start would set aside: refused as one
// that cannot be written.
struct UnkeptLists : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole text of `file`; nothing when there is none. Throws when it is
// anything but a regular file, or cannot be read. Opened without waiting, so
// that a FIFO or a device in its place cannot hold the caller, and looked at
// only through the open file, so that what is read is what was looked at.
std::optional<std::string> regularFileText(const fs::path& file) {
    struct Descriptor {
        int number;
        ~Descriptor() {
            if (number >= 0) {
                ::close(number);
            }
        }
    };
    const Descriptor opened{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    const int descriptor = opened.number;
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw fs::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
    }
    struct stat facts{};
    if (::fstat(descriptor, &facts) != 0) {
        throw fs::filesystem_error("cannot look at", file, std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(facts.st_mode)) {
        throw fs::filesystem_error("not a regular file", file, std::make_error_code(std::errc::invalid_argument));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (count == 0) {
            return text;
        } else if (errno != EINTR) {
            throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
        }
    }
}

} // namespace

struct FakeSelectsStore {
    mutable std::mutex mutex;
    std::string active = kWorkspaceStart;
    std::map<std::string, std::vector<List>> workspaces;
    std::map<std::string, std::string> videoPaths;
    std::string orderRefusal = "The selects list changed since it was read.";
    uint64_t nextID = 1;
    uint64_t nextStamp = 1;
    std::map<std::string, std::vector<std::function<void()>>> before;
    std::map<std::string, std::vector<std::function<void()>>> after;
    std::map<std::string, std::vector<std::function<json(json)>>> edits;
    // Only for a service that records what arrived.
    bool recordCalls = true;
    std::map<std::string, std::vector<json>> received;
    // Where the lists are kept, once keepIn() named a file.
    std::optional<fs::path> file;
    // Counts the changes, so that a call can tell whether it made one.
    uint64_t changes = 0;
    // What a kept file holds: its lists and where its ids and stamps go on.
    struct Contents {
        std::map<std::string, std::vector<List>> workspaces;
        uint64_t nextID = 1;
        uint64_t nextStamp = 1;
    };
    // The lists as the file last took them (or, before a first write could
    // be made, as keepIn() left them; without a file, as the last change
    // left them): what a change that fails part-way or cannot be kept goes
    // back to.
    Contents settled;

    std::string freshID(const char* kind) { return std::string(kind) + "-" + std::to_string(nextID++); }

    // Stamps sort in the order they were made, like the service's times.
    std::string freshStamp() {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%s%06lluZ", std::string(kStampPrefix).c_str(),
                      static_cast<unsigned long long>(nextStamp++));
        return stamp;
    }

    // The lists of `workspace`, none for a workspace that nobody has: a
    // read must not make one, which the next change would keep for good.
    std::span<List> listsIn(const std::string& workspace) {
        const auto found = workspaces.find(workspace);
        return found == workspaces.end() ? std::span<List>() : std::span<List>(found->second);
    }

    List& list(const std::string& workspace, const std::string& id) {
        for (List& candidate : listsIn(workspace)) {
            if (candidate.id == id) {
                return candidate;
            }
        }
        throw std::out_of_range("no selects list " + id + " in " + workspace);
    }

    // The list holding moment `itemID`, and the moment's place in it.
    std::pair<List*, size_t> findItem(const std::string& workspace, const std::string& itemID) {
        for (List& candidate : listsIn(workspace)) {
            for (size_t i = 0; i < candidate.items.size(); ++i) {
                if (candidate.items[i]["id"] == itemID) {
                    return {&candidate, i};
                }
            }
        }
        throw std::out_of_range("no selects item " + itemID + " in " + workspace);
    }

    void changed(List& list) {
        ++changes;
        list.updatedAt = freshStamp();
        list.changeOrder = nextStamp;
        for (size_t i = 0; i < list.items.size(); ++i) {
            if (list.items[i]["orderIndex"] != i) {
                list.items[i]["orderIndex"] = i;
                list.items[i]["updatedAt"] = freshStamp();
            }
        }
    }

    List& createList(const std::string& workspace, const std::string& name, const std::string& status) {
        List created{.id = freshID(kListKind), .name = name, .status = status};
        changed(created);
        workspaces[workspace].push_back(std::move(created));
        return workspaces[workspace].back();
    }

    std::string addItem(List& list, const json& input) {
        const std::string videoID = text(input, "videoId");
        const auto path = videoPaths.find(videoID);
        const std::string filePath = path != videoPaths.end() ? path->second : "/media/" + videoID + ".mov";
        const double start = member(input, "startSeconds", json::value_t::number_float).get<double>();
        const double end = member(input, "endSeconds", json::value_t::number_float).get<double>();
        const double rate =
            input.contains("frameRate") ? member(input, "frameRate", json::value_t::number_float).get<double>() : 0.0;
        json item = {
            {"id", freshID(kItemKind)},
            {"selectsId", list.id},
            {"videoId", videoID},
            {"displayName", text(input, "displayName")},
            {"sourceFileName", filePath.substr(filePath.rfind('/') + 1)},
            {"sourceFilePath", filePath},
            {"sourceFileIsProxy", false},
            {"startSeconds", start},
            {"endSeconds", end},
            {"conformStatus", "ok"},
            {"conformWarnings", json::array()},
            {"orderIndex", list.items.size()},
            {"updatedAt", freshStamp()},
            {"attributes", input.value("attributes", json::array())},
        };
        if (rate > 0) {
            item["frameRate"] = rate;
            item["startFrames"] = std::llround(start * rate);
            item["endFrames"] = std::llround(end * rate);
        }
        for (const char* key : {"sourceTimecodeStartFrames", "notes"}) {
            if (input.contains(key)) {
                item[key] = input[key];
            }
        }
        const std::string id = item["id"];
        list.items.push_back(std::move(item));
        return id;
    }

    // Through a table of the moments' places, so that a long list costs in
    // proportion to its moments, not their square; checked whole before the
    // list is touched.
    void reorder(List& list, const std::vector<std::string>& ids) {
        std::unordered_map<std::string_view, size_t> places;
        places.reserve(list.items.size());
        for (size_t i = 0; i < list.items.size(); ++i) {
            places.emplace(list.items[i].at("id").get_ref<const std::string&>(), i);
        }
        std::vector<size_t> order;
        order.reserve(ids.size());
        std::vector<bool> named(list.items.size(), false);
        for (const std::string& id : ids) {
            const auto found = places.find(id);
            if (found == places.end()) {
                throw FakeMethodFailure{"Unknown selects item " + id + "."};
            }
            if (named[found->second]) {
                throw FakeMethodFailure{"The order must name every moment once."};
            }
            named[found->second] = true;
            order.push_back(found->second);
        }
        if (order.size() != list.items.size()) {
            throw FakeMethodFailure{"The order must name every moment once."};
        }
        std::vector<json> reordered;
        reordered.reserve(order.size());
        for (const size_t place : order) {
            reordered.push_back(std::move(list.items[place]));
        }
        list.items = std::move(reordered);
        changed(list);
    }

    static json summary(const List& list) {
        double total = 0;
        for (const json& item : list.items) {
            total += item["endSeconds"].get<double>() - item["startSeconds"].get<double>();
        }
        return {{"id", list.id},           {"name", list.name},
                {"status", list.status},   {"itemCount", list.items.size()},
                {"totalDurationSeconds", total}, {"updatedAt", list.updatedAt}};
    }

    static json detail(const List& list) { return {{"list", summary(list)}, {"items", list.items}}; }

    // The kept file's text. One list's head, or one moment, to a line and
    // never indented: an indented dump repeats the indentation of every level
    // on each line, which grows with the square of a moment's depth.
    std::string keptText() const {
        const auto dumped = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
        std::string text = "{\"version\":" + std::to_string(kStoreVersion) + ",\"nextID\":" + std::to_string(nextID) +
                           ",\"nextStamp\":" + std::to_string(nextStamp) + ",\"workspaces\":{";
        const char* workspaceSeparator = "\n";
        for (const auto& [workspace, lists] : workspaces) {
            text += workspaceSeparator + dumped(workspace) + ":[";
            workspaceSeparator = ",\n";
            const char* listSeparator = "\n";
            for (const List& list : lists) {
                text += listSeparator;
                listSeparator = ",\n";
                text += "{\"id\":" + dumped(list.id) + ",\"name\":" + dumped(list.name) + ",\"status\":" +
                        dumped(list.status) + ",\"updatedAt\":" + dumped(list.updatedAt) +
                        ",\"changeOrder\":" + std::to_string(list.changeOrder) + ",\"items\":[";
                const char* itemSeparator = "\n";
                for (const json& item : list.items) {
                    text += itemSeparator + dumped(item);
                    itemSeparator = ",\n";
                }
                text += "]}";
            }
            text += "]";
        }
        text += "}}\n";
        return text;
    }

    // A kept file's text as the lists it holds. Throws for anything that is
    // not such a store: not JSON, nested deeper than the service's replies
    // may be (copying a value recurses, and a file nested deep enough would
    // exhaust the stack), of another layout or shape, or counting with a
    // number that is no whole one the store could have written.
    static Contents contentsOf(std::string_view text) {
        json document = parseJsonReply(text);
        if (document.at("version") != kStoreVersion) {
            throw std::runtime_error("another layout");
        }
        Contents contents;
        contents.workspaces = listsOf(document.at("workspaces"));
        contents.nextID = count(document.at("nextID"));
        contents.nextStamp = count(document.at("nextStamp"));
        countPastWhatIsHeld(contents);
        return contents;
    }

    // A file that this store did not write may count from below what it
    // holds, or hold an id twice. Read as the store would have written it:
    // ids and stamps go on past every one held, so that none is made twice
    // (short of the largest count, where the store's own counts wrap too);
    // an id held twice is no such store.
    static void countPastWhatIsHeld(Contents& contents) {
        const auto past = [](uint64_t& next, std::optional<uint64_t> held) {
            if (held && *held < std::numeric_limits<uint64_t>::max()) {
                next = std::max(next, *held + 1);
            }
        };
        std::set<std::string_view> listIDs;
        std::set<std::string_view> itemIDs;
        const auto unique = [](std::set<std::string_view>& seen, const std::string& id) {
            if (!seen.insert(id).second) {
                throw std::runtime_error("the id " + id + " held twice");
            }
        };
        const std::string listPrefix = std::string(kListKind) + "-";
        const std::string itemPrefix = std::string(kItemKind) + "-";
        for (const auto& [workspace, lists] : contents.workspaces) {
            for (const List& list : lists) {
                unique(listIDs, list.id);
                past(contents.nextID, countIn(list.id, listPrefix, ""));
                past(contents.nextStamp, countIn(list.updatedAt, kStampPrefix, "Z"));
                contents.nextStamp = std::max(contents.nextStamp, list.changeOrder);
                for (const json& item : list.items) {
                    const std::string& id = item.at("id").get_ref<const std::string&>();
                    unique(itemIDs, id);
                    past(contents.nextID, countIn(id, itemPrefix, ""));
                    if (const auto stamp = item.find("updatedAt"); stamp != item.end() && stamp->is_string()) {
                        past(contents.nextStamp, countIn(stamp->get_ref<const std::string&>(), kStampPrefix, "Z"));
                    }
                }
            }
        }
    }

    // Only an unsigned integer: a float's conversion is undefined where it
    // does not fit, and a negative one would wrap.
    static uint64_t count(const json& value) {
        if (!value.is_number_unsigned()) {
            throw std::runtime_error("a count that is no whole number from 0");
        }
        return value.get<uint64_t>();
    }

    // Throws for a value of another type where a list or moment belongs.
    static std::map<std::string, std::vector<List>> listsOf(json& spaces) {
        std::map<std::string, std::vector<List>> read;
        for (auto& [workspace, entries] : spaces.get_ref<json::object_t&>()) {
            std::vector<List>& lists = read[workspace];
            for (json& entry : entries.get_ref<json::array_t&>()) {
                List list{.id = entry.at("id").get<std::string>(),
                          .name = entry.at("name").get<std::string>(),
                          .status = entry.at("status").get<std::string>(),
                          .updatedAt = entry.at("updatedAt").get<std::string>(),
                          .changeOrder = count(entry.at("changeOrder"))};
                for (json& item : entry.at("items").get_ref<json::array_t&>()) {
                    // What the methods look moments up by and sum.
                    item.at("id").get<std::string>();
                    item.at("startSeconds").get<double>();
                    item.at("endSeconds").get<double>();
                    list.items.push_back(std::move(item));
                }
                lists.push_back(std::move(list));
            }
        }
        return read;
    }

    void settle() { settled = {workspaces, nextID, nextStamp}; }

    // Back to the lists as they were last kept whole.
    void rollBack() {
        workspaces = settled.workspaces;
        nextID = settled.nextID;
        nextStamp = settled.nextStamp;
    }

    // Writes the lists to the kept file after a change. Lists that the next
    // start would set aside (a moment nested too deep for the reader once it
    // sits in the file) are never written: UnkeptLists is thrown. A write
    // that fails throws its error. Either way the store goes back to the
    // lists the file holds, so that what it answers from now on is what a
    // restart finds.
    void keep() {
        if (file) {
            const std::string text = keptText();
            Contents readBack;
            try {
                readBack = contentsOf(text);
            } catch (const std::exception& unreadable) {
                std::cerr << "Lumra: the selects lists were not saved, as the next start could not read them: "
                          << unreadable.what() << std::endl;
                rollBack();
                throw UnkeptLists("the lists would not read back at the next start");
            }
            try {
                fs::create_directories(file->parent_path());
                lumra::AtomicFile::write(*file, text);
            } catch (const fs::filesystem_error& failure) {
                std::cerr << "Lumra: the selects lists could not be saved: " << failure.what() << std::endl;
                rollBack();
                throw;
            }
            // What was read back is what the file holds: no copy of the lists.
            settled = std::move(readBack);
            return;
        }
        settle();
    }

    // Runs `change` on the lists and keeps what it did, whole or not at all:
    // a change that throws part-way, or whose lists cannot be kept, leaves
    // the lists (and the file) as they were, and its error is thrown.
    void changeWhole(const std::function<void()>& change) {
        const uint64_t before = changes;
        try {
            change();
        } catch (...) {
            // Whether or not it had counted itself yet.
            rollBack();
            throw;
        }
        if (changes != before) {
            keep();
        }
    }

    std::function<void()> takeHook(std::map<std::string, std::vector<std::function<void()>>>& hooks,
                                   const std::string& method) {
        std::lock_guard lock(mutex);
        auto& queue = hooks[method];
        if (queue.empty()) {
            return {};
        }
        std::function<void()> hook = std::move(queue.front());
        queue.erase(queue.begin());
        return hook;
    }
};

namespace {

using Apply = std::function<json(FakeSelectsStore&, const json& params)>;

// Runs the switches around the method's own work; the store is locked only
// for that work, so a switch may use the store's public hand.
FakeLibraryService::Handler handler(std::shared_ptr<FakeSelectsStore> store, std::string method,
                                    Apply apply) {
    return [store, method, apply](const json& params) {
        if (const auto before = store->takeHook(store->before, method)) {
            before();
        }
        json data;
        std::exception_ptr failure;
        {
            std::lock_guard lock(store->mutex);
            if (store->recordCalls) {
                store->received[method].push_back(params);
            }
            try {
                store->changeWhole([&] { data = apply(*store, params); });
            } catch (const fs::filesystem_error& unwritten) {
                // As the service answers a change it could not store.
                failure = std::make_exception_ptr(FakeMethodFailure{
                    "Lumra could not save the change to the selects lists: " + unwritten.code().message() + "."});
            } catch (const UnkeptLists& unkept) {
                failure = std::make_exception_ptr(
                    FakeMethodFailure{"Lumra could not save the change to the selects lists: " +
                                      std::string(unkept.what()) + "."});
            } catch (const json::exception&) {
                // A parameter of another type than the method reads, as a
                // client may send: refused as the service refuses any.
                failure = std::make_exception_ptr(FakeMethodFailure{"Invalid parameters."});
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (const auto after = store->takeHook(store->after, method)) {
            after();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        std::function<json(json)> edit;
        {
            std::lock_guard lock(store->mutex);
            auto& queue = store->edits[method];
            if (!queue.empty()) {
                edit = std::move(queue.front());
                queue.erase(queue.begin());
            }
        }
        return edit ? edit(std::move(data)) : data;
    };
}

List& requestedList(FakeSelectsStore& store, const std::string& workspace, const std::string& id) {
    try {
        return store.list(workspace, id);
    } catch (const std::out_of_range&) {
        throw FakeMethodFailure{"Selects list not found."};
    }
}

} // namespace

FakeSelectsMethods::FakeSelectsMethods(FakeLibraryService& service, ActiveWorkspace activeWorkspace)
    : m_store(std::make_shared<FakeSelectsStore>()) {
    m_store->recordCalls = service.record() == FakeLibraryService::Record::Requests;
    if (activeWorkspace == ActiveWorkspace::Install) {
        service.setMethod(kActiveWorkspaceMethod, handler(m_store, kActiveWorkspaceMethod, [](FakeSelectsStore& store, const json&) {
                              return json{{"id", store.active}};
                          }));
    }
    service.setMethod(kListsMethod, handler(m_store, kListsMethod, [](FakeSelectsStore& store, const json& params) {
        const std::string workspace = text(params, "workspaceId");
        const int64_t limit = member(params, "limit", json::value_t::number_integer).get<int64_t>();
        const json& statuses = member(params, "statuses", json::value_t::array);
        std::vector<const List*> lists;
        for (const List& list : store.listsIn(workspace)) {
            if (std::find(statuses.begin(), statuses.end(), list.status) != statuses.end()) {
                lists.push_back(&list);
            }
        }
        // Most recently changed first, as the service lists them.
        std::stable_sort(lists.begin(), lists.end(),
                         [](const List* a, const List* b) { return a->changeOrder > b->changeOrder; });
        json result = json::array();
        for (const List* list : lists) {
            if (static_cast<int64_t>(result.size()) >= limit) {
                break;
            }
            result.push_back(FakeSelectsStore::summary(*list));
        }
        return result;
    }));
    service.setMethod(kDetailMethod, handler(m_store, kDetailMethod, [](FakeSelectsStore& store, const json& params) {
        return FakeSelectsStore::detail(requestedList(store, text(params, "workspaceId"), text(params, "selectsId")));
    }));
    service.setMethod(kCreateMethod, handler(m_store, kCreateMethod, [](FakeSelectsStore& store, const json& params) {
        return FakeSelectsStore::detail(store.createList(text(params, "workspaceId"), text(params, "name"), "draft"));
    }));
    service.setMethod(kAddMethod, handler(m_store, kAddMethod, [](FakeSelectsStore& store, const json& params) {
        const std::string workspace = text(params, "workspaceId");
        const json& payload = member(params, "payload", json::value_t::object);
        const std::string name = text(payload, "name");
        const json& items = member(payload, "items", json::value_t::array);
        if (text(payload, "sourceKind") != "search_result" || items.empty()) {
            throw FakeMethodFailure{"Invalid selects items."};
        }
        List* list = nullptr;
        if (payload.contains("selectsId")) {
            list = &requestedList(store, workspace, text(payload, "selectsId"));
        } else {
            for (List& candidate : store.listsIn(workspace)) {
                if (candidate.name == name && candidate.status != "archived") {
                    list = &candidate;
                    break;
                }
            }
            if (list == nullptr) {
                list = &store.createList(workspace, name, "draft");
            }
        }
        for (const json& input : items) {
            store.addItem(*list, input);
        }
        store.changed(*list);
        return FakeSelectsStore::detail(*list);
    }));
    service.setMethod(kReorderMethod, handler(m_store, kReorderMethod, [](FakeSelectsStore& store, const json& params) {
        const std::string workspace = text(params, "workspaceId");
        const json& payload = member(params, "payload", json::value_t::object);
        List& list = requestedList(store, workspace, text(payload, "selectsId"));
        const std::vector<std::string> ids = texts(payload, "itemIds");
        const std::vector<std::string> expected = texts(payload, "expectedItemIds");
        std::vector<std::string> present;
        for (const json& item : list.items) {
            present.push_back(item["id"]);
        }
        if (present != expected || list.updatedAt != text(payload, "expectedUpdatedAt")) {
            throw FakeMethodFailure{store.orderRefusal};
        }
        store.reorder(list, ids);
        return FakeSelectsStore::detail(list);
    }));
    service.setMethod(kRemoveMethod, handler(m_store, kRemoveMethod, [](FakeSelectsStore& store, const json& params) {
        const std::string workspace = text(params, "workspaceId");
        std::pair<List*, size_t> found;
        try {
            found = store.findItem(workspace, text(params, "itemId"));
        } catch (const std::out_of_range&) {
            throw FakeMethodFailure{"Selects item not found."};
        }
        found.first->items.erase(found.first->items.begin() + static_cast<std::ptrdiff_t>(found.second));
        store.changed(*found.first);
        return FakeSelectsStore::detail(*found.first);
    }));
}

FakeSelectsMethods::~FakeSelectsMethods() = default;

FakeSelectsMethods::Kept FakeSelectsMethods::keepIn(const std::filesystem::path& file) {
    std::lock_guard lock(m_store->mutex);
    Kept kept;
    try {
        if (const std::optional<std::string> text = regularFileText(file)) {
            FakeSelectsStore::Contents contents = FakeSelectsStore::contentsOf(*text);
            m_store->workspaces = std::move(contents.workspaces);
            m_store->nextID = contents.nextID;
            m_store->nextStamp = contents.nextStamp;
            kept.read = true;
        }
    } catch (const std::exception&) {
        // Unreadable, or no store of lists: kept where it can be looked
        // at rather than written over.
        kept.setAside = setAside(file);
    }
    m_store->file = file;
    m_store->settle();
    if (!kept.read) {
        try {
            m_store->keep();
        } catch (const std::exception&) {
            // Said on the standard error; the lists are served as they are
            // and written with the first change that can be.
        }
    }
    return kept;
}

std::filesystem::path FakeSelectsMethods::setAside(const std::filesystem::path& file) {
    // Never over an earlier one: each may hold what someone kept.
    for (int n = 1;; ++n) {
        const fs::path aside = file.string() + (n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n));
        if (fs::exists(aside)) {
            continue;
        }
        fs::rename(file, aside);
        return aside;
    }
}

const std::vector<std::string>& FakeSelectsMethods::capabilities() {
    static const std::vector<std::string> names = {kListsMethod, kDetailMethod,  kCreateMethod,
                                                   kAddMethod,   kReorderMethod, kRemoveMethod};
    return names;
}

std::vector<std::string> FakeSelectsMethods::allCapabilities() {
    std::vector<std::string> names = FakeLibraryService::coreCapabilities();
    names.insert(names.end(), capabilities().begin(), capabilities().end());
    return names;
}

void FakeSelectsMethods::setActiveWorkspace(std::string id) {
    std::lock_guard lock(m_store->mutex);
    m_store->active = std::move(id);
}

std::string FakeSelectsMethods::activeWorkspace() const {
    std::lock_guard lock(m_store->mutex);
    return m_store->active;
}

void FakeSelectsMethods::setOrderRefusal(std::string message) {
    std::lock_guard lock(m_store->mutex);
    m_store->orderRefusal = std::move(message);
}

void FakeSelectsMethods::setVideoPath(const std::string& videoID, std::string path) {
    std::lock_guard lock(m_store->mutex);
    m_store->videoPaths[videoID] = std::move(path);
}

std::string FakeSelectsMethods::createList(const std::string& workspace, const std::string& name,
                                           const std::string& status) {
    std::lock_guard lock(m_store->mutex);
    std::string id;
    m_store->changeWhole([&] { id = m_store->createList(workspace, name, status).id; });
    return id;
}

std::string FakeSelectsMethods::addItem(const std::string& workspace, const std::string& listID,
                                        const nlohmann::json& input) {
    std::lock_guard lock(m_store->mutex);
    std::string id;
    m_store->changeWhole([&] {
        List& list = m_store->list(workspace, listID);
        id = m_store->addItem(list, input);
        m_store->changed(list);
    });
    return id;
}

void FakeSelectsMethods::removeItem(const std::string& workspace, const std::string& itemID) {
    std::lock_guard lock(m_store->mutex);
    m_store->changeWhole([&] {
        const auto [list, index] = m_store->findItem(workspace, itemID);
        list->items.erase(list->items.begin() + static_cast<std::ptrdiff_t>(index));
        m_store->changed(*list);
    });
}

void FakeSelectsMethods::reorder(const std::string& workspace, const std::string& listID,
                                 const std::vector<std::string>& ids) {
    std::lock_guard lock(m_store->mutex);
    m_store->changeWhole([&] { m_store->reorder(m_store->list(workspace, listID), ids); });
}

void FakeSelectsMethods::touchItem(const std::string& workspace, const std::string& itemID) {
    std::lock_guard lock(m_store->mutex);
    m_store->changeWhole([&] {
        const auto [list, index] = m_store->findItem(workspace, itemID);
        list->items[index]["updatedAt"] = m_store->freshStamp();
        m_store->changed(*list);
    });
}

nlohmann::json FakeSelectsMethods::detail(const std::string& workspace, const std::string& listID) const {
    std::lock_guard lock(m_store->mutex);
    return FakeSelectsStore::detail(m_store->list(workspace, listID));
}

std::vector<std::string> FakeSelectsMethods::itemIDs(const std::string& workspace, const std::string& listID) const {
    std::lock_guard lock(m_store->mutex);
    std::vector<std::string> ids;
    for (const json& item : m_store->list(workspace, listID).items) {
        ids.push_back(item["id"]);
    }
    return ids;
}

size_t FakeSelectsMethods::listCount(const std::string& workspace) const {
    std::lock_guard lock(m_store->mutex);
    return m_store->listsIn(workspace).size();
}

void FakeSelectsMethods::beforeNext(const std::string& method, std::function<void()> change) {
    std::lock_guard lock(m_store->mutex);
    m_store->before[method].push_back(std::move(change));
}

void FakeSelectsMethods::afterNext(const std::string& method, std::function<void()> change) {
    std::lock_guard lock(m_store->mutex);
    m_store->after[method].push_back(std::move(change));
}

void FakeSelectsMethods::switchWorkspaceDuringNext(const std::string& method, std::string workspace) {
    afterNext(method, [store = m_store, workspace = std::move(workspace)] {
        std::lock_guard lock(store->mutex);
        store->active = workspace;
    });
}

void FakeSelectsMethods::editNextReply(const std::string& method, std::function<nlohmann::json(nlohmann::json)> edit) {
    std::lock_guard lock(m_store->mutex);
    m_store->edits[method].push_back(std::move(edit));
}

std::vector<nlohmann::json> FakeSelectsMethods::received(const std::string& method) const {
    std::lock_guard lock(m_store->mutex);
    const auto found = m_store->received.find(method);
    return found == m_store->received.end() ? std::vector<nlohmann::json>() : found->second;
}

} // namespace lumra::standin
