#include "fakes/holyrics_fake.hpp"

#include <algorithm>

namespace fakes {
namespace {

using nlohmann::json;

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<std::string> split_actions(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto piece = trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Holyrics takes ids as texts or numbers; both name the same item.
std::string id_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    return "";
}

const json& member(const json& object, const char* key) {
    static const json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

Reply envelope_ok(json data) {
    json out = {{"status", "ok"}};
    if (!data.is_null()) out["data"] = std::move(data);
    return Reply::json(out.dump());
}

Reply envelope_error(json error) {
    return Reply::json(json{{"status", "error"}, {"error", std::move(error)}}.dump());
}

// How Holyrics names a passage in its media list; here the book's number, the chapter
// and the verses of the ids ("43 3:16-17").
std::string reference_of(const std::vector<std::string>& ids) {
    auto part = [](const std::string& id, std::size_t at, std::size_t n) {
        const bool digits = id.size() == 8 && id.find_first_not_of("0123456789") == id.npos;
        return digits ? std::to_string(std::stoi(id.substr(at, n))) : id;
    };
    std::string out =
        part(ids.front(), 0, 2) + " " + part(ids.front(), 2, 3) + ":" + part(ids.front(), 5, 3);
    if (ids.size() > 1) out += "-" + part(ids.back(), 5, 3);
    return out;
}

}  // namespace

HolyricsPresentation HolyricsPresentation::song(std::string id, std::string name,
                                                std::vector<std::string> texts) {
    HolyricsPresentation p;
    p.id = std::move(id);
    p.type = "song";
    p.name = std::move(name);
    for (auto& t : texts)
        p.slides.push_back(HolyricsSlide{std::move(t), std::nullopt, std::nullopt});
    return p;
}

HolyricsPresentation HolyricsPresentation::passage(std::string id, std::string chapter_name,
                                                   std::vector<std::pair<int, int>> verse_parts,
                                                   int64_t first_own) {
    HolyricsPresentation p;
    p.id = std::move(id);
    p.type = "verse";
    p.name = chapter_name;
    int64_t own = first_own;
    for (const auto& [verse, parts] : verse_parts)
        for (int k = 1; k <= parts; ++k)
            p.slides.push_back(
                HolyricsSlide{"verso " + std::to_string(verse) + " parte " + std::to_string(k),
                              chapter_name + ":" + std::to_string(verse), own++});
    return p;
}

const std::vector<std::string>& holyrics_actions() {
    static const std::vector<std::string> actions = {
        "GetCurrentPresentation",  "ActionNext",       "ActionPrevious",
        "ActionGoToIndex",         "GetLyrics",        "ShowVerse",
        "GetBibleSettings",        "SetBibleSettings", "GetBibleVersionsV2",
        "IdentifyVerseReferences", "GetSongs",         "AddToPlaylist",
        "GetMediaPlaylist",        "GetBackgrounds",
    };
    return actions;
}

HolyricsFake::HolyricsFake()
    : bible_settings_(json{{"tab_version_1", "ARA"}, {"show_x_verses", 1}}),
      backgrounds_(json::array({
          {{"id", "bg1"}, {"name", "Azul"}, {"tags", {"azul"}}, {"type", "my_image"}},
          {{"id", "th1"}, {"name", "Tema Claro"}, {"tags", json::array()}, {"type", "theme"}},
      })) {}

void HolyricsFake::add_token(const std::string& token, std::set<std::string> granted) {
    std::lock_guard lock(mutex_);
    tokens_[token] = std::move(granted);
}

void HolyricsFake::add_token_with_all(const std::string& token) {
    add_token(token, {holyrics_actions().begin(), holyrics_actions().end()});
}

void HolyricsFake::grant(const std::string& token, const std::string& action) {
    std::lock_guard lock(mutex_);
    tokens_[token].insert(action);
}

void HolyricsFake::approve_pending(const std::string& token) {
    std::lock_guard lock(mutex_);
    for (const auto& a : pending_[token]) tokens_[token].insert(a);
    pending_.erase(token);
}

void HolyricsFake::set_request_status(std::string status) {
    std::lock_guard lock(mutex_);
    request_status_ = std::move(status);
}

void HolyricsFake::set_presentation(std::optional<HolyricsPresentation> p) {
    std::lock_guard lock(mutex_);
    presentation_ = std::move(p);
}

std::optional<HolyricsPresentation> HolyricsFake::presentation() const {
    std::lock_guard lock(mutex_);
    return presentation_;
}

void HolyricsFake::add_song(HolyricsSong song) {
    std::lock_guard lock(mutex_);
    songs_.push_back(std::move(song));
}

void HolyricsFake::set_bible_settings(json settings) {
    std::lock_guard lock(mutex_);
    bible_settings_ = std::move(settings);
}

void HolyricsFake::set_backgrounds(json backgrounds) {
    std::lock_guard lock(mutex_);
    backgrounds_ = std::move(backgrounds);
}

void HolyricsFake::set_references(const std::string& value, json data) {
    std::lock_guard lock(mutex_);
    references_[value] = std::move(data);
}

void HolyricsFake::set_show_verse_accepts_ids(bool accepts) {
    std::lock_guard lock(mutex_);
    show_verse_ids_ = accepts;
}

std::vector<std::string> HolyricsFake::shown_verses() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

json HolyricsFake::media_playlist() const {
    std::lock_guard lock(mutex_);
    json out = playlist_;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [at, entry] : arriving_)
        if (at <= now) out.push_back(entry);
    return as_reported(out);
}

void HolyricsFake::set_media_shape(MediaShape shape) {
    std::lock_guard lock(mutex_);
    shape_ = shape;
}

json HolyricsFake::as_reported(const json& entries) const {
    if (shape_ == MediaShape::WithIds || !entries.is_array()) return entries;
    json out = json::array();
    for (json entry : entries) {
        if (entry.is_object()) {
            entry.erase("song_id");
            entry.erase("verse_id");
        }
        out.push_back(std::move(entry));
    }
    return out;
}

void HolyricsFake::set_playlist_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    playlist_delay_ = delay;
}

