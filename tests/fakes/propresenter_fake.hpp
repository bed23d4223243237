// A fake ProPresenter network API: plain GET requests answered with JSON,
// trigger paths for slide moves, libraries and playlists.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_fake.hpp"
#include "fakes/oversized.hpp"

namespace fakes {

struct ProSlide {
    std::string text;
    bool enabled = true;
};

struct ProGroup {
    std::string name;
    std::vector<ProSlide> slides;
};

struct ProPresentation {
    std::string uuid;
    std::string name;
    std::string destination = "presentation";
    std::vector<ProGroup> groups;
    std::optional<int64_t> index;  // slide on screen, from 0 across all groups

    size_t slide_count() const;
};

struct ProLibrary {
    std::string uuid;
    std::string name;
    std::vector<std::pair<std::string, std::string>> items;  // (uuid, name)
};

struct ProPlaylist {
    std::string uuid;
    std::string name;
    nlohmann::json items = nlohmann::json::array();  // the last body PUT to it
};

class ProPresenterFake : public HttpFake {
  public:
    ProPresenterFake();

    void set_presentation(std::optional<ProPresentation> p);
    std::optional<ProPresentation> presentation() const;
    // The slide index may name another presentation (the operator moved on).
    void set_slide_index_owner(std::optional<std::string> uuid);
    void add_library(ProLibrary library);
    std::vector<ProPlaylist> playlists() const;
    // The uuid the next created playlist gets (default "playlist-<n>").
    void set_next_playlist_uuid(std::string uuid);
    nlohmann::json version() const;
    // While set, the presentation on screen and the libraries answer oversized: one group of
    // `itens` slides, one library of `itens` items, each with a text of `bytes` bytes.
    void set_oversized(std::optional<Oversized> o);

  protected:
    Reply answer(const LoggedRequest& request) override;

  private:
    Reply get(const std::string& path);

    mutable std::mutex mutex_;
    std::optional<ProPresentation> presentation_;
    std::optional<std::string> index_owner_;
    std::vector<ProLibrary> libraries_;
    std::vector<ProPlaylist> playlists_;
    int next_playlist_ = 1;
    std::optional<std::string> next_uuid_;
    std::optional<Oversized> oversized_;
};

}  // namespace fakes
