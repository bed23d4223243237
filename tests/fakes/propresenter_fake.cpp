#include "fakes/propresenter_fake.hpp"

#include <charconv>

namespace fakes {
namespace {

using nlohmann::json;

Reply not_found() {
    return Reply{404, "text/plain", "Not Found"};
}
Reply bad_request() {
    return Reply{400, "text/plain", "Bad Request"};
}

json id_of(const std::string& uuid, const std::string& name, int index) {
    return {{"uuid", uuid}, {"name", name}, {"index", index}};
}

std::optional<int64_t> parse_index(std::string_view s) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

size_t ProPresentation::slide_count() const {
    size_t n = 0;
    for (const auto& g : groups) n += g.slides.size();
    return n;
}

ProPresenterFake::ProPresenterFake() {
    libraries_.push_back(ProLibrary{"lib-default", "Default", {}});
}

void ProPresenterFake::set_oversized(std::optional<Oversized> o) {
    std::lock_guard lock(mutex_);
    oversized_ = o;
}

void ProPresenterFake::set_presentation(std::optional<ProPresentation> p) {
    std::lock_guard lock(mutex_);
    presentation_ = std::move(p);
}

std::optional<ProPresentation> ProPresenterFake::presentation() const {
    std::lock_guard lock(mutex_);
    return presentation_;
}

void ProPresenterFake::set_slide_index_owner(std::optional<std::string> uuid) {
    std::lock_guard lock(mutex_);
    index_owner_ = std::move(uuid);
}

void ProPresenterFake::add_library(ProLibrary library) {
    std::lock_guard lock(mutex_);
    libraries_.push_back(std::move(library));
}

std::vector<ProPlaylist> ProPresenterFake::playlists() const {
    std::lock_guard lock(mutex_);
    return playlists_;
}

void ProPresenterFake::set_next_playlist_uuid(std::string uuid) {
    std::lock_guard lock(mutex_);
    next_uuid_ = std::move(uuid);
}

json ProPresenterFake::version() const {
    return {{"name", "Sala de Projeção"},
            {"platform", "mac"},
            {"os_version", "14.5.0"},
            {"host_description", "ProPresenter 7.16"},
            {"api_version", "v1"}};
}

Reply ProPresenterFake::answer(const LoggedRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string& path = request.path;
    if (request.method == "GET") return get(path);
    if (request.method == "POST" && path == "/v1/playlists") {
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
            return bad_request();
        std::string uuid = next_uuid_.value_or("playlist-" + std::to_string(next_playlist_));
        ++next_playlist_;
        next_uuid_.reset();
        ProPlaylist pl{std::move(uuid), body["name"], json::array()};
        playlists_.push_back(pl);
        return Reply::json(json{
            {"id", id_of(pl.uuid, pl.name, static_cast<int>(playlists_.size() - 1))},
            {"field_type", "playlist"},
            {"children",
             nullptr}}.dump());
    }
    if (request.method == "PUT" && path.starts_with("/v1/playlist/")) {
        const std::string id = path.substr(13);
        const json body = json::parse(request.body, nullptr, false);
        for (auto& pl : playlists_)
            if (pl.uuid == id || pl.name == id) {
                if (!body.is_array()) return bad_request();
                pl.items = body;
                return Reply::no_content();
            }
        return not_found();
    }
    return not_found();
}

Reply ProPresenterFake::get(const std::string& path) {
    if (oversized_ && (path == "/v1/presentation/active" || path == "/v1/libraries" ||
                       path == "/v1/library/enorme")) {
        // Written as text: a tree of 200,000 entries would cost the fake more than the client.
        if (path == "/v1/libraries")
            return Reply::json(R"([{"id":{"uuid":"enorme","name":"Enorme","index":0}}])");
        const std::string text = "\"" + oversized_text(oversized_->bytes) + "\"";
        const bool biblioteca = path == "/v1/library/enorme";
        std::string list = "[";
        for (std::size_t i = 0; i < oversized_->itens; ++i) {
            if (i) list += ',';
            if (biblioteca)
                list += R"({"uuid":"item-)" + std::to_string(i) + R"(","name":)" + text +
                        R"(,"index":)" + std::to_string(i) + "}";
            else
                list += R"({"enabled":true,"notes":"","text":)" + text + R"(,"label":""})";
        }
        list += "]";
        if (biblioteca) return Reply::json(R"({"update_type":"all","items":)" + list + "}");
        return Reply::json(
            R"({"presentation":{"id":{"uuid":"enorme","name":"Enorme","index":0},"groups":[{"name":"Verso","slides":)" +
            list + R"(}],"destination":"presentation"}})");
    }
    auto& p = presentation_;
    if (path == "/version") return Reply::json(version().dump());
    if (path == "/v1/presentation/active") {
        if (!p) return Reply::json(R"({"presentation":null})");
        json groups = json::array();
        for (const auto& g : p->groups) {
            json slides = json::array();
            for (const auto& s : g.slides)
                slides.push_back(
                    {{"enabled", s.enabled}, {"notes", ""}, {"text", s.text}, {"label", ""}});
            groups.push_back({{"name", g.name}, {"color", nullptr}, {"slides", std::move(slides)}});
        }
        json pres = {{"id", id_of(p->uuid, p->name, 0)},
                     {"groups", std::move(groups)},
                     {"has_timeline", false},
                     {"presentation_path", "/Library/" + p->name + ".pro"},
                     {"destination", p->destination}};
        return Reply::json(json{{"presentation", std::move(pres)}}.dump());
    }
    if (path == "/v1/presentation/slide_index") {
        if (!p || !p->index) return Reply::json(R"({"presentation_index":null})");
        const std::string owner = index_owner_.value_or(p->uuid);
        return Reply::json(
            json{{"presentation_index",
                  {{"index", *p->index}, {"presentation_id", id_of(owner, p->name, 0)}}}}
                .dump());
    }
    const std::string active = "/v1/presentation/active/";
    if (path.starts_with(active) && path.ends_with("/trigger")) {
        if (!p) return not_found();
        const std::string what = path.substr(active.size(), path.size() - active.size() - 8);
        const auto count = static_cast<int64_t>(p->slide_count());
        const int64_t current = p->index.value_or(-1);
        if (what == "next") {
            if (current + 1 < count) p->index = current + 1;
        } else if (what == "previous") {
            if (current > 0) p->index = current - 1;
        } else if (const auto i = parse_index(what); i && *i >= 0 && *i < count) {
            p->index = *i;
        } else {
            return bad_request();
        }
        return Reply::no_content();
    }
    if (path == "/v1/libraries") {
        json out = json::array();
        for (size_t i = 0; i < libraries_.size(); ++i)
            out.push_back(
                {{"id", id_of(libraries_[i].uuid, libraries_[i].name, static_cast<int>(i))}});
        return Reply::json(out.dump());
    }
    if (path.starts_with("/v1/library/")) {
        const std::string id = path.substr(12);
        for (const auto& lib : libraries_)
            if (lib.uuid == id || lib.name == id) {
                json items = json::array();
                for (size_t i = 0; i < lib.items.size(); ++i)
                    items.push_back(
                        id_of(lib.items[i].first, lib.items[i].second, static_cast<int>(i)));
                return Reply::json(
                    json{{"update_type", "all"}, {"items", std::move(items)}}.dump());
            }
        return not_found();
    }
    if (path.starts_with("/v1/playlist/")) {
        const std::string id = path.substr(13);
        for (size_t i = 0; i < playlists_.size(); ++i)
            if (playlists_[i].uuid == id || playlists_[i].name == id)
                return Reply::json(
                    json{{"id", id_of(playlists_[i].uuid, playlists_[i].name, static_cast<int>(i))},
                         {"items", playlists_[i].items}}
                        .dump());
        return not_found();
    }
    if (path == "/v1/playlists") {
        json out = json::array();
        for (size_t i = 0; i < playlists_.size(); ++i)
            out.push_back(
                {{"id", id_of(playlists_[i].uuid, playlists_[i].name, static_cast<int>(i))},
                 {"field_type", "playlist"},
                 {"children", nullptr}});
        return Reply::json(out.dump());
    }
    return not_found();
}

}  // namespace fakes