void HolyricsFake::show_arrived() {
    const auto now = std::chrono::steady_clock::now();
    auto it = arriving_.begin();
    for (; it != arriving_.end() && it->first <= now; ++it)
        playlist_.push_back(std::move(it->second));
    arriving_.erase(arriving_.begin(), it);
}

void HolyricsFake::set_media_playlist(json items) {
    std::lock_guard lock(mutex_);
    playlist_ = std::move(items);
}

Reply HolyricsFake::answer(const LoggedRequest& request) {
    if (request.method != "POST" || !request.path.starts_with("/api/"))
        return Reply{404, "text/plain", "Not Found"};
    const std::string action = request.path.substr(5);
    const auto token = request.param("token");

    json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    if (!token || !tokens_.contains(*token)) return envelope_error("invalid token");
    if (!body.is_object()) return envelope_error("invalid request body");
    const auto& granted = tokens_[*token];

    if (action == "CheckPermissions") {
        const json& actions = member(body, "actions");
        if (!actions.is_string()) return envelope_error("invalid parameter: actions");
        std::vector<std::string> missing;
        for (const auto& a : split_actions(actions.get<std::string>()))
            if (!granted.contains(a)) missing.push_back(a);
        if (missing.empty()) return envelope_ok(nullptr);
        std::string names;
        for (const auto& a : missing) {
            if (!names.empty()) names += ',';
            names += a;
            pending_[*token].insert(a);
        }
        return envelope_error(
            json{{"unauthorized_actions", names}, {"request_status", request_status_}});
    }
    const auto& known = holyrics_actions();
    if (std::find(known.begin(), known.end(), action) == known.end())
        return envelope_error("unknown action: " + action);
    if (!granted.contains(action)) return envelope_error("Unauthorized action");
    if (auto enorme = oversized(action)) return Reply::json(std::move(*enorme));
    bool ok = true;
    json result = act(action, body, ok);
    return ok ? envelope_ok(std::move(result)) : envelope_error(std::move(result));
}

void HolyricsFake::set_oversized(std::optional<Oversized> o) {
    std::lock_guard lock(mutex_);
    oversized_ = o;
}

// Written as text: a tree of 200,000 entries would cost the fake more than the client.
std::optional<std::string> HolyricsFake::oversized(const std::string& action) const {
    if (!oversized_) return std::nullopt;
    const std::string text = "\"" + oversized_text(oversized_->bytes) + "\"";
    const std::size_t n = oversized_->itens;
    std::string list = "[";
    const auto entry = [&](std::size_t i, const std::string& pre, const std::string& post) {
        if (i) list += ',';
        list += pre;
        list += text;
        list += post;
    };
    const bool slides = action == "GetCurrentPresentation" || action == "GetLyrics";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string id = "\"" + std::to_string(i) + "\"";
        if (slides)
            entry(i, "{\"number\":" + std::to_string(i + 1) + ",\"text\":", "}");
        else if (action == "GetSongs")
            entry(i, "{\"id\":" + id + ",\"title\":", ",\"artist\":\"\",\"archived\":false}");
        else if (action == "GetMediaPlaylist")
            entry(i, "{\"type\":\"song\",\"song_id\":" + id + ",\"name\":", "}");
        else if (action == "GetBackgrounds")
            entry(i, "{\"id\":" + id + ",\"type\":\"theme\",\"name\":", ",\"tags\":[]}");
        else
            return std::nullopt;
    }
    list += "]";
    if (!slides) return R"({"status":"ok","data":)" + list + "}";
    return R"({"status":"ok","data":{"id":"enorme","type":"song","name":"Enorme","slide_number":1,"total_slides":)" +
           std::to_string(n) + R"(,"slides":)" + list + "}}";
}

json HolyricsFake::act(const std::string& action, const json& body, bool& ok) {
    auto& p = presentation_;
    if (action == "GetCurrentPresentation") {
        if (!p) return nullptr;
        json out = {{"id", p->id}, {"type", p->type}, {"name", p->name}};
        if (!p->slides.empty()) {
            const size_t i = std::min(p->index, p->slides.size() - 1);
            const auto& s = p->slides[i];
            if (s.name) out["name"] = *s.name;
            out["slide_number"] = s.number ? *s.number : static_cast<int64_t>(i + 1);
        }
        if (p->report_total) out["total_slides"] = p->slides.size();
        if (body.value("include_slides", false)) {
            json slides = json::array();
            for (size_t i = 0; i < p->slides.size(); ++i)
                slides.push_back({{"number", p->slides[i].number ? *p->slides[i].number
                                                                 : static_cast<int64_t>(i + 1)},
                                  {"text", p->slides[i].text}});
            out["slides"] = std::move(slides);
        }
        return out;
    }
    if (action == "ActionNext") {
        if (p && p->index + 1 < p->slides.size()) ++p->index;
        return nullptr;
    }
    if (action == "ActionPrevious") {
        if (p && p->index > 0) --p->index;
        return nullptr;
    }
    if (action == "ActionGoToIndex") {
        const json& index = member(body, "index");
        if (!index.is_number_integer()) {
            ok = false;
            return "invalid parameter: index";
        }
        const int64_t i = index.get<int64_t>();
        if (p && i >= 0 && static_cast<uint64_t>(i) < p->slides.size())
            p->index = static_cast<size_t>(i);
        return nullptr;
    }
    if (action == "GetLyrics") {
        const std::string id = id_text(member(body, "id"));
        for (const auto& s : songs_)
            if (s.id == id) {
                json slides = json::array();
                for (const auto& t : s.slides) slides.push_back({{"text", t}});
                return {{"id", s.id},
                        {"title", s.title},
                        {"artist", s.artist},
                        {"author", s.author},
                        {"note", s.note},
                        {"key", s.key},
                        {"archived", s.archived},
                        {"slides", std::move(slides)}};
            }
        return nullptr;
    }
    if (action == "GetSongs") {
        json out = json::array();
        for (const auto& s : songs_)
            out.push_back({{"id", s.id},
                           {"title", s.title},
                           {"artist", s.artist},
                           {"author", s.author},
                           {"note", s.note},
                           {"key", s.key},
                           {"archived", s.archived}});
        return out;
    }
    if (action == "ShowVerse") {
        if (body.contains("ids")) {
            if (!show_verse_ids_ || !member(body, "ids").is_array()) {
                ok = false;
                return "invalid parameter: ids";
            }
            for (const auto& id : member(body, "ids")) shown_.push_back(id_text(id));
            return nullptr;
        }
        const std::string id = id_text(member(body, "id"));
        if (id.empty()) {
            ok = false;
            return "invalid parameter: id";
        }
        shown_.push_back(id);
        return nullptr;
    }
    if (action == "GetBibleSettings") return bible_settings_;
    if (action == "SetBibleSettings") {
        for (const auto& [k, v] : body.items()) bible_settings_[k] = v;
        return nullptr;
    }
    if (action == "GetBibleVersionsV2")
        return json::array(
            {{{"key", "ARA"}, {"version", "ARA"}, {"title", "Almeida Revista e Atualizada"}}});
    if (action == "IdentifyVerseReferences") {
        const json& value = member(body, "value");
        if (!value.is_string()) {
            ok = false;
            return "invalid parameter: value";
        }
        const auto it = references_.find(value.get<std::string>());
        return it == references_.end() ? json::array() : it->second;
    }
    if (action == "AddToPlaylist") {
        if (!member(body, "items").is_array()) {
            ok = false;
            return "invalid parameter: items";
        }
        const json& ignore = member(body, "ignore_duplicates");
        return add_to_playlist(member(body, "items"), ignore.is_boolean() && ignore.get<bool>());
    }
    if (action == "GetMediaPlaylist") {
        show_arrived();
        return as_reported(playlist_);
    }
    if (action == "GetBackgrounds") return backgrounds_;
    ok = false;
    return "unknown action: " + action;
}

// Media-list entries as kept: songs keep their id in song_id, verses in verse_id,
// everything else is known by its name (GetMediaPlaylist may leave the ids out, see
// MediaShape). With ignore_duplicates, an item already in the list (shown, arriving or
// added before it in the same call) is not added again.
json HolyricsFake::add_to_playlist(const json& items, bool ignore_duplicates) {
    const auto shows_at = std::chrono::steady_clock::now() + playlist_delay_;
    auto same = [](const json& a, const json& b) {
        for (const char* k : {"type", "song_id", "verse_id", "name"})
            if (a.value(k, json()) != b.value(k, json())) return false;
        return true;
    };
    auto already_there = [&](const json& entry) {
        for (const auto& e : playlist_)
            if (e.is_object() && same(e, entry)) return true;
        for (const auto& [at, e] : arriving_)
            if (same(e, entry)) return true;
        return false;
    };
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        json entry = {{"id", "item" + std::to_string(next_item_)},
                      {"type", item.value("type", "")},
                      {"name", item.value("name", "")}};
        const std::string type = entry["type"];
        if (type == "song") {
            const std::string id = id_text(item.value("id", json()));
            entry["song_id"] = id;
            for (const auto& s : songs_)
                if (s.id == id) entry["name"] = s.title;
        } else if (type == "verse") {
            std::vector<std::string> ids;
            if (item.contains("id"))
                ids.push_back(id_text(item["id"]));
            else if (member(item, "ids").is_array())
                for (const auto& id : item["ids"]) ids.push_back(id_text(id));
            if (!ids.empty()) {
                // A passage of several verses is known by all its ids.
                std::string joined;
                for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
                entry["verse_id"] = joined;
                entry["name"] = reference_of(ids);
            }
            if (item.contains("references")) entry["name"] = item["references"];
        }
        if (ignore_duplicates && already_there(entry)) continue;
        ++next_item_;
        arriving_.emplace_back(shows_at, std::move(entry));
    }
    show_arrived();
    return nullptr;
}

}  // namespace fakes
